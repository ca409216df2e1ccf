/*
 * Tests the rewriting of entries with plain strings, from the raw bytes of a description file to
 * the finished lines. No test passes a context, so the expected lines show the classic layout:
 * SIZE ends at column 21 where the name leaves room, and continuation text stands behind 31 blanks
 * and a bar. Tables carry a name for each row, which a failure prints. Separate tests cover SIZE,
 * the reading of description files, and SAUCE records with NUL bytes.
 */
#include "format/rewrite.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

using lines = std::vector<std::string>;

std::string pad31(const std::string& text) { return std::string(31, ' ') + "| " + text + "\n"; }

// The rewrite rules, without archives or processes: an entry and a
// description in, the entry's new lines out.
TEST(rewrite, entries_and_descriptions) {
  struct {
    const char* name;
    std::string line;
    // Lines as the listing holds them. Some rows leave out the last line end or use another
    // indent, to show that a carried marker line keeps its own spacing but gains a missing end.
    lines continuation;
    std::string description;  // the description file's bytes
    // The comparison ignores case but not blanks: "SPACE GAME" equals "Space game", while a blank
    // before the line end makes a difference.
    bool differ;
    // Expected order: the description's lines, the old marker lines, then the blank lines that
    // ended the entry. With "\n", a text line and "\n" as continuation, only the last "\n"
    // survives, since the first lies before text. A section line "\f" without an end stays that
    // way. The row that does not differ leaves this empty, and it is not compared.
    lines rewritten;
  } cases[] = {
      {"same_case_aside",
       "DEMO.ZIP          985  01-15-93  Space game\n",
       {pad31("more")},
       "SPACE GAME\r\n",
       false,
       {}},
      {"blank_before_line_end_differs",
       "DEMO.ZIP          985  01-15-93  Space game \n",
       {},
       "Space game\r\n",
       true,
       {"DEMO.ZIP          985  01-15-93  Space game\n"}},
      {"markers_carried_others_dropped",
       "DEMO.ZIP          985  01-15-93  Old\n",
       {pad31("old second line"), pad31("Uploaded by: Sysop"), "\n", pad31("Downloaded: [7]")},
       "New\r\nSecond\r\nThird",
       true,
       {"DEMO.ZIP          985  01-15-93  New\n", pad31("Second"), pad31("Third"), pad31("Uploaded by: Sysop"),
        pad31("Downloaded: [7]")}},
      {"no_description_text_on_the_line",
       "A.ZIP 100 01-01-90\n",
       {pad31("Uploaded by: X")},
       "One\r\nTwo\r\nThree\r\n",
       true,
       {"A.ZIP" + std::string(13, ' ') + "100  01-01-90  One\n", pad31("Two"), pad31("Three"),
        pad31("Uploaded by: X")}},
      {"marker_in_the_first_part_becomes_a_continuation_line",
       "A.ZIP             100  01-01-90  Uploaded by: Me\n",
       {},
       "New\r\n",
       true,
       {"A.ZIP             100  01-01-90  New\n", pad31("Uploaded by: Me")}},
      {"last_line_without_end",
       "A.ZIP             100  01-01-90  Old",
       {"   | Downloaded: [1]"},
       "New\r\n",
       true,
       {"A.ZIP             100  01-01-90  New\n", "   | Downloaded: [1]\n"}},
      {"end_mark_ends_the_description",
       "A.ZIP             100  01-01-90  Old\n",
       {},
       "New\r\n\x1aSAUCE00",
       true,
       {"A.ZIP             100  01-01-90  New\n"}},
      {"lone_cr_in_a_carried_line_kept",
       "A.ZIP             100  01-01-90  Old\n",
       {pad31("Uploaded by: A\rB")},
       "New\r\n",
       true,
       {"A.ZIP             100  01-01-90  New\n", pad31("Uploaded by: A\rB")}},
      {"long_fields",
       "MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  Old\n",
       {},
       "New\r\n",
       true,
       {"MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  New\n"}},
      {"section_lines_at_the_end_kept_as_they_were",
       "A.ZIP             100  01-01-90  Old\n",
       {pad31("old text"), pad31("Uploaded by: Sysop"), "\n", "\f\n", " \t \n"},
       "New\r\n",
       true,
       {"A.ZIP             100  01-01-90  New\n", pad31("Uploaded by: Sysop"), "\n", "\f\n", " \t \n"}},
      {"a_blank_line_inside_goes_with_the_text",
       "A.ZIP             100  01-01-90  Old\n",
       {"\n", pad31("old text"), "\n"},
       "New\r\n",
       true,
       {"A.ZIP             100  01-01-90  New\n", "\n"}},
      {"a_last_section_line_without_end",
       "A.ZIP             100  01-01-90  Old\n",
       {pad31("old"), "\f"},
       "New\r\n",
       true,
       {"A.ZIP             100  01-01-90  New\n", "\f"}},
  };
  for (const auto& c : cases) {
    listing_entry entry{c.line, c.continuation};
    // The bytes go through the real reader, so "\r\n" turns into "\n" and a 0x1A ends the text
    // before the entry is rebuilt.
    lines description = description_lines(c.description);
    EXPECT_EQ(first_lines_differ(entry, description), c.differ) << c.name;
    // Rewriting is asked for only when the first lines differ, as an agreeing entry is to stay as
    // it stood.
    if (c.differ) {
      EXPECT_EQ(rewrite_entry(entry, description), c.rewritten) << c.name;
    }
  }
}

