/*
 * Checks the sign of compare_ignoring_case for names that differ in case, length or high bytes.
 */
#include "format/ascii.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

TEST(ascii, names_compared_case_aside) {
  EXPECT_EQ(compare_ignoring_case("FILES.BAK", "files.bak"), 0);
  EXPECT_LT(compare_ignoring_case("PASSWD.TXT", "zeta.zip"), 0);
  EXPECT_GT(compare_ignoring_case("b.zip", "A.ZIP"), 0);
  // A name that is the beginning of the other sorts first.
  EXPECT_LT(compare_ignoring_case("A.ZI", "a.zip"), 0);
  EXPECT_NE(compare_ignoring_case("\x8e.ZIP", "\x84.ZIP"), 0);  // only ASCII letters fold
}

}  // namespace
}  // namespace notalis
