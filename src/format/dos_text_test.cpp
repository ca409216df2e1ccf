#include "format/dos_text.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

using lines = std::vector<std::string>;

struct split_case {
  const char* name;
  std::string bytes;
  text_rule rule;
  lines expected;
};

// Shown by its name, in test lists and failures alike.
void PrintTo(const split_case& c, std::ostream* out) { *out << c.name; }

class split_lines : public testing::TestWithParam<split_case> {};

// A listing is read in blocks, by raw lines: every case of the exact rule
// is also fed in two chunks cut at each position, a line over the cut
// joined as the block reader joins it, so that a line end, a CR or a 0x1A
// falling on a block boundary is covered.
TEST_P(split_lines, whole_and_in_every_two_chunks) {
  const split_case& c = GetParam();
  EXPECT_EQ(split_dos_lines(c.bytes, c.rule), c.expected);
  if (c.rule != text_rule::exact) return;
  for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
    lines got;
    std::string joined;
    for (std::string block : {c.bytes.substr(0, cut), c.bytes.substr(cut)}) {
      std::string_view chunk = block;
      while (std::size_t n = listing_line_length(chunk)) {
        joined.append(chunk.substr(0, n));
        got.push_back(listing_line_text(joined));
        joined.clear();
        chunk.remove_prefix(n);
      }
      joined.append(chunk);
    }
    if (!joined.empty()) got.push_back(listing_line_text(joined));
    EXPECT_EQ(got, c.expected) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    dos_text, split_lines,
    testing::Values(split_case{"empty", "", text_rule::exact, {}},
                    split_case{"crlf", "one\r\ntwo\r\n", text_rule::exact, {"one\n", "two\n"}},
                    split_case{"bare_lf", "one\ntwo\n", text_rule::exact, {"one\n", "two\n"}},
                    split_case{"last_line_without_end", "one\r\ntwo", text_rule::exact, {"one\n", "two"}},
                    split_case{"lone_cr_kept", "50%\r75%\r100%\r\n", text_rule::exact, {"50%\r75%\r100%\n"}},
                    split_case{"cr_only_text_is_one_line", "a\rb\rc\r", text_rule::exact, {"a\rb\rc\r"}},
                    split_case{"cr_tail_kept", "a\r\n\r", text_rule::exact, {"a\n", "\r"}},
                    split_case{"two_crs_before_lf", "a\r\r\nb\r\r", text_rule::exact, {"a\r\n", "b\r\r"}},
                    split_case{"empty_lines", "\r\n\r\nx\r\n", text_rule::exact, {"\n", "\n", "x\n"}},
                    split_case{"sub_ordinary_middle",
                               "a\x1a"
                               "b\r\nc\r\n",
                               text_rule::exact,
                               {"a\x1a"
                                "b\n",
                                "c\n"}},
                    split_case{"sub_ordinary_end", "a\r\n\x1a", text_rule::exact, {"a\n", "\x1a"}},
                    split_case{
                        "long_line", std::string(300, 'x') + "\r\n", text_rule::exact, {std::string(300, 'x') + "\n"}},
                    split_case{"cp437_bytes", "\xc4\xc4\xb3\r\n", text_rule::exact, {"\xc4\xc4\xb3\n"}},
                    split_case{"dos_lone_cr_dropped", "a\rb\r\n\r\rc\r\n", text_rule::dos, {"ab\n", "c\n"}},
                    split_case{"dos_cr_only_tail_is_no_line", "a\r\n\r", text_rule::dos, {"a\n"}},
                    split_case{"dos_last_line_ending_in_two_crs", "a\r\nb\r\r", text_rule::dos, {"a\n", "b"}},
                    split_case{"dos_sub_ends_text",
                               "a\r\nb\x1a"
                               "c\r\nd\r\n",
                               text_rule::dos,
                               {"a\n", "b"}},
                    split_case{"dos_sub_ends_text_at_line_start", "a\r\n\x1aSAUCE00", text_rule::dos, {"a\n"}}),
    [](const testing::TestParamInfo<split_case>& info) { return info.param.name; });

