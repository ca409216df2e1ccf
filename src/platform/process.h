// Starting an outside program and waiting for it.
#ifndef NOTALIS_PLATFORM_PROCESS_H
#define NOTALIS_PLATFORM_PROCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"

namespace notalis {

// The program `name` in `folder`: the bare name, then name.COM, then
// name.EXE, the first that is an executable regular file.
std::optional<std::string> find_program_in(const std::string& folder, const std::string& name);

// What separates the folders of PATH: ":", on Windows ";".
extern const char path_list_separator;

// The absolute folders of PATH, in order. Empty and relative entries
// stand for the working directory and are passed over, so that nothing
// uploaded there is ever run.
std::vector<std::string> search_folders();

// The program `name` as found in the search folders, in order.
std::optional<std::string> find_program(const std::string& name);

// The folder of the running program's own file; empty when unknown.
std::string running_program_folder();

// How many processors this process may run on.
int processor_count();

// The program's arguments as UTF-8 (argv[0] first): on Windows taken from
// the wide command line, so that no name outside the ANSI code page is
// lost; elsewhere `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

struct program_outcome {
  // 0 only for a normal exit with code 0; -1 when the program could not
  // be started; any other value otherwise.
  int status = -1;
  int start_error = 0;       // errno of a failed start
  std::string start_reason;  // the system's words for it, taken where it failed
  bool timed_out = false;
};

// What an outside program that reads a stranger's upload may take,
// beyond its time limit (its memory is this process's own bound, which
// it inherits).
struct child_bounds {
  // Bytes that any one file it writes may reach (where the system has
  // such a bound: POSIX), and seconds of processor time; 0 is no bound.
  std::int64_t file_bytes = 0;
  int cpu_seconds = 0;
  // In this process's own process group (on Windows a job within its
  // job), never in one of its own: whatever ends this process, an exit,
  // a signal or a kill of its group, ends the program too.
  bool ends_with_parent = false;
  // A folder of its own, empty but for what it is given to read: the
  // only place it may write, its working directory and where its
  // temporary files go. With one, the program reads nothing from this
  // process's standard input, never gains privileges, and the system
  // confines it where it can (see program_confinement()): it may then
  // write nowhere else, and read only `readable` (files or folders) and
  // what the system's programs and libraries need. Empty: no folder.
  std::string confined_to;
  std::vector<std::string> readable;
  // An open descriptor of this process's own given to the program as its
  // standard input (POSIX; a server's socket): -1, none.
  int standard_input = -1;
};

// How the system confines a program started with a folder of its own:
// `how` in words, for the versions; `confined` false where it cannot
// (a Linux kernel without Landlock), so that the folder bounds what the
// program writes only through what watches it.
struct confinement {
  bool confined = false;
  std::string how;
};
const confinement& program_confinement();

// An outside program started and not yet waited for. It runs in a process
// group of its own (or with its parent, as its bounds say), so that what
// it starts ends with it; an owner that goes while it runs ends it and
// waits for it, and a process killed outright takes it along (on Linux
// the parent-death signal, on Windows the job).
class child_process {
 public:
  // Starts `program` with `args` (no shell) in `folder`, its standard
  // output sent to `output` (created or emptied; when empty, to a pipe
  // that read_output() reads) and its standard error to the open file
  // `errors`, with a time limit of `time_limit_seconds`
  // and `bounds`. A program that cannot start gives a child that is done
  // at once.
  child_process(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                const std::string& output, const file_handle& errors, int time_limit_seconds,
                const child_bounds& bounds = {});
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // True once the program has ended (or was ended at its time limit, or
  // never started); looks without waiting.
  bool done();
  const program_outcome& outcome() const { return outcome_; }

  // What the program wrote on its standard output pipe: waits at most
  // `at_most_ms` for some; the bytes read (at most `size`), 0 once the
  // pipe's other end is closed (or there is no pipe), -1 when nothing
  // came in the time.
  long long read_output(char* buffer, std::size_t size, int at_most_ms);

  // Waits until at least one of `children` is done, or a stop signal
  // comes, or (when not negative) `at_most_ms` have passed; ends those
  // past their time limit.
  static void wait_for_any(const std::vector<child_process*>& children, int at_most_ms = -1);

 private:
  void end_group();
  // Ends a child past its time limit; true when it did.
  bool ended_at_time_limit();

  // What the system waits on for a child, several at once (process.cpp
  // keeps how a wait goes).
#ifdef _WIN32
  using native_wait = void*;  // the process's HANDLE
#else
  using native_wait = int;  // its pidfd
#endif
  // False for a child the system cannot wait for with others.
  bool wait_handle(native_wait& handle) const;
  static const std::size_t most_waited_together;
  static void wait_on_any(const std::vector<native_wait>& handles, long long milliseconds);

#ifdef _WIN32
  void* process_ = nullptr;  // HANDLEs
  void* job_ = nullptr;
  void* output_ = nullptr;  // the pipe's end read here
#else
  int pid_ = -1;
  int pidfd_ = -1;
  int output_ = -1;
  bool own_group_ = true;
#endif
  long long deadline_ms_ = 0;
  program_outcome outcome_;
};

// Every program this process starts, and what those start, ends when this
// process ends, however it ends. On Windows a job around this process
// does it: a child that cannot be born in a job of its own (before
// Windows 10, wine) starts suspended until it is put in one, and a run
// killed in that moment would leave it suspended for ever. Elsewhere each
// child's process group does it.
void end_started_programs_with_this_process();

// Bounds the memory this process may map, where the system can; a
// larger allocation then fails instead of taking the machine's memory.
void limit_address_space(std::uint64_t bytes);

// Reads the local time zone once for the whole run, so that converting
// many times does not look it up again for each.
void settle_time_zone();

// Where output that nobody reads goes.
std::string null_device();

}  // namespace notalis

#endif
