/*
 * Checks that line_splitter gives the same raw lines however the text is cut into blocks, and that
 * an indented run ends at the right line. The first test feeds each text through read_in_blocks()
 * at many block sizes; the second hands over one whole block, so that the run is judged on what
 * that block holds.
 */
#include "text/line_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace notalis {
namespace {

// The raw lines of `text` read in blocks of `block` bytes.
std::vector<std::string> read_in_blocks(std::string_view text, std::size_t block) {
  line_splitter lines;
  std::size_t at = 0;
  auto next_block = [&]() -> std::string_view {
    // `at` moves by whole blocks and can pass the end, where substr() would throw. For 5 bytes in
    // blocks of 3 it goes 0, 3, 6; the 6 is cut to 5 and gives the empty view that means the end.
    std::string_view in = text.substr(std::min(at, text.size()), block);
    at += block;
    return in;
  };
  std::vector<std::string> got;
  std::string_view raw;
  while (lines.read_line(raw, next_block)) got.emplace_back(raw);
  return got;
}

// With blocks of 2, "\n\r\n\r" comes as "\n\r" twice: the second line's CR and LF lie in different
// blocks and must be joined again. The largest size, one more than the text, gives it in a single
// block.
TEST(line_splitter, lines_are_the_same_wherever_the_blocks_end) {
  struct example {
    std::string_view text;
    std::vector<std::string> lines;
  };
  const example examples[] = {
      {"", {}},
      {"A.ZIP 1 01-01-90 x\r\n  more\r\n", {"A.ZIP 1 01-01-90 x\r\n", "  more\r\n"}},
      {"bare\nlast", {"bare\n", "last"}},
      {"\n\r\n\r", {"\n", "\r\n", "\r"}},
      {"cr\ralone\r\n\x1a", {"cr\ralone\r\n", "\x1a"}},
  };
  for (const example& e : examples)
    for (std::size_t block = 1; block <= e.text.size() + 1; ++block)
      EXPECT_EQ(read_in_blocks(e.text, block), e.lines) << "block of " << block;
}

TEST(line_splitter, indented_runs_stop_where_a_line_is_not_one) {
  struct example {
    std::string_view text;  // after a first line, which is read first
    std::string_view run;
    long lines;
    bool ended;  // the line after the run is in the block and not indented
  };
  const example examples[] = {
      {"E\r\n  one\r\n\ttwo\r\nNEXT\r\n", "  one\r\n\ttwo\r\n", 2, true},
      {"E\r\n  bare\n  x\r\nN\r\n", "", 0, false},
      {"E\r\n  cut off", "", 0, false},
      {"E\r\n  one\r\n", "  one\r\n", 1, false},
      {"E\r\nNEXT\r\n", "", 0, true},
  };
  for (const example& e : examples) {
    line_splitter lines;
    bool given = false;
    auto block = [&]() -> std::string_view {
      if (given) return {};
      given = true;
      return e.text;
    };
    std::string_view raw;
    // read_indented_run() looks only at bytes already fetched, so this first read is needed to
    // bring the block in.
    ASSERT_TRUE(lines.read_line(raw, block));
    // Starts at -1 so that a run of no lines passes only if the call itself sets the count to 0.
    long count = -1;
    EXPECT_EQ(lines.read_indented_run(raw, count), e.ended) << e.text;
    EXPECT_EQ(raw, e.run) << e.text;
    EXPECT_EQ(count, e.lines) << e.text;
  }
}

}  // namespace
}  // namespace notalis
