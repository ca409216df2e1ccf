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
    lines continuation;
    std::string description;  // the description file's bytes
    bool differ;
    lines rewritten;
  } cases[] = {
      {"same_case_aside", "DEMO.ZIP          985  01-15-93  Space game\n", {pad31("more")}, "SPACE GAME\r\n", false,
       {}},
      {"blank_before_line_end_differs", "DEMO.ZIP          985  01-15-93  Space game \n", {}, "Space game\r\n", true,
       {"DEMO.ZIP          985  01-15-93  Space game\n"}},
      {"markers_carried_others_dropped", "DEMO.ZIP          985  01-15-93  Old\n",
       {pad31("old second line"), pad31("Uploaded by: Sysop"), "\n", pad31("Downloaded: [7]")},
       "New\r\nSecond\r\nThird", true,
       {"DEMO.ZIP          985  01-15-93  New\n", pad31("Second"), pad31("Third"), pad31("Uploaded by: Sysop"),
        pad31("Downloaded: [7]")}},
      {"no_description_text_on_the_line", "A.ZIP 100 01-01-90\n", {pad31("Uploaded by: X")}, "One\r\nTwo\r\nThree\r\n",
       true, {"A.ZIP" + std::string(13, ' ') + "100  01-01-90  One\n", pad31("Two"), pad31("Three"), pad31("Uploaded by: X")}},
      {"marker_in_the_first_part_becomes_a_continuation_line",
       "A.ZIP             100  01-01-90  Uploaded by: Me\n", {}, "New\r\n", true,
       {"A.ZIP             100  01-01-90  New\n", pad31("Uploaded by: Me")}},
      {"last_line_without_end", "A.ZIP             100  01-01-90  Old", {"   | Downloaded: [1]"}, "New\r\n", true,
       {"A.ZIP             100  01-01-90  New\n", "   | Downloaded: [1]\n"}},
      {"end_mark_ends_the_description", "A.ZIP             100  01-01-90  Old\n", {}, "New\r\n\x1aSAUCE00", true,
       {"A.ZIP             100  01-01-90  New\n"}},
      {"lone_cr_in_a_carried_line_kept", "A.ZIP             100  01-01-90  Old\n", {pad31("Uploaded by: A\rB")}, "New\r\n",
       true, {"A.ZIP             100  01-01-90  New\n", pad31("Uploaded by: A\rB")}},
      {"long_fields", "MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  Old\n", {}, "New\r\n", true,
       {"MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  New\n"}},
  };
  for (const auto& c : cases) {
    listing_entry entry{c.line, c.continuation};
    lines description = description_lines(c.description);
    EXPECT_EQ(first_lines_differ(entry, description), c.differ) << c.name;
    if (c.differ) {
      EXPECT_EQ(rewrite_entry(entry, description), c.rewritten) << c.name;
    }
  }
}

TEST(rewrite, description_files) {
  EXPECT_EQ(description_lines(""), lines{});
  EXPECT_EQ(description_lines(" \r\n\t\r\n"), lines{});
  EXPECT_EQ(description_lines("\x1a" "SAUCE"), lines{});
  EXPECT_EQ(description_lines("One\r\nTwo"), (lines{"One\n", "Two\n"}));
  EXPECT_EQ(description_lines("A\rB\r\n"), lines{"AB\n"});
}

}  // namespace
}  // namespace notalis