TEST(dos_text, writing_turns_line_feeds_into_crlf) {
  struct {
    std::string line, written;
  } cases[] = {
      {"text\n", "text\r\n"},
      {"\n", "\r\n"},
      {"no end", "no end"},
      {"\x1a\n", "\x1a\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_one_dos_line(out, c.line);
    EXPECT_EQ(out, c.written) << c.line;
  }
}

// What a run makes of a listing it does not rewrite: bare LF becomes
// CR LF, every other byte stays, across any cut of the text.
TEST(dos_text, copy_of_a_listing_changes_only_bare_line_feeds) {
  struct {
    std::string bytes, copy;
  } cases[] = {
      {"a\nb\r\r\nc", "a\r\nb\r\r\nc"},
      {"\xc4\r\n\x1a", "\xc4\r\n\x1a"},
      {"50%\r75%\r\n\n\r", "50%\r75%\r\n\r\n\r"},
      {"\n\n", "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_dos_text(c.bytes), c.copy) << c.bytes;
    std::string lines;
    for (const std::string& line : split_dos_lines(c.bytes, text_rule::exact)) append_one_dos_line(lines, line);
    EXPECT_EQ(lines, c.copy) << c.bytes;
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      bool after_cr = false;
      std::string pieces = as_dos_text(c.bytes.substr(0, cut), &after_cr);
      pieces += as_dos_text(c.bytes.substr(cut), &after_cr);
      EXPECT_EQ(pieces, c.copy) << "cut at " << cut;
    }
  }
}

// A raw listing line is the same line as the one read under the exact
// rule, and is written back as that line is.
TEST(dos_text, raw_listing_line_is_the_line_read) {
  struct {
    std::string raw, body;
    bool written_as_it_is;
  } cases[] = {
      {"F1.ZIP 10 01-01-90 x\r\n", "F1.ZIP 10 01-01-90 x", true},
      {"bare\n", "bare", false},
      {"last", "last", true},
      {"\r\n", "", true},
      {"\n", "", false},
      {"a\r\r\n", "a\r", true},
      {"50%\r75%\n", "50%\r75%", false},
      {"\r", "\r", true},
      {"\x1a", "\x1a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing_line_body(c.raw), c.body) << c.raw;
    lines read = split_dos_lines(c.raw, text_rule::exact);
    ASSERT_EQ(read.size(), 1u) << c.raw;
    EXPECT_EQ(listing_line_text(c.raw), read[0]) << c.raw;
    std::string as_read;
    append_one_dos_line(as_read, read[0]);
    dos_line dos = listing_line_as_dos(c.raw);
    EXPECT_EQ(std::string(dos.body) + std::string(dos.end), as_read) << c.raw;
    EXPECT_EQ(dos.body == c.raw && dos.end.empty(), c.written_as_it_is) << c.raw;
  }
}

// Where a listing's text ends for DOS: a 0x1A with nothing after it but
// line ends, blanks and more 0x1A bytes; one followed by text is data.
TEST(dos_text, end_of_text_mark) {
  const std::size_t none = std::string_view::npos;
  struct {
    std::string_view line;
    std::size_t mark;
  } cases[] = {
      {"\x1a", 0},
      {"\x1a\r\n", 0},
      {"\x1a\x1a", 0},
      {"LAST.ZIP 1 01-01-90 x\x1a", 21},
      {"\x1a  \t\x1a \r\n", 0},
      {"text \x1a more\x1a", 11},
      {"\x1aold tail", none},
      {"no mark\r\n", none},
      {"", none},
      {"\x1b\x1a", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(end_of_text_mark(c.line), c.mark) << testing::PrintToString(std::string(c.line));
  EXPECT_TRUE(is_after_end_of_text("\r\n \t\x1a"));
  EXPECT_TRUE(is_after_end_of_text(""));
  EXPECT_FALSE(is_after_end_of_text("\f"));
  EXPECT_FALSE(is_after_end_of_text("x\r\n"));
  EXPECT_TRUE(is_end_of_text_line("\x1a"));
  EXPECT_TRUE(is_end_of_text_line("\x1a\x1a\r\n"));
  EXPECT_FALSE(is_end_of_text_line(" \x1a"));
  EXPECT_FALSE(
      is_end_of_text_line("\x1a"
                          "FILE.ZIP 1 2 x\r\n"));
}

TEST(dos_text, cp437_shown_as_utf8) {
  EXPECT_EQ(cp437_to_utf8("Space game\n"), "Space game\n");
  EXPECT_EQ(cp437_to_utf8("\xc4\xc4 \xb3 \x84\x8e \xe1"), "\u2500\u2500 \u2502 \u00e4\u00c4 \u00df");
  EXPECT_EQ(cp437_to_utf8("\x1b[2J\x07\r\t"), "\u2190[2J\u2022\u266a\t");  // no control reaches the terminal
  EXPECT_EQ(cp437_to_utf8("\xff\x7f"), "\u00a0\u2302");
}

}  // namespace
}  // namespace notalis
