/*
 * Sends text through the C library's buffered streams, and asks the descriptors beneath them what
 * they lead to.
 */
#include "platform/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace notalis {

void console_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void console_err(std::string_view text) {
  // Status lines still in the buffer go out first, so a report can't overtake them.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool console_finish() {
  if (std::fflush(stdout) != 0) return false;
  // The stream's error flag outlasts the write that set it, but that write's errno may be gone by
  // now, so EIO stands in.
  if (std::ferror(stdout)) {
    errno = EIO;
    return false;
  }
  return true;
}

bool console_wants_utf8() { return locale_says_utf8(); }

// Streams carry bytes as they are here already.
void use_binary_streams() {}

void clear_screen() {
  if (::isatty(STDOUT_FILENO)) console_out("\x1b[2J\x1b[H");
}

bool standard_streams_are_one() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino && out.st_rdev == err.st_rdev;
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace notalis
