/*
 * Writes text to the Windows console as UTF-16 and to files or pipes as unchanged bytes, choosing
 * anew at each call to put. Console writes go round the C library, so its buffer is flushed before
 * them to keep the order. Their failures on standard output are held in console_failed, which
 * console_finish checks beside the stream's own error flag.
 */
#include "platform/console.h"
#include "platform/win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace notalis {

namespace {

bool is_console(DWORD which) {
  DWORD mode;
  // GetConsoleMode fails on a handle that is no console, such as a file or a pipe, and that
  // failure is the answer.
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool console_failed = false;

void put(std::FILE* stream, DWORD which, std::string_view text) {
  // The bytes the run writes hold their own line ends already.
  static const bool binary = (use_binary_streams(), true);
  // The static's initializer runs once, at the first put, so both streams are binary before put
  // writes its first byte.
  static_cast<void>(binary);
  if (!is_console(which)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // A console takes UTF-16, whatever its code page.
  std::fflush(stream);
  std::wstring wide = widen(std::string(text));
  DWORD written = 0;
  if (!WriteConsoleW(GetStdHandle(which), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
      stream == stdout)
    console_failed = true;
}

}  // namespace

void console_out(std::string_view text) { put(stdout, STD_OUTPUT_HANDLE, text); }

void console_err(std::string_view text) {
  std::fflush(stdout);
  put(stderr, STD_ERROR_HANDLE, text);
}

void use_binary_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool console_finish() {
  if (std::fflush(stdout) != 0) return false;
  if (std::ferror(stdout) || console_failed) {
    errno = EIO;
    return false;
  }
  return true;
}

bool console_wants_utf8() {
  return locale_says_utf8() || is_console(STD_OUTPUT_HANDLE) || GetConsoleOutputCP() == CP_UTF8;
}

void clear_screen() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(out, &screen)) return;
  // Text still buffered would otherwise turn up on the screen after it was cleared.
  std::fflush(stdout);
  // Counts the whole screen buffer with its scrollback, not just the window: 120 columns by 3000
  // rows make 360000 cells.
  DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  COORD home = {0, 0};
  DWORD done;
  FillConsoleOutputCharacterW(out, L' ', cells, home, &done);
  FillConsoleOutputAttribute(out, screen.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(out, home);
}

bool standard_streams_are_one() {
  // Two console handles may differ in value and still lead to the same screen, so they are not
  // compared further.
  if (is_console(STD_OUTPUT_HANDLE) && is_console(STD_ERROR_HANDLE)) return true;
  BY_HANDLE_FILE_INFORMATION out, err;
  if (!GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out) ||
      !GetFileInformationByHandle(GetStdHandle(STD_ERROR_HANDLE), &err))
    return GetStdHandle(STD_OUTPUT_HANDLE) == GetStdHandle(STD_ERROR_HANDLE);
  return out.dwVolumeSerialNumber == err.dwVolumeSerialNumber && out.nFileIndexHigh == err.nFileIndexHigh &&
         out.nFileIndexLow == err.nFileIndexLow;
}

bool standard_error_is_terminal() { return is_console(STD_ERROR_HANDLE); }

}  // namespace notalis
