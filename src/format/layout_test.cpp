/*
 * Checks that listing lines are laid out on fixed columns and read back from the same places. Most
 * tests run a local table of cases through one function and name the failing row in the message.
 * Lines built by entry_line and continuation_line are also fed to old_first_part or
 * description_start, so writer and reader have to change together: a shifted column breaks both
 * the literal strings and the read-back checks.
 */
#include "format/layout.h"

#include <gtest/gtest.h>

#include <tuple>

namespace notalis {
namespace {

TEST(layout, entry_line_puts_size_at_column_21) {
  // The size is right-aligned to end at column 21: five characters of "A.ZIP", 13 blanks and "100"
  // make 21. Two blanks and an eight-character date then put the description at column 34.
  // "ABCDEFGH.ZIP 12345678" fills the 21 columns exactly, and a ninth digit pushes everything
  // after it one to the right.
  struct {
    std::string file_name, size, date, first, line;
  } cases[] = {
      {"A.ZIP", "100", "01-15-93", "Space game\n", "A.ZIP" + std::string(13, ' ') + "100  01-15-93  Space game\n"},
      {"DEMO.ZIP", "985", "01-15-93", "x\n", "DEMO.ZIP          985  01-15-93  x\n"},
      // Fields past their columns are kept apart by one blank.
      {"ABCDEFGH.ZIP", "123456789", "01-15-93", "x\n", "ABCDEFGH.ZIP 123456789  01-15-93  x\n"},
      {"ABCDEFGH.ZIP", "12345678", "01-15-93", "x\n", "ABCDEFGH.ZIP 12345678  01-15-93  x\n"},
      {"LONGERNAME.ZIP", "123456789", "1-1-1", "x\n", "LONGERNAME.ZIP 123456789  1-1-1  x\n"},
      {"MobyGamer_CGA_COMP_2017.ZIP", "80678", "12-22-26", "x\n", "MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  x\n"},
      {"A.ZIP", "1", "2", "no line end", "A.ZIP" + std::string(15, ' ') + "1  2  no line end\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_line(c.file_name, c.size, c.date, c.first), c.line) << c.file_name;
  // The description starts where the reader takes it from.
  EXPECT_EQ(old_first_part(entry_line("A.ZIP", "100", "01-15-93", "Space game\n")), "Space game\n");
}

// Where the old description starts, and that a rebuilt entry read back
// gives the same fields and the same first part.
TEST(layout, description_start_follows_the_fields) {
  // In the second row the text begins at column 26, yet reading starts at 34, so "Sample t" is
  // lost. Once long fields push the date past its place, the description begins two blanks after
  // the date instead; further blanks belong to the text, so four blanks leave two.
  struct {
    std::string line;
    std::string first;
  } cases[] = {
      {"DEMO.ZIP          985  01-15-93  Sample text\n", "Sample text\n"},    // fits: column 34
      {"DEMO.ZIP  985  01-15-93  Sample text and more\n", "ext and more\n"},  // fits: column 34 as ever
      {"MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  CGA compatibility\n", "CGA compatibility\n"},
      {"ABCDEFGH.ZIP 123456789  01-15-93  Nine digits\n", "Nine digits\n"},
      {"A.ZIP               100  01-15-1993  Long date\n", "Long date\n"},
      {"A.ZIP               100  1-5-93  Short date\n", "Short date\n"},
      {"LONGER_NAME_HERE.ZIP 100  01-15-93\n", "\n"},
      {"LONGER_NAME_HERE.ZIP 100  01-15-93", ""},
      {"LONGER_NAME_HERE.ZIP 100  01-15-93    three blanks\n", "  three blanks\n"},
  };
  for (const auto& c : cases) {
    std::optional<entry_fields> fields = split_entry_line(c.line);
    // ASSERT, not EXPECT, because the optional is dereferenced next; a line that does not split
    // ends the whole test here.
    ASSERT_TRUE(fields) << c.line;
    EXPECT_EQ(old_first_part(c.line, description_start(c.line, *fields)), c.first) << c.line;
  }
  // std::tuple deduces const char* for each literal, so names of different lengths still give rows
  // of one type, as the braced list needs. The last row is the tight one: the size is at column
  // 21, the date at 24 to 28 and the text at 31, and it must still be read from its first letter.
  for (const auto& [name, size, date] : {std::tuple{"A.ZIP", "100", "01-15-93"},
                                         {"MobyGamer_CGA_COMP_2017.ZIP", "80678", "12-22-26"},
                                         {"ABCDEFGH.ZIP", "123456789", "01-15-93"},
                                         {"A.ZIP", "100", "01-15-1993"},
                                         {"A.ZIP", "1", "1-1-1"}}) {
    std::string line = entry_line(name, size, date, "Space game\n");
    std::optional<entry_fields> fields = split_entry_line(line);
    ASSERT_TRUE(fields) << line;
    EXPECT_EQ(fields->file_name(), name);
    EXPECT_EQ(fields->size, size);
    EXPECT_EQ(fields->date, date);
    EXPECT_EQ(old_first_part(line, description_start(line, *fields)), "Space game\n") << line;
  }
}

// Month comes first and only the last two digits of the year are kept, so 2000 gives "00". A date
// of all zeros is written out, not refused.
TEST(layout, dates_as_a_listing_writes_them) {
  struct {
    int year, month, day;
    const char* date;
  } cases[] = {
      {1993, 1, 15, "01-15-93"},
      {2000, 12, 31, "12-31-00"},
      {2026, 7, 4, "07-04-26"},
      {0, 0, 0, "00-00-00"},
  };
  for (const auto& c : cases) EXPECT_EQ(listing_date(c.year, c.month, c.day), c.date) << c.date;
}

TEST(layout, continuation_lines) {
  // 31 blanks and "| " fill 33 columns, which puts continued text at column 34, where
  // old_first_part also reads an entry's description. A missing line end is added.
  EXPECT_EQ(continuation_line("Second line\n"), std::string(31, ' ') + "| Second line\n");
  EXPECT_EQ(continuation_line("no end"), std::string(31, ' ') + "| no end\n");
  EXPECT_EQ(continuation_line("\n"), std::string(31, ' ') + "| \n");
  EXPECT_EQ(old_first_part(continuation_line("x\n")), "x\n");
}

TEST(layout, old_first_part_from_column_34) {
  EXPECT_EQ(old_first_part("DEMO.ZIP          985  01-15-93  Sample text\n"), "Sample text\n");
  EXPECT_EQ(old_first_part(std::string(33, 'x') + "\n"), "\n");  // 34 characters: only the line end
  // With 33 characters in all, even the line end lies before column 34, so the result is empty. A
  // line end is supplied only when some text is left, as in the "last" case.
  EXPECT_EQ(old_first_part(std::string(32, 'x') + "\n"), "");
  EXPECT_EQ(old_first_part("A.ZIP 100 01-01-90\n"), "");
  EXPECT_EQ(old_first_part(std::string(33, 'x') + "last"), "last\n");
}

TEST(layout, first_lines_compare_case_aside_with_line_ends) {
  struct {
    std::string old_line, new_line;
    bool equal;
  } cases[] = {
      {"Space game\n", "SPACE GAME\n", true},
      {"Space game \n", "Space game\n", false},
      {"Space game", "Space game\n", false},
      {"\n", "\n", true},
      {"", "Space\n", false},
      {"\xc4 art\n", "\xc4 ART\n", true},
      {"\x84\n", "\x8e\n", false},  // CP437 a-umlaut and A-umlaut stay apart
  };
  // Only equality is checked, not the sign of the result. Letter case is ignored for ASCII alone,
  // while a trailing blank or a missing line end makes the lines differ.
  for (const auto& c : cases)
    EXPECT_EQ(compare_first_lines(c.old_line, c.new_line) == 0, c.equal) << c.old_line << "|" << c.new_line;
}

TEST(layout, markers_and_blank_descriptions) {
  EXPECT_TRUE(has_marker(std::string(31, ' ') + "| Uploaded by: Sysop\n"));
  EXPECT_TRUE(has_marker(std::string(31, ' ') + "| Downloaded: [12]\n"));
  // The refused lines differ in letter case, in the bracket after "Downloaded:" or in the blank
  // after "Uploaded by:", and they have no indent or bar.
  EXPECT_FALSE(has_marker("uploaded by: sysop\n"));
  EXPECT_FALSE(has_marker("Downloaded: 12\n"));
  EXPECT_FALSE(has_marker("Uploaded by:Sysop\n"));

  // Byte 0x1a is the DOS end-of-file mark: what follows it does not count, so the last case is
  // blank despite its readable text.
  for (const char* blank : {"", "\r\n\r\n", " \t\r\n", "\x1a",
                            "\r\n\x1a"
                            "SAUCE00 real text"})
    EXPECT_TRUE(blank_description(blank)) << blank;
  // High bytes count as text, even 0xff, which is a no-break space in CP437.
  for (const char* text : {"x", "\r\n\r\n  .", "\xff", "\xc4\xc4"}) EXPECT_FALSE(blank_description(text)) << text;
}

}  // namespace
}  // namespace notalis
