/*
 * Checks whole progress lines: the singular "1 archive", seconds padded to two digits, and minutes
 * that run on past 59, 3600 seconds giving 60:00.
 */
#include "update/progress_line.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

TEST(progress_line, says_archives_done_of_found_and_minutes_and_seconds) {
  struct {
    long done, known, seconds;
    const char* line;
  } cases[] = {
      {0, 0, 0, "notalis: 0 of 0 archives, 0:00"},
      {1, 1, 9, "notalis: 1 of 1 archive, 0:09"},
      {3, 10, 65, "notalis: 3 of 10 archives, 1:05"},
      {120, 4000, 3600, "notalis: 120 of 4000 archives, 60:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.done, c.known, c.seconds), c.line);
}

}  // namespace
}  // namespace notalis
