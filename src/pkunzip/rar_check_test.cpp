/*
 * Checks the CRC-32 arithmetic and the search for a member's RAR header on bytes built in memory.
 * The header builder computes the header's own CRC with the same crc32_update that the search
 * uses, so an error there could cancel out; the first test therefore pins that function to a known
 * value. The second runs a table of byte strings through the search.
 */
#include "pkunzip/rar_check.h"

#include <gtest/gtest.h>

#include <string>

namespace pkunzip {
namespace {

void put(std::string& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A RAR 1.5 to 4 file header for `name` declaring `crc`, its own CRC
// right unless `broken`.
std::string file_header(const std::string& name, std::uint32_t crc, unsigned flags = 0x8000, bool broken = false) {
  std::string rest;
  put(rest, 0x74, 1);
  put(rest, flags, 2);
  // The size covers the two CRC bytes put in front last, the 30 fixed bytes here and the name.
  put(rest, static_cast<std::uint32_t>(32 + name.size()), 2);
  put(rest, 5, 4);
  put(rest, 5, 4);
  put(rest, 0, 1);
  put(rest, crc, 4);
  put(rest, 0, 4);
  put(rest, 20, 1);
  put(rest, 0x30, 1);
  put(rest, static_cast<std::uint32_t>(name.size()), 2);
  put(rest, 0x20, 4);
  rest += name;
  std::string header;
  put(header, (crc32_update(0, rest.data(), rest.size()) & 0xffff) ^ (broken ? 1 : 0), 2);
  return header + rest;
}

TEST(rar_check, crc32_is_the_zip_one) {
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xcbf43926u);
  std::uint32_t in_parts = crc32_update(crc32_update(0, "1234", 4), "56789", 5);
  EXPECT_EQ(in_parts, 0xcbf43926u);
}

// The 300 bytes of 0x74 look like the block type at offset after offset, but the size read there
// is 0x7474, or 29812, past the end, so the search steps on. Thirty bytes are under the 32 its
// loop needs.
TEST(rar_check, finds_the_members_header) {
  const std::string marker("Rar!\x1a\x07\x00", 7);
  const std::string header = file_header("DOCS\\FILE_ID.DIZ", 0x12345678);
  struct {
    const char* name;
    std::string blocks;
    std::string member;
    std::optional<std::uint32_t> crc;
  } cases[] = {
      {"after_the_marker", marker + header + "data!", "DOCS/FILE_ID.DIZ", 0x12345678},
      {"after_the_previous_members_data", std::string(300, '\x74') + header, "DOCS/FILE_ID.DIZ", 0x12345678},
      {"another_members_header_first", file_header("OTHER.TXT", 1) + "xxxxx" + header, "DOCS/FILE_ID.DIZ", 0x12345678},
      {"its_own_crc_broken", marker + file_header("A.DIZ", 7, 0x8000, true), "A.DIZ", std::nullopt},
      {"split_across_volumes", marker + file_header("A.DIZ", 7, 0x8002), "A.DIZ", std::nullopt},
      {"cut_short", (marker + header).substr(0, 30), "DOCS/FILE_ID.DIZ", std::nullopt},
      {"no_header", std::string(100, '\0'), "A.DIZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rar_declared_crc(c.blocks, c.member), c.crc) << c.name;
}

}  // namespace
}  // namespace pkunzip
