/*
 * Answers these small requests straight from POSIX and C library calls, keeping no state of its
 * own between calls.
 */
#include "platform/system.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace notalis {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

long long monotonic_milliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pause_milliseconds(int milliseconds) {
  // nanosleep() wants less than a second in its second field: 1500 becomes 1 s and 500000000 ns. A
  // caught signal ends the sleep, and the remainder is dropped.
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

void sleep_milliseconds(int milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // nanosleep() writes the time left back into `pause`, so an interrupted wait goes on with the
  // remainder instead of starting over.
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

calendar_date local_date_of(std::int64_t nanoseconds) {
  time_t seconds = static_cast<time_t>(nanoseconds / 1000000000);
  struct tm local;
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give January 2024.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

std::string error_text(int error) { return std::strerror(error); }

}  // namespace notalis
