#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace notalis {
namespace {

TEST(ascii, names_compared_case_aside) {
  EXPECT_EQ(compare_ignoring_case("FILES.BAK", "files.bak"), 0);
  EXPECT_LT(compare_ignoring_case("PASSWD.TXT", "zeta.zip"), 0);
  EXPECT_GT(compare_ignoring_case("b.zip", "A.ZIP"), 0);
  EXPECT_LT(compare_ignoring_case("A.ZI", "a.zip"), 0);
  EXPECT_NE(compare_ignoring_case("\x8e.ZIP", "\x84.ZIP"), 0);  // only ASCII letters fold
}

// The word fold is the byte fold, eight at a time: every byte value at
// every place of a word, the letters' neighbours ('@', '[', '`', '{')
// and the bytes from 0x80 (0xC1 and 0xDA are 'A' and 'Z' with the high
// bit) among them.
TEST(ascii, words_fold_as_their_bytes) {
  for (int value = 0; value < 256; ++value)
    for (std::size_t at = 0; at < 8; ++at) {
      std::string bytes = "aZ@[`{\xc1\xda";
      bytes[at] = static_cast<char>(value);
      std::string folded = bytes;
      for (char& c : folded) c = ascii_lower(c);
      std::uint64_t word = ascii_lower_word(word_at(bytes.data()));
      std::string got(8, '\0');
      std::memcpy(got.data(), &word, 8);
      ASSERT_EQ(got, folded) << "byte " << value << " at " << at;
    }
}

}  // namespace
}  // namespace notalis
