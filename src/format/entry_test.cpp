/*
 * Checks how a listing line is classified by its first byte, cut into NAME, EXT, SIZE and DATE,
 * and joined back into a file name. The first two tests run tables of rows and print the line with
 * a failure, so that the row can be found. Both splitters are held to the same rows, so they
 * cannot come to disagree on these. The last two tests take bare names: which may be looked up,
 * and which read back unchanged from an entry line.
 */
#include "format/entry.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

TEST(entry, line_kinds_by_first_byte) {
  // The rows sit on the edges: 0x7f is still an entry and 0x80 already a header. An empty string
  // is of no kind, as each check needs a first byte.
  struct {
    std::string line;
    bool header, entry, continuation;
  } cases[] = {
      {"DEMO.ZIP  985  01-15-93  Sample\n", false, true, false},
      {"|not a continuation\n", false, true, false},
      {"\tTabbed continuation\n", false, false, true},
      {"                               | Uploaded by: X\n", false, false, true},
      {"\n", false, false, true},
      {"\v\n", false, false, true},
      {"\xc4\xc4 header or other \n", true, false, false},
      {"\x80\n", true, false, false},
      {"\x7f\n", false, true, false},
      {"\x1a", false, true, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_header_line(c.line), c.header) << c.line;
    EXPECT_EQ(is_entry_line(c.line), c.entry) << c.line;
    EXPECT_EQ(starts_with_whitespace(c.line), c.continuation) << c.line;
  }
}

TEST(entry, splitting_an_entry_line) {
  struct {
    std::string line;
    bool splits;
    std::string file_name, size, date;
  } cases[] = {
      {"DEMO.ZIP          985  01-15-93  Sample text\n", true, "DEMO.ZIP", "985", "01-15-93"},
      {"A.B.C  1  2  x\n", true, "A.B.C", "1", "2"},
      {"...DOTS.ZIP 1 2 x\n", true, "DOTS.ZIP", "1", "2"},
      {"A. ZIP 1 2\n", true, "A.ZIP", "1", "2"},                   // blanks after the dot skipped
      {"A.ZIP 100 01-01-90\n", true, "A.ZIP", "100", "01-01-90"},  // DATE without the line end
      {"A.ZIP 100 01-01-90", true, "A.ZIP", "100", "01-01-90"},    // last line without one
      {"MY FILE.ZIP 1 2 x\n", true, "MY FILE.ZIP", "1", "2"},
      {"A.ZIP 100\n", false, "", "", ""},
      {"A.ZIP 100 \n", false, "", "", ""},
      {"A.ZIP\n", false, "", "", ""},
      {"NODOT 100 01-01-90 x\n", false, "", "", ""},
      {"|bar line\n", false, "", "", ""},
      {"...\n", false, "", "", ""},
      {"A.    \n", false, "", "", ""},
      {"A.ZIP 1 \n", false, "", "", ""},  // a DATE that is the line end is none
      {"A.ZIP 1 \nX", true, "A.ZIP", "1", "\nX"},
      {"A.ZIP 1   2", true, "A.ZIP", "1", "2"},
      {"..\\X.ZIP 1 2\n", true, "\\X.ZIP", "1", "2"},  // not plain: never looked up
      {"SUB/DIR/FILE.ZIP 1 2\n", true, "SUB/DIR/FILE.ZIP", "1", "2"},
      {"LONGNAME/.ZIP 1 2\n", true, "LONGNAME/.ZIP", "1", "2"},
      {"A.Z\\P 1 2\n", true, "A.Z\\P", "1", "2"},
      {"ABCDEFGH.LONG/EXT 1 2\n", true, "ABCDEFGH.LONG/EXT", "1", "2"},
      {"ABCDEFG/.ZIP.ABCDEFGH/ 1 2\n", true, "ABCDEFG/.ZIP.ABCDEFGH/", "1", "2"},
  };
  for (const auto& c : cases) {
    std::optional<entry_fields> fields = split_entry_line(c.line);
    ASSERT_EQ(fields.has_value(), c.splits) << c.line;
    // The lookup's cheaper split agrees on which lines are entries, and on
    // the name.
    std::optional<entry_name> name = entry_name_of(c.line);
    // Fatal, as name is dereferenced below: when both results match c.splits, a set fields means a
    // set name.
    ASSERT_EQ(name.has_value(), c.splits) << c.line;
    if (!fields) continue;
    std::string joined;
    name->assign_to(joined);
    EXPECT_EQ(joined, c.file_name) << c.line;
    EXPECT_EQ(fields->file_name(), c.file_name) << c.line;
    EXPECT_EQ(fields->size, c.size) << c.line;
    EXPECT_EQ(fields->date, c.date) << c.line;
  }
}

TEST(entry, only_plain_names_are_looked_up) {
  EXPECT_TRUE(names_plain_file("DEMO.ZIP"));
  EXPECT_TRUE(names_plain_file("WILD*.?IP"));  // ordinary characters, not wildcards
  // The lengths reach different paths: "../X.ZIP" is eight bytes, read in one step; "sub/X.ZIP" is
  // nine and takes two overlapping steps; "." and ".." hold no separator and are refused by the
  // short path.
  for (const char* name : {"../X.ZIP", "..\\X.ZIP", "sub/X.ZIP", "/etc/X.ZIP", ".", ".."})
    EXPECT_FALSE(names_plain_file(name)) << name;
}

TEST(entry, names_that_can_stand_as_entries) {
  for (const char* name : {"DEMO.ZIP", "demo.zip", "A.B.C", "MobyGamer_CGA_COMP_2017.ZIP", "x|y.arj"})
    EXPECT_TRUE(can_stand_as_entry_name(name)) << name;
  // "A." fails because EXT skips the blank and takes the probe line's 0, so the date becomes SIZE
  // and no DATE is left. ".hidden" loses its leading dot and then has none to end NAME.
  for (const char* name : {"NODOT", ".hidden", "A B.ZIP", "A.ZIP ", "\xc4.ZIP", "a/b.zip", "a\\b.zip", "A.",
                           "TAB\t.ZIP", "\x1b[2J.ZIP", ""})
    EXPECT_FALSE(can_stand_as_entry_name(name)) << name;
}

}  // namespace
}  // namespace notalis
