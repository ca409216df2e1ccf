// What the Win32 platform files share: text at the system boundary
// (UTF-8 inside the program, UTF-16 for Windows) and Windows errors as
// errno values for the layers above.
#ifndef NOTALIS_PLATFORM_WIN32_SUPPORT_H
#define NOTALIS_PLATFORM_WIN32_SUPPORT_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

namespace notalis {

// UTF-8 as UTF-16. Bytes that are not UTF-8 are taken as code page 437,
// as a DOS program would have named the file.
std::wstring widen(const std::string& text);

// UTF-16 as UTF-8.
std::string narrow(const std::wstring& text);

// The name as Windows' file systems compare names: every UTF-16 unit in
// its upper case from the system's own table (RtlUpcaseUnicodeChar, of
// which NTFS keeps a copy), as UTF-8.
std::string upcase_name(const std::string& name);

// True for "X:\..." (or "X:/...") and for "\\server\...".
bool is_absolute_path(const std::string& path);

// A path as the wide-character file calls take it: "/" as "\", and an
// absolute path past MAX_PATH in its "\\?\" form, which has no length
// bound.
std::wstring system_path(const std::string& path);

// Sets errno from a Windows error (GetLastError() by default) and keeps
// the Windows error, so that error_text() can give the system's own
// message; returns false for the caller to pass on.
bool fail_with(DWORD error = GetLastError());

// The Windows error behind the errno value `error`, when the last
// failure on this thread set it; 0 otherwise.
DWORD windows_error_behind(int error);

// Appends `arg` to a command line as CommandLineToArgvW (and the C
// runtime) will read it back: in quotes when it holds white space or a
// quote, a quote escaped, the backslashes before a quote doubled.
void append_quoted(std::wstring& line, const std::wstring& arg);

// A FILETIME as nanoseconds since 1970.
std::int64_t unix_nanoseconds(const FILETIME& time);

inline HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
inline std::intptr_t native_of(HANDLE handle) {
  return handle == nullptr ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace notalis

#endif
