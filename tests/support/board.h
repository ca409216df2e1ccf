// Test support: temporary folders, files as bytes, and running the real
// programs as a user would.
#ifndef NOTALIS_TESTS_SUPPORT_BOARD_H
#define NOTALIS_TESTS_SUPPORT_BOARD_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace fs = std::filesystem;

// A test of something Windows does not have (users, signals, resource
// limits, shell scripts) is skipped there with the reason shown.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << "not on Windows: " << why
#else
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

namespace testing_support {

// PATH's separator, and the system's own program folders.
extern const char path_separator;
extern const std::string system_path_folders;

class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes);
// Appends as a board appends a line: open, write at the end, close; on
// Windows an open that a rename or deletion of the moment refuses is
// tried again, as Windows programs do. False when it could not.
bool append_to_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);

// What the system says of a file (of a symbolic link itself, without
// `follow`); all zero when it is missing.
struct file_facts {
  std::uint64_t inode = 0;  // on Windows the file index
  unsigned links = 0;
  unsigned mode = 0;  // permission bits; on Windows 0444 or 0666
  std::int64_t mtime_seconds = 0;
};
file_facts facts_of(const fs::path& path, bool follow = true);

// Sets a file's modification time, in seconds since 1970.
void set_mtime(const fs::path& path, std::int64_t seconds);

// True when /usr/bin has the program, as Debian installs it; never on
// Windows, whose build is tested without the host's programs.
bool host_has(const char* program);

// What a run says of a missing file, and of a file it may not open so:
// the C library's words for ENOENT and EACCES, on Windows the system's
// own messages.
std::string missing_file_reason();
std::string access_denied_reason();

// On POSIX systems, a test that needs another user than root skips
// unless it runs as root; on Windows, where the read-only attribute
// keeps everybody from writing, it runs as it is.
#ifdef _WIN32
#define NEEDS_ROOT_ON_POSIX() static_cast<void>(0)
#else
#define NEEDS_ROOT_ON_POSIX() \
  if (!running_as_root()) GTEST_SKIP() << "needs root to run the program as another user"
#endif

// A file held open for reading and writing, as a board holds its
// listing while it appends, until the holder goes; `appending`, opened
// only to append, as a board's writer that shares the file's deletion
// (on Windows) and writes whenever it likes.
class file_held_open {
 public:
  explicit file_held_open(const fs::path& path, bool appending = false);
  ~file_held_open();
  // Writes `bytes` (at the end when appending); false when it cannot.
  bool append(const std::string& bytes);
  file_held_open(const file_held_open&) = delete;
  file_held_open& operator=(const file_held_open&) = delete;

 private:
  std::intptr_t handle_;
};

// Makes `link` a symbolic link to `target`; false where the system lets
// the tests make none (Windows without the privilege, wine).
bool make_symlink(const fs::path& target, const fs::path& link);

// True when the tests run as root (never on Windows).
bool running_as_root();

// The lock a run holds on a listing, taken by the test for as long as
// the holder lives.
class listing_lock {
 public:
  explicit listing_lock(const fs::path& listing);
  bool held() const { return held_; }
  void release() { file_ = notalis::file_handle(); }

 private:
  notalis::file_handle file_;
  bool held_ = false;
};

struct run_options {
  fs::path cwd;
  std::map<std::string, std::string> env;  // set or, with an empty value, unset
  bool as_nobody = false;                  // drop root for the run
  std::vector<unsigned> groups;            // as nobody: its further groups
  std::optional<long> file_size_limit;     // RLIMIT_FSIZE in bytes, as ulimit -f sets it
  std::optional<long> data_limit;          // RLIMIT_DATA in bytes: the heap the program may have
  // For board runs: the arguments after the program; by default the
  // board's configuration alone.
  std::optional<std::vector<std::string>> args;
  // For board runs: the notalis to run; by default the one built.
  std::optional<fs::path> notalis;
};

struct outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

outcome run_program(const std::vector<std::string>& argv, const run_options& options);

