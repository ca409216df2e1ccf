/*
 * Turns failures into exceptions carrying a finished message: the fatal functions throw
 * fatal_error, last_error keeps an errno value for a later throw, and check_stop throws
 * stop_signal.
 */
#include "update/failure.h"

#include <cerrno>

#include "platform/process.h"
#include "platform/signals.h"

namespace notalis {

namespace {

std::string with_reason(std::string message, const std::string& path, int error) {
  std::string reason = error_text(error) + "\n";
  // A plain substring test: the path anywhere in the message, even inside a longer name, keeps it
  // from being put before the reason.
  if (message.find(path) == std::string::npos) reason = path + ": " + reason;
  return std::move(message) + reason;
}

}  // namespace

void fatal(std::string message) { throw fatal_error{std::move(message)}; }

void fatal(std::string message, const std::string& path, int error) {
  throw fatal_error{with_reason(std::move(message), path, error)};
}

last_error::last_error() : error_(errno) {}

void last_error::fatal(std::string message, const std::string& path) const {
  throw fatal_error{with_reason(std::move(message), path, error_)};
}

void check_stop() {
  if (int signal = pending_stop_signal()) throw stop_signal{signal};
}

}  // namespace notalis