// A true SIZE, on a rebuilt entry and on an entry line left otherwise
// as it was.
TEST(rewrite, sizes_made_true) {
  struct {
    const char* name;
    std::string line;
    std::string size;
    // A short name is padded so that SIZE ends at column 21: "A.ZIP", 15 blanks and "7". The 27
    // characters of the long name leave no room, and one blank parts it from SIZE. An entry
    // without text keeps the two blanks after DATE.
    std::string resized;
  } cases[] = {
      {"fields_in_their_columns", "DEMO.ZIP        20000  01-15-93  Space game\n", "26521",
       "DEMO.ZIP        26521  01-15-93  Space game\n"},
      {"a_longer_size_shifts_nothing_it_need_not", "DEMO.ZIP          985  01-15-93  Space game\n", "1048576",
       "DEMO.ZIP      1048576  01-15-93  Space game\n"},
      {"odd_spacing_laid_out_anew", "DEMO.ZIP 985 01-15-93 Space game\n", "986",
       "DEMO.ZIP          986  01-15-93  Space game\n"},
      {"no_description", "A.ZIP 100 01-01-90\n", "7", "A.ZIP               7  01-01-90  \n"},
      {"long_fields", "MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  Old\n", "80679",
       "MobyGamer_CGA_COMP_2017.ZIP 80679  12-22-26  Old\n"},
      {"last_line_without_end", "A.ZIP             100  01-01-90  Old", "99", "A.ZIP              99  01-01-90  Old\n"},
  };
  for (const auto& c : cases) {
    // Without continuation lines or a context, each row takes the path that lays the line out anew
    // and keeps what follows DATE.
    listing_entry entry{c.line, {}};
    EXPECT_EQ(resized_entry_line(entry, c.size), c.resized) << c.name;
  }
  listing_entry entry{"DEMO.ZIP        20000  01-15-93  Old\n", {pad31("Uploaded by: Sysop")}};
  // A SIZE given to the rewrite replaces the old one on the rebuilt line and leaves the carried
  // marker line alone.
  EXPECT_EQ(rewrite_entry(entry, description_lines("New\r\n"), "26521"),
            (lines{"DEMO.ZIP        26521  01-15-93  New\n", pad31("Uploaded by: Sysop")}));
}

TEST(rewrite, description_files) {
  EXPECT_EQ(description_lines(""), lines{});
  // White space alone describes nothing, so the result is no lines at all rather than blank ones.
  EXPECT_EQ(description_lines(" \r\n\t\r\n"), lines{});
  EXPECT_EQ(description_lines("\x1a"
                              "SAUCE"),
            lines{});
  EXPECT_EQ(description_lines("One\r\nTwo"), (lines{"One\n", "Two\n"}));
  // A lone carriage return vanishes from a description, whereas an old marker line carried over
  // keeps its own, as a row of the first test shows.
  EXPECT_EQ(description_lines("A\rB\r\n"), lines{"AB\n"});
}

// A SAUCE record ends the text whether a 0x1A stands before it or not,
// its COMNT block with it; a NUL byte ends its line.
TEST(rewrite, sauce_records_and_nul_bytes) {
  // Builds a record of exactly 128 bytes; one byte fewer and without_sauce() would take it for
  // text.
  auto sauce = [](int comments) {
    std::string record = "SAUCE00Title";
    // Pads with NULs up to offset 104, where the next byte pushed is the comment count that
    // without_sauce() reads.
    record.resize(104, '\0');
    record.push_back(static_cast<char>(comments));
    record.resize(128, '\0');
    return record;
  };
  // 5 + 2 * 64 = 133 bytes, which matches a record that counts two comments. With another count
  // the block would be looked for at the wrong place and stay in the text.
  const std::string comments = "COMNT" + std::string(64, 'c') + std::string(64, 'd');
  struct {
    const char* name;
    std::string bytes;
    lines out;
  } cases[] = {
      {"after_1a", "Art\r\n\x1a" + sauce(0), {"Art\n"}},
      {"without_1a", "Art\r\n" + sauce(0), {"Art\n"}},
      {"without_1a_or_line_end", "Art" + sauce(0), {"Art\n"}},
      {"comment_block", "Art\r\n" + comments + sauce(2), {"Art\n"}},
      {"comment_block_after_1a", "Art\r\n\x1a" + comments + sauce(2), {"Art\n"}},
      {"line_ends_after_the_record", "Art\r\n" + sauce(0) + "\r\n", {"Art\n"}},
      {"sauce_only", sauce(0), {}},
      // Text after it: the words are no record.
      {"mentioned_in_the_text", "SAUCE00 is a format\r\nmore\r\n", {"SAUCE00 is a format\n", "more\n"}},
  };
  // The row that only mentions the word has 27 bytes from "SAUCE00" to its end, too few for a
  // record, so both its lines remain.
  for (const auto& c : cases) EXPECT_EQ(description_lines(c.bytes), c.out) << c.name;
  // The lengths 11 and 2 are given because a string built from a bare literal would stop at the
  // NUL. A line that starts with one becomes an empty line and is not dropped, so the number of
  // lines stays the same.
  EXPECT_EQ(ending_at_nul({std::string("Art\0hidden\n", 11), std::string("\0\n", 2), "plain\n"}),
            (lines{"Art\n", "\n", "plain\n"}));
}

}  // namespace
}  // namespace notalis
