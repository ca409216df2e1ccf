/*
 * Runs a table of byte strings through split_dos_lines() and again through a dos_line_decoder fed
 * block by block, and both must give the same lines. The hand-fed loop shows the order the decoder
 * needs: decode() on a block, take() until that block is used up, then drop_carriage_returns() on
 * what remains. The plain tests after the table check the opposite direction, from line feeds to
 * CR LF.
 */
#include "platform/dos_text.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

using lines = std::vector<std::string>;

struct split_case {
  const char* name;
  std::string bytes;
  sub_rule rule;
  lines expected;
};

class split_lines : public testing::TestWithParam<split_case> {};

// Every case is also fed in two chunks cut at each position, so that a
// line end, a CR or a 0x1A falling on a block boundary is covered.
TEST_P(split_lines, whole_and_in_every_two_chunks) {
  const split_case& c = GetParam();
  EXPECT_EQ(split_dos_lines(c.bytes, c.rule), c.expected);
  for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
    // A new decoder for each cut, since one that has met a 0x1A under ends_text stays ended.
    dos_line_decoder decoder(c.rule);
    lines got;
    // Declared outside the block loop: a line begun in the first block is completed from the
    // second.
    std::string line;
    for (std::string block : {c.bytes.substr(0, cut), c.bytes.substr(cut)}) {
      decoder.decode(block);
      std::string_view chunk = block;
      while (!chunk.empty()) {
        if (dos_line_decoder::take(chunk, line)) {
          got.push_back(line);
          line.clear();
        }
      }
    }
    // For "a\r\n\r" the remainder "\r" becomes empty here, so no second line is pushed.
    dos_line_decoder::drop_carriage_returns(line);
    if (!line.empty()) got.push_back(line);
    EXPECT_EQ(got, c.expected) << "cut at " << cut;
  }
}

// Literals such as "\x1a" "b" are split because b and c are hex digits and would otherwise extend
// the escape.
INSTANTIATE_TEST_SUITE_P(
    dos_text, split_lines,
    testing::Values(
        split_case{"empty", "", sub_rule::ordinary, {}},
        split_case{"crlf", "one\r\ntwo\r\n", sub_rule::ordinary, {"one\n", "two\n"}},
        split_case{"bare_lf", "one\ntwo\n", sub_rule::ordinary, {"one\n", "two\n"}},
        split_case{"last_line_without_end", "one\r\ntwo", sub_rule::ordinary, {"one\n", "two"}},
        split_case{"lone_cr_dropped", "a\rb\r\n\r\rc\r\n", sub_rule::ordinary, {"ab\n", "c\n"}},
        split_case{"cr_only_tail_is_no_line", "a\r\n\r", sub_rule::ordinary, {"a\n"}},
        split_case{"last_line_ending_in_two_crs", "a\r\nb\r\r", sub_rule::ordinary, {"a\n", "b"}},
        split_case{"empty_lines", "\r\n\r\nx\r\n", sub_rule::ordinary, {"\n", "\n", "x\n"}},
        split_case{"sub_ordinary_middle", "a\x1a" "b\r\nc\r\n", sub_rule::ordinary, {"a\x1a" "b\n", "c\n"}},
        split_case{"sub_ordinary_end", "a\r\n\x1a", sub_rule::ordinary, {"a\n", "\x1a"}},
        split_case{"sub_ends_text", "a\r\nb\x1a" "c\r\nd\r\n", sub_rule::ends_text, {"a\n", "b"}},
        split_case{"sub_ends_text_at_line_start", "a\r\n\x1aSAUCE00", sub_rule::ends_text, {"a\n"}},
        split_case{"long_line", std::string(300, 'x') + "\r\n", sub_rule::ordinary, {std::string(300, 'x') + "\n"}},
        split_case{"cp437_bytes", "\xc4\xc4\xb3\r\n", sub_rule::ordinary, {"\xc4\xc4\xb3\n"}}),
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
  // Each line feed here stands last, as append_one_dos_line() requires, so both writers must
  // agree.
  for (const auto& c : cases) {
    std::string out;
    append_dos_line(out, c.line);
    EXPECT_EQ(out, c.written) << c.line;
    out.clear();
    append_one_dos_line(out, c.line);
    EXPECT_EQ(out, c.written) << c.line;
  }
  std::string text;
  append_dos_line(text, "a\nb\n\nc");
  EXPECT_EQ(text, "a\r\nb\r\n\r\nc");
}

TEST(dos_text, dos_copy_of_a_text) {
  // Both carriage returns after b go, and its line feed brings back one: "b\r\n".
  EXPECT_EQ(as_dos_text("a\nb\r\r\nc"), "a\r\nb\r\nc");
  EXPECT_EQ(as_dos_text("\xc4\r\n\x1a"), "\xc4\r\n\x1a");
}

}  // namespace
}  // namespace notalis
