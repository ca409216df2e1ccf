// Starting an outside program and waiting for it.
#ifndef NOTALIS_PLATFORM_PROCESS_H
#define NOTALIS_PLATFORM_PROCESS_H

#include <optional>
#include <string>
#include <vector>

namespace notalis {

// The program `name` in `folder`: the bare name, then name.COM, then
// name.EXE, the first that is an executable regular file.
std::optional<std::string> find_program_in(const std::string& folder, const std::string& name);

// The absolute folders of PATH, in order. Empty and relative entries
// stand for the working directory and are passed over, so that nothing
// uploaded there is ever run.
std::vector<std::string> search_folders();

// The program `name` as found in the search folders, in order.
std::optional<std::string> find_program(const std::string& name);

// The folder of the running program's own file; empty when unknown.
std::string running_program_folder();

// An environment variable's value; empty when it is not set.
std::string environment(const char* name);

struct program_outcome {
  // 0 only for a normal exit with code 0; -1 when the program could not
  // be started; any other value otherwise.
  int status = -1;
  int start_error = 0;  // errno of a failed start
  bool timed_out = false;
};

// Runs `program` with `args` (no shell) in `folder`, its standard output
// sent to `output` (created or emptied), standard error inherited. A run
// that takes longer than `time_limit_seconds` is killed and counts as
// failed.
program_outcome run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::string& folder, const std::string& output,
                            int time_limit_seconds);

// Waits a little; a stop signal ends the wait early.
void pause_milliseconds(int milliseconds);

// Where output that nobody reads goes.
std::string null_device();

// The system's message for an errno value.
std::string error_text(int error);

}  // namespace notalis

#endif
