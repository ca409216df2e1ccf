#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace notalis {

void console_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void console_err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void console_flush() { std::fflush(stdout); }

void clear_screen() {
  if (::isatty(STDOUT_FILENO)) console_out("\x1b[2J\x1b[H");
}

}  // namespace notalis
