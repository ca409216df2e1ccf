#include "update/failure.h"

#include "platform/process.h"
#include "platform/signals.h"

namespace notalis {

void fatal(std::string message) { throw fatal_error{std::move(message)}; }

void fatal(std::string message, const std::string& path, int error) {
  std::string reason = error_text(error) + "\n";
  if (message.find(path) == std::string::npos) reason = path + ": " + reason;
  throw fatal_error{std::move(message) + reason};
}

void check_stop() {
  if (int signal = pending_stop_signal()) throw stop_signal{signal};
}

}  // namespace notalis