// True once the process `pid` has ended (or is a zombie nobody reaps),
// waiting a second at most.
bool process_ends(pid_t pid);

// How long a test waits for a program it started: far longer than any
// run of the suite takes on a loaded machine, far shorter than ctest's
// limit for the whole test.
constexpr int program_time_limit_seconds = 90;

// Waits until `done` holds, looking every 10 ms, at most
// program_time_limit_seconds; false, and the test fails naming `what`,
// when it never does.
bool wait_until(const std::function<bool()>& done, const std::string& what);

// A program started and not yet waited for.
class started_program {
 public:
  started_program(const std::vector<std::string>& argv, const run_options& options);
  // A program never waited for (a test that stopped early) is killed.
  ~started_program();
  started_program(const started_program&) = delete;
  started_program& operator=(const started_program&) = delete;
  pid_t pid() const { return pid_; }
  // Ends the program at once, as kill -9 or the task manager does.
  void kill_hard();
  // Waits for the program to end, at most program_time_limit_seconds;
  // past that it is killed, the test fails naming the program, and the
  // outcome's status is -1.
  outcome wait();

 private:
  // Waits at most `seconds` for the end and takes its status; false when
  // the program is still running then.
  bool ended_within(int seconds);
  // The exit status taken and what the program wrote.
  outcome result() const;

  temp_folder capture_;
  std::string command_;  // the command line, for a failure to name
  pid_t pid_;
  bool ended_ = false;
  int status_ = -1;  // exit status, or 128 + signal
#ifdef _WIN32
  void* process_ = nullptr;  // its HANDLE
#endif
};

// A board in a temporary folder: uploads/, the listing FILES.BBS, the
// configuration board.cfg naming both by absolute paths, and an empty
// working folder work/ to run in.
class board {
 public:
  board();
  const fs::path& root() const { return dir_.path(); }
  fs::path uploads() const { return root() / "uploads"; }
  fs::path listing() const { return root() / "FILES.BBS"; }
  fs::path config() const { return root() / "board.cfg"; }
  fs::path work() const { return root() / "work"; }
  fs::path scratch_parent() const { return root() / "tmp"; }

  void set_listing(const std::string& bytes) const { write_file(listing(), bytes); }
  std::string listing_bytes() const { return read_file(listing()); }
  // Configuration lines 3 and 4; by default uploads/ and FILES.BBS.
  void configure(const std::string& upload_folder, const std::string& listing_path) const;

  // Runs notalis on board.cfg in work/, TMPDIR at tmp/, the built
  // pkunzip first on PATH (unless options.env names a PATH).
  outcome run_notalis(run_options options = {}) const;
  // As run_notalis(), with `args` after the program, "%C" standing for
  // the board's configuration.
  outcome run_with(std::vector<std::string> args, run_options options = {}) const;
  std::unique_ptr<started_program> start_notalis(run_options options = {}) const;

  // A stand-in extractor: a shell script named pkunzip in its own folder,
  // beside a copy of notalis that the runs given the options it returns
  // start, so that it is the pkunzip they find. "$REAL" in the script is
  // the real pkunzip.
  run_options with_extractor_script(const std::string& script) const;

  // As with_extractor_script(), with the stand-in program that works on
  // every platform; `instructions` are its standin.cfg lines (see
  // standin/standin_extractor.cpp) but the real pkunzip's path.
  run_options with_extractor_standin(const std::string& instructions) const;

#ifndef _WIN32
  // As root, what a board user may link to: secrets/S.ZIP, a ZIP whose
  // FILE_ID.DIZ says TOP SECRET, that only root may read, in a folder
  // only root may enter; its path.
  fs::path root_only_archive() const;
  // As root: uploads/NAME, a symbolic link to `target` that `owner` owns,
  // as a board user's upload; its path.
  fs::path owned_link(const fs::path& target, const std::string& name, uid_t owner) const;
#endif

 private:
  // A new folder of its own for a stand-in, with a copy of notalis.
  fs::path standin_folder(run_options& options) const;

  temp_folder dir_;
};

}  // namespace testing_support

#endif
