// How the update stops early: a fatal condition with its message, or a
// stop signal. Either unwinds to the command line, and every resource the
// run holds is given up by its owner on the way.
#ifndef NOTALIS_UPDATE_FAILURE_H
#define NOTALIS_UPDATE_FAILURE_H

#include <string>

namespace notalis {

// A condition the run cannot go on without. Its message (each line
// ending in a line end) is shown and the run ends with exit status 1.
struct fatal_error {
  std::string message;
};

[[noreturn]] void fatal(std::string message);

// As fatal(), followed by a line with the system's reason `error` (an
// errno value, taken where the failure happened), after `path` when the
// message does not name it.
[[noreturn]] void fatal(std::string message, const std::string& path, int error);

// The system's reason for a failure that has just happened: errno as it
// stands when this is made. Written `last_error().fatal(message, path)`,
// the reason is taken before the message and the path are built (the
// object of a call is evaluated before its arguments), which may change
// errno.
class last_error {
 public:
  last_error();
  // As fatal(message, path, the reason taken).
  [[noreturn]] void fatal(std::string message, const std::string& path) const;

 private:
  int error_;
};

// A stop signal (see platform/signals.h) ended the run early.
struct stop_signal {
  int number;
};

// Ends the run when a stop signal has come.
void check_stop();

}  // namespace notalis

#endif
