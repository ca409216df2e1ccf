/*
 * Answers the same requests through the Windows API, turning wide strings to narrow ones on the
 * way out. The wait that a stop signal may cut short is built on the clock here and on the pending
 * signal, which it polls.
 */
#include "platform/system.h"

#include "platform/signals.h"
#include "platform/win32_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace notalis {

std::string environment(const char* name) {
  std::wstring wide_name = widen(name);
  // The first call gives the size with the closing null, the second the length without it, so the
  // resize drops that null from the string.
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return narrow(value);
}

long long monotonic_milliseconds() { return static_cast<long long>(GetTickCount64()); }

void pause_milliseconds(int milliseconds) {
  // The handler's note of a signal does not wake Sleep(), so the wait goes in slices of at most 10
  // ms, with a look at the signal before each.
  for (long long until = monotonic_milliseconds() + milliseconds; pending_stop_signal() == 0;) {
    long long left = until - monotonic_milliseconds();
    if (left <= 0) return;
    Sleep(static_cast<DWORD>(std::min(left, 10LL)));
  }
}

// A negative count cast to DWORD would become a wait of weeks, hence the floor of 0.
void sleep_milliseconds(int milliseconds) { Sleep(static_cast<DWORD>(std::max(milliseconds, 0))); }

calendar_date local_date_of(std::int64_t nanoseconds) {
  // FILETIME counts steps of 100 ns from 1601; the constant is the distance to 1970, so an input
  // of 0 becomes exactly that constant. It is then split into two 32-bit halves.
  std::int64_t ticks = nanoseconds / 100 + 116444736000000000LL;
  FILETIME utc = {static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  SYSTEMTIME universal, local;
  // The zone's rule for that date, summer time included, not today's.
  if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return {};
  return {local.wYear, local.wMonth, local.wDay};
}

unsigned long process_id() { return GetCurrentProcessId(); }

std::string error_text(int error) {
  DWORD windows = windows_error_behind(error);
  if (windows == 0) return std::strerror(error);
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, windows, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return std::strerror(error);
  std::wstring message(text, n);
  LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", fit to stand inside a longer message.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' || message.back() == L' '))
    message.pop_back();
  return narrow(message);
}

}  // namespace notalis
