// The few services of the system that the file and the program calls
// both use, below both: the environment, the clock and the calendar,
// waiting, this process's number, and the words for an errno value.
#ifndef NOTALIS_PLATFORM_SYSTEM_H
#define NOTALIS_PLATFORM_SYSTEM_H

#include <cstdint>
#include <string>

namespace notalis {

// An environment variable's value; empty when it is not set.
std::string environment(const char* name);

// Milliseconds on a clock that only goes forward.
long long monotonic_milliseconds();

// Waits a little; a stop signal ends the wait early.
void pause_milliseconds(int milliseconds);

// Waits a little, stop signals or not: for the short waits of work that
// must run its course once begun.
void sleep_milliseconds(int milliseconds);

// A day of the calendar; all zero when none is known.
struct calendar_date {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// The local day of a time in nanoseconds since 1970 (UTC), by the time
// zone's rule for that day, summer time included.
calendar_date local_date_of(std::int64_t nanoseconds);

// This process's number, as the system shows it.
unsigned long process_id();

// The system's message for an errno value.
std::string error_text(int error);

}  // namespace notalis

#endif
