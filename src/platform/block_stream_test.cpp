#include "platform/block_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace notalis {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What a writer that compares with the original makes of pieces given as
// spans of the original and as copies: the original's own bytes count as
// agreeing only where the new file has come to, and a span of another
// reader of the same bytes is compared as bytes.
TEST(block_writer, spans_of_the_original_agree_only_in_place) {
  fs::path folder = fs::temp_directory_path() / ("notalis-blocks-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string original = "0123456789abcdefghijABCDEFGHIJ";
  std::ofstream(folder / "original", std::ios::binary) << original;
  enum kind { span, copy_of, other_span };
  struct piece {
    std::size_t from, size;
    kind as;
  };
  struct {
    const char* name;
    std::vector<piece> pieces;
    bool same;
  } cases[] = {
      {"spans_in_order", {{0, 10, span}, {10, 20, span}}, true},
      {"copies_between_spans", {{0, 10, span}, {10, 10, copy_of}, {20, 10, span}}, true},
      {"a_span_repeated_after_a_copy", {{0, 10, span}, {10, 10, copy_of}, {10, 10, span}}, false},
      {"a_span_out_of_place", {{0, 10, span}, {0, 10, span}, {20, 10, span}}, false},
      {"another_readers_span_in_place", {{0, 10, span}, {10, 10, other_span}, {20, 10, span}}, true},
      {"another_readers_span_out_of_place", {{0, 10, other_span}, {0, 10, span}, {20, 10, span}}, false},
      {"short", {{0, 10, span}}, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<block_reader> reader = block_reader::open((folder / "original").string(), false);
    std::unique_ptr<block_reader> other = block_reader::open((folder / "original").string(), false);
    ASSERT_TRUE(reader && other);
    std::string_view block = reader->next_block();
    std::string_view other_block = other->next_block();
    ASSERT_EQ(block, original);
    std::string path = (folder / "new").string();
    block_writer writer(create_new_file(path), path);
    writer.write_only_differences_from(*reader);
    std::string expected;
    for (const piece& p : c.pieces) {
      std::string copy(block.substr(p.from, p.size));
      bool written = p.as == copy_of ? writer.write(std::string_view(copy))
                     : p.as == span  ? writer.write(reader->span_of(block.substr(p.from, p.size)))
                                     : writer.write(other->span_of(other_block.substr(p.from, p.size)));
      ASSERT_TRUE(written) << c.name;
      expected += copy;
    }
    EXPECT_EQ(writer.same_as_original(static_cast<std::int64_t>(original.size())), c.same) << c.name;
    ASSERT_TRUE(writer.finish(false)) << c.name;
    writer.keep();
    ASSERT_TRUE(writer.close()) << c.name;
    EXPECT_EQ(contents(path), expected) << c.name;
    fs::remove(path);
  }
  fs::remove_all(folder);
}

// A kept span stays the file's bytes, at its place in the file, while
// its reader reads on past the blocks it would otherwise read into again;
// bytes that lie in none of the reader's blocks are not kept.
TEST(block_reader, kept_spans_outlive_the_reading_on) {
  fs::path folder = fs::temp_directory_path() / ("notalis-kept-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::string original;
  for (int i = 0; original.size() < (std::size_t(5) << 18); ++i) original += "line " + std::to_string(i) + "\r\n";
  std::ofstream(folder / "original", std::ios::binary) << original;
  std::unique_ptr<block_reader> reader = block_reader::open((folder / "original").string(), false);
  ASSERT_TRUE(reader);
  std::string_view first = reader->next_block();
  ASSERT_FALSE(first.empty());
  std::optional<kept_span> kept = reader->keep(first.substr(0, 100));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->span().at(), 0);
  EXPECT_FALSE(reader->keep(std::string_view(original).substr(0, 100)));
  std::vector<std::string_view> blocks;
  for (std::string_view block = reader->next_block(); !block.empty(); block = reader->next_block()) {
    blocks.push_back(block);
    if (blocks.size() == 4) {
      EXPECT_EQ(kept->bytes(), std::string_view(original).substr(0, 100));
      kept.reset();
    }
  }
  EXPECT_GE(blocks.size(), 4u);
  EXPECT_EQ(reader->bytes_read(), static_cast<std::int64_t>(original.size()));
  kept = reader->keep(blocks.back().substr(0, 10));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->span().at(), static_cast<std::int64_t>(original.size() - blocks.back().size()));
  // Windows removes no file still open.
  kept.reset();
  reader.reset();
  fs::remove_all(folder);
}

// The digest that tells whether the listing is still what was read: the
// same however the bytes come in pieces, another when any byte differs,
// when bytes are swapped or when the length differs.
TEST(stream_digest, cut_anywhere_alike_changed_anywhere_not) {
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes += static_cast<char>((i * 37 + i / 7) & 0xff);
  auto digest_of = [](std::string_view text, std::size_t piece) {
    stream_digest d;
    for (std::size_t at = 0; at < text.size(); at += piece) d.add(text.data() + at, std::min(piece, text.size() - at));
    return d.value();
  };
  const std::uint64_t whole = digest_of(bytes, bytes.size());
  for (std::size_t piece : {1, 3, 7, 8, 31, 32, 33, 64, 255}) EXPECT_EQ(digest_of(bytes, piece), whole) << piece;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x80);
    EXPECT_NE(digest_of(changed, 64), whole) << at;
  }
  std::string swapped = bytes;
  std::swap_ranges(swapped.begin(), swapped.begin() + 32, swapped.begin() + 64);
  EXPECT_NE(digest_of(swapped, 64), whole);
  EXPECT_NE(digest_of(bytes + std::string(1, '\0'), 64), whole);
  EXPECT_NE(digest_of(bytes.substr(1), 64), digest_of(bytes.substr(0, bytes.size() - 1), 64));
}

}  // namespace
}  // namespace notalis
