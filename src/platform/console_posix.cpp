#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace notalis {

void console_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void console_err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}


bool console_finish() {
  if (std::fflush(stdout) != 0) return false;
  if (std::ferror(stdout)) {
    errno = EIO;
    return false;
  }
  return true;
}

bool console_wants_utf8() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && *locale != '\0') break;
  }
  if (locale == nullptr) return false;
  std::string folded;
  for (const char* p = locale; *p != '\0'; ++p)
    if (*p != '-' && *p != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return folded.find("utf8") != std::string::npos;
}

void clear_screen() {
  if (::isatty(STDOUT_FILENO)) console_out("\x1b[2J\x1b[H");
}

}  // namespace notalis
