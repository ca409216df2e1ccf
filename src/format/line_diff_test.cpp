#include "format/line_diff.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace notalis {
namespace {

std::string as_is(std::string_view text) { return std::string(text); }

std::string diff(const std::string& a, const std::string& b) {
  return unified_diff(line_diff(lines_of(a), lines_of(b)), "old", "new", as_is);
}

// Applies a unified diff's hunks to `text`, as patch does: the test's own
// check that every hunk turns the old text into the new.
std::string applied(const std::string& text, const std::vector<diff_hunk>& hunks) {
  std::vector<std::string_view> old_lines = lines_of(text);
  std::string out;
  std::size_t at = 0;  // old lines used so far
  for (const diff_hunk& hunk : hunks) {
    std::size_t start = hunk.old_count == 0 ? hunk.old_start : hunk.old_start - 1;
    for (; at < start; ++at) out += old_lines[at];
    for (const diff_line& line : hunk.lines) {
      if (line.kind != '+') {
        EXPECT_EQ(old_lines[at], line.text);
        ++at;
      }
      if (line.kind != '-') out += line.text;
    }
  }
  for (; at < old_lines.size(); ++at) out += old_lines[at];
  return out;
}

TEST(line_diff, hunks_as_diff_writes_them) {
  EXPECT_EQ(diff("a\nb\nc\n", "a\nb\nc\n"), "");
  EXPECT_EQ(diff("a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\nE\nf\ng\nh\n"),
            "--- old\n+++ new\n@@ -2,7 +2,7 @@\n b\n c\n d\n-e\n+E\n f\n g\n h\n");
  EXPECT_EQ(diff("a\n", "a\nb\n"), "--- old\n+++ new\n@@ -1 +1,2 @@\n a\n+b\n");
  EXPECT_EQ(diff("", "a\n"), "--- old\n+++ new\n@@ -0,0 +1 @@\n+a\n");
  EXPECT_EQ(diff("a\nb", "a\nc"),
            "--- old\n+++ new\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
            "\\ No newline at end of file\n");
  // Changes far apart make hunks of their own.
  std::string many, changed;
  for (int i = 0; i < 20; ++i) {
    many += "line " + std::to_string(i) + "\n";
    changed += (i == 2 || i == 17 ? "LINE " : "line ") + std::to_string(i) + "\n";
  }
  std::string both = diff(many, changed);
  EXPECT_EQ(std::count(both.begin(), both.end(), '@'), 8) << both;
}

// Whatever the texts, the hunks turn the old one into the new one.
TEST(line_diff, hunks_give_the_new_text) {
  const std::string listing = "HEAD\r\nA.ZIP 1 x\r\n | more\r\n\r\nB.ZIP 2 y\r\n\r\nC.ZIP 3 z\r\n\x1a";
  const std::string cases[][2] = {
      {listing, "HEAD\r\nA.ZIP 1 new\r\n | new second\r\n | third\r\n\r\nB.ZIP 2 y\r\n\r\nC.ZIP 3 z\r\n\x1a"},
      {listing, "HEAD\r\nA.ZIP 1 x\r\n | more\r\n\r\nB.ZIP 2 y\r\n\r\nC.ZIP 3 z\r\nNEW.ZIP 4 n\r\n\x1a"},
      {listing, ""},
      {"", listing},
      {"\r\n\r\n\r\nx\r\n\r\n", "\r\n\r\ny\r\n\r\n\r\n"},
      {"a\nb\nc", "a\nb\nc\n"},
  };
  for (const auto& c : cases) {
    std::vector<diff_hunk> hunks = line_diff(lines_of(c[0]), lines_of(c[1]));
    EXPECT_EQ(applied(c[0], hunks), c[1]) << testing::PrintToString(c[0]) << " -> " << testing::PrintToString(c[1]);
  }
}

}  // namespace
}  // namespace notalis
