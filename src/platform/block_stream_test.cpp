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
// views into the original's blocks and as copies: the original's own
// bytes count as agreeing only where the new file has come to.
TEST(block_writer, views_into_the_original_agree_only_in_place) {
  fs::path folder = fs::temp_directory_path() / ("notalis-blocks-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string original = "0123456789abcdefghijABCDEFGHIJ";
  std::ofstream(folder / "original", std::ios::binary) << original;
  struct piece {
    std::size_t from, size;
    bool as_copy;
  };
  struct {
    const char* name;
    std::vector<piece> pieces;
    bool same;
  } cases[] = {
      {"views_in_order", {{0, 10, false}, {10, 20, false}}, true},
      {"copies_between_views", {{0, 10, false}, {10, 10, true}, {20, 10, false}}, true},
      {"a_view_repeated_after_a_copy", {{0, 10, false}, {10, 10, true}, {10, 10, false}}, false},
      {"a_view_out_of_place", {{0, 10, false}, {0, 10, false}, {20, 10, false}}, false},
      {"short", {{0, 10, false}}, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<block_reader> reader = block_reader::open((folder / "original").string(), false);
    ASSERT_TRUE(reader);
    std::string_view block = reader->next_block();
    ASSERT_EQ(block, original);
    std::string path = (folder / "new").string();
    block_writer writer(create_new_file(path), path);
    writer.write_only_differences_from(*reader);
    std::string expected;
    for (const piece& p : c.pieces) {
      std::string_view view = block.substr(p.from, p.size);
      std::string copy(view);
      ASSERT_TRUE(writer.write(p.as_copy ? std::string_view(copy) : view)) << c.name;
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
