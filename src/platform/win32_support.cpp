/*
 * Carries text, paths, arguments, errors and times across the Win32 boundary. Strings pass through
 * widen and narrow, which first ask Windows for the length and then fill a buffer of that size.
 * system_path builds on widen and is_absolute_path to give file calls a path they accept at any
 * length. A failing call ends in fail_with, which stores the Windows error and its errno per
 * thread, so windows_error_behind must be asked on the same thread before another failure replaces
 * the pair.
 */
#include "platform/win32_support.h"
#include "platform/files.h"

#include <cerrno>

// ntdll's, which every process has loaded; its declaration is in the
// driver kit's headers only.
extern "C" __declspec(dllimport) WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR);

namespace notalis {

namespace {

thread_local DWORD last_windows_error = 0;
thread_local int last_errno = 0;

// Several Windows errors share one errno, so the mapping can't be run backwards. Every value not
// listed, even 0, becomes EIO, so a failure never leaves errno at zero.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return ENOSYS;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

// Empty comes back both for empty text and for a failed conversion; widen tells the two apart by
// looking at its input.
std::wstring convert(UINT code_page, DWORD flags, const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

}  // namespace

std::string upcase_name(const std::string& name) {
  std::wstring wide = widen(name);
  for (wchar_t& unit : wide) unit = RtlUpcaseUnicodeChar(unit);
  return narrow(wide);
}

bool is_absolute_path(const std::string& path) {
  // "C:FILE" is not absolute, as it depends on the drive's current folder.
  bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

std::wstring widen(const std::string& text) {
  // Without MB_ERR_INVALID_CHARS, bad bytes would be replaced instead of failing, and the code
  // page 437 attempt would never run.
  std::wstring wide = convert(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  if (wide.empty() && !text.empty()) wide = convert(437, 0, text);
  return wide;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::wstring system_path(const std::string& path) {
  std::wstring wide = widen(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  // Folder calls stop 12 characters short of MAX_PATH.
  if (wide.size() < MAX_PATH - 12 || wide.starts_with(L"\\\\?\\") || !is_absolute_path(path)) return wide;
  // This call counts the terminating null and the next one doesn't, hence the resize. Windows
  // takes a "\\?\" path literally, so "." and ".." must be resolved before the prefix goes on.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  // "\\server\share" loses its two leading backslashes and becomes "\\?\UNC\server\share".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool fail_with(DWORD error) {
  last_windows_error = error;
  last_errno = errno_of(error);
  errno = last_errno;
  return false;
}

DWORD windows_error_behind(int error) { return error != 0 && error == last_errno ? last_windows_error : 0; }

void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument must still be written as "" or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote gives 1 * 2 + 1 = 3: two stand for the backslash, the third
    // escapes the quote.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Backslashes at the end are doubled, or the last would escape the closing quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::int64_t unix_nanoseconds(const FILETIME& time) {
  std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr std::int64_t from_1601_to_1970 = 116444736000000000LL;  // in 100 ns ticks
  std::int64_t since_1970 = ticks - from_1601_to_1970;
  // 15000000 ticks give 1 second and 500000000 ns; before 1970 both parts are zero or negative.
  return nanoseconds_since_1970(since_1970 / 10000000, (since_1970 % 10000000) * 100);
}

}  // namespace notalis
