/*
 * Checks tidied_description() through tables of cases, each pairing a description's bytes with the
 * lines expected. A helper cuts the bytes with description_lines(), applies the rules and drops
 * each line's last byte, so that the tables show bare text. The fixed-point test calls
 * tidied_description() directly, since it feeds the result back in and needs the line feeds kept.
 */
#include "format/tidy.h"

#include <gtest/gtest.h>

#include "format/rewrite.h"

namespace notalis {
namespace {

using lines = std::vector<std::string>;

// The description file's bytes in, the tidied lines out (without their
// line feeds, for reading).
lines tidy(const std::string& bytes, tidy_rules rules) {
  lines out;
  // Taking off one byte relies on every tidied line still ending in its line feed; a line without
  // one would lose a byte of text here.
  for (const std::string& line : tidied_description(description_lines(bytes), rules))
    out.push_back(line.substr(0, line.size() - 1));
  return out;
}

// The zeros turn wrapping and the line cap off, so a failure in these cases comes from the
// cleaning rules alone.
const tidy_rules just_tidy{true, 0, 0};

TEST(tidy, cleaning_rules) {
  struct {
    const char* name;
    // Bytes holding a zero byte need std::string with a count (9 in control_bytes_go), as a plain
    // literal would stop at the zero. Literals are split after an escape such as \x1b when a hex
    // digit follows, because the compiler would take that digit into the escape.
    std::string bytes;
    // In the tab case "ab" fills columns 0 and 1, the tab leads to column 8 for "c", and the next
    // two tabs lead to 16 and then 24 for "d", which makes 15 blanks.
    lines out;
  } cases[] = {
      {"utf8_to_cp437", "J\xc3\xbcrgen's caf\xc3\xa9\r\n", {"J\x81rgen's caf\x82"}},
      {"utf8_lacking_in_cp437", "\xe2\x82\xac 5 \xe2\x80\x94 cheap\r\n", {"? 5 ? cheap"}},
      {"pure_ascii_stays", "Plain text\r\n", {"Plain text"}},
      {"cp437_that_is_not_utf8_stays", "\xc4\xc4 Box \xb3 art \xdb\xdb\r\n", {"\xc4\xc4 Box \xb3 art \xdb\xdb"}},
      {"cp437_that_is_valid_utf8_taken_for_utf8", "\xc3\xa9t\xc3\xa9\r\n", {"\x82t\x82"}},
      {"csi_with_parameters", "\x1b[1;31mRED\x1b[0m text\r\n", {"RED text"}},
      {"csi_with_intermediate", "a\x1b[2 qb\r\n", {"ab"}},
      {"osc_ended_by_bel", "x\x1b]0;title\ay\r\n", {"xy"}},
      {"osc_ended_by_st", "x\x1b]8;;http://e\x1b\\link\x1b]8;;\x1b\\y\r\n", {"xlinky"}},
      {"osc_unended_goes_to_the_line_end", "x\x1b]0;title\r\nnext\r\n", {"x", "next"}},
      {"two_byte_escape",
       "a\x1b"
       "cb\x1b(Bc\r\n",
       {"abc"}},
      {"lone_esc_at_the_end", "text\x1b\r\n", {"text"}},
      {"control_bytes_go",
       std::string("a\x00"
                   "b\x07"
                   "c\x7f"
                   "d\r\n",
                   9),
       {"abcd"}},
      {"tab_to_the_next_eighth_column", "ab\tc\t\td\r\n", {"ab      c               d"}},
      {"end_blanks_and_blank_lines", "\r\n  \r\nOne   \r\n\r\n\r\n \r\nTwo\r\n\r\n| \r\n", {"One", "", "Two", "", "|"}},
      {"nothing_left", "\x1b[2J\r\n \r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy(c.bytes, just_tidy), c.out) << c.name;
}

// With width 10, "one two three four" breaks at the blank at index 7, as the next one, at 13,
// leaves too much before it; the rest is exactly 10 columns and stays whole.
TEST(tidy, width_and_line_count) {
  struct {
    const char* name;
    std::string bytes;
    // Given as tidy, width, max_lines. {false, 5, 2} wraps "one two three" into three lines first,
    // then keeps two, so "three" and "four" both go.
    tidy_rules rules;
    lines out;
  } cases[] = {
      {"exactly_n_stays", "12345 789\r\n", {false, 9, 0}, {"12345 789"}},
      {"broken_at_the_last_blank", "one two three four\r\n", {false, 10, 0}, {"one two", "three four"}},
      {"a_blank_just_past_n", "12345 789\r\n", {false, 5, 0}, {"12345", "789"}},
      {"a_word_longer_than_n_is_cut", "abcdefghijkl mn\r\n", {false, 5, 0}, {"abcde", "fghij", "kl mn"}},
      {"blanks_at_the_break_go", "aaaa   bbbbb\r\n", {false, 6, 0}, {"aaaa", "bbbbb"}},
      {"trailing_blanks_without_tidy", "abc     \r\n", {false, 5, 0}, {"abc"}},
      {"lines_counted_after_wrapping", "one two three\r\nfour\r\n", {false, 5, 2}, {"one", "two"}},
      {"line_cap_alone", "1\r\n2\r\n3\r\n", {false, 0, 2}, {"1", "2"}},
      {"all_together",
       "\x1b[1m"
       "A long line of words\x1b[0m\r\n\r\n\r\nend\r\n",
       {true, 12, 3},
       {"A long line", "of words", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy(c.bytes, c.rules), c.out) << c.name;
}

// Applied to their own result, the rules give it again; without any of
// them the description is as it came.
TEST(tidy, a_fixed_point) {
  const tidy_rules classic{true, 45, 10};
  const std::string diz =
      "\x1b[1;36m  ___  \x1b[0m\r\n\r\n\tJ\xc3\xbcrgen's Caf\xc3\xa9 Door v2.0 - a lobby game for up to eight "
      "players, with ANSI   \r\n|  \r\n\r\n\r\nRegistered: yes\x7f\r\n\r\n";
  lines once = tidied_description(description_lines(diz), classic);
  // The first pass turned the UTF-8 letters into single CP437 bytes that are not valid UTF-8, so
  // the second pass leaves them alone.
  EXPECT_EQ(tidied_description(once, classic), once);
  // The limit is 45 columns plus the line feed that these lines still carry.
  for (const std::string& line : once) EXPECT_LE(line.size(), 46u) << line;
  EXPECT_LE(once.size(), 10u);
  EXPECT_EQ(tidied_description(description_lines(diz), tidy_rules{}), description_lines(diz));
}

// The entry line's text is the first line with a letter or a digit:
// the art border and blank lines before it go, the lines after it stay.
TEST(tidy, title_after_the_border) {
  struct {
    const char* name;
    std::string bytes;
    lines out;
  } cases[] = {
      {"border_then_title",
       "\xc9\xcd\xcd\xbb\r\n\r\n  Title 2  \r\n\xc8\xcd\xcd\xbc\r\n",
       {"  Title 2", "\xc8\xcd\xcd\xbc"}},
      {"digits_only", "-----\r\n1995\r\n", {"1995"}},
      {"cp437_letter", "*****\r\n\x82t\x82\r\n", {"\x82t\x82"}},
      {"no_letter_at_all", "*****\r\n-----\r\n", {"*****", "-----"}},
      {"title_first", "Title\r\n*****\r\n", {"Title", "*****"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tidy(c.bytes, just_tidy), c.out) << c.name;
    // Without rules no border line may go, so the count must equal that of the plain split.
    EXPECT_EQ(tidy(c.bytes, tidy_rules{}).size(), lines(description_lines(c.bytes)).size()) << c.name;
  }
}

}  // namespace
}  // namespace notalis
