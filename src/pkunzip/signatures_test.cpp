/*
 * Runs tables of first bytes through the two signature functions, one asking whether a file begins
 * as an archive, the other which compression a stream uses. Several accepted heads have a near
 * twin that differs in a byte or two and must be turned down, which pins the limits of each check.
 * Rows whose bytes hold a NUL that matters give their length, since a plain literal would end
 * there.
 */
#include "pkunzip/signatures.h"

#include <string>

#include <gtest/gtest.h>

namespace pkunzip {
namespace {

// The lone "HA" fails because that format needs four bytes, and "-lhx" because no closing "-"
// follows at offset 6.
TEST(signatures, archives_and_other_files) {
  struct {
    std::string head;
    bool archive;
  } cases[] = {
      {std::string("PK\x03\x04\x14\x00", 6), true},
      {std::string("PK\x05\x06\x00\x00", 6), true},
      {"\x60\xea\x29\x00", true},           // ARJ
      {"\x1a\x08GAME.EXE", true},           // ARC, method 8
      {std::string("\x1a\x00", 2), false},  // ARC's end alone: nothing in it
      {"\x24\x9e-lh5-\x10\x00", true},      // LZH
      {"\x24\x9e-lhx", false},
      {"Rar!\x1a\x07\x00", true},
      {"ZOO 2.10 Archive.\x1a", true},
      {std::string("\x55\x44\x22\x00\x00\x00\x00**ACE**", 14), true},
      {"BZh91AY&SY", true},
      {"The Crossroads BBS\r\n", false},  // a text file listed beside the archives
      {"", false},
      {"\x1a", false},  // a lone DOS end mark
      {"HA", false},
  };
  // The rows have no labels, so a failure prints the bytes themselves.
  for (const auto& c : cases) EXPECT_EQ(has_archive_signature(c.head), c.archive) << testing::PrintToString(c.head);
}

// For lz4, 0x64 has version bits 01 and passes, while 0xa4 has 10 and does not. For lzma, 0x800000
// is a power of two and passes with any valid properties byte; 0x500000 is not, so it needs 0x5d
// or 0x5e and an unknown size. 0xe1 is 225, one over the highest properties byte, 224.
TEST(signatures, compressions_as_libarchive_tells_them) {
  const std::string unknown_size(8, '\xff');
  struct {
    std::string head;
    compression kind;
  } cases[] = {
      {std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8), compression::gzip},
      {std::string("\x1f\x8b\x08\xe0", 4), compression::none},  // reserved flags
      {"BZh91AY&SY", compression::bzip2},
      {"BZh0"
       "1AY&SY",
       compression::none},
      {std::string("\xfd"
                   "7zXZ\0",
                   6),
       compression::xz},
      {std::string("LZIP\x01\x0c", 6), compression::lzip},
      {std::string("LZIP\x02\x0c", 6), compression::none},
      {"\x28\xb5\x2f\xfd", compression::zstd},
      {"\x5a\x2a\x4d\x18", compression::zstd},                 // a skippable frame
      {std::string("\x02\x21\x4c\x18", 4), compression::lz4},  // legacy
      {std::string("\x04\x22\x4d\x18\x64\x40\xa7", 7), compression::lz4},
      {std::string("\x04\x22\x4d\x18\xa4\x40\xa7", 7), compression::none},  // version 2
      {"\x1f\x9d\x90", compression::compress},
      {"\x1f\x9d\xb0", compression::none},
      {std::string("\x5d\x00\x00\x80\x00", 5) + unknown_size, compression::lzma},
      {std::string("\x5a\x00\x00\x01\x00", 5) + std::string(8, '\0'), compression::lzma},  // lc=0, size known
      {std::string("\x5d\x00\x00\x50\x00", 5) + unknown_size, compression::lzma},          // 5 MiB, lowered by XZ Utils
      {std::string("\x5a\x00\x00\x50\x00", 5) + std::string(8, '\0'), compression::none},
      {std::string("\xe1\x00\x00\x80\x00", 5) + unknown_size, compression::none},
      {std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x00\x00", 14), compression::none},
      {"", compression::none},
  };
  for (const auto& c : cases) EXPECT_EQ(compression_of(c.head), c.kind) << testing::PrintToString(c.head);
}

}  // namespace
}  // namespace pkunzip
