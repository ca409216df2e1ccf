#include "pkunzip/signatures.h"

#include <string>

#include <gtest/gtest.h>

namespace pkunzip {
namespace {

TEST(signatures, archives_and_other_files) {
  struct {
    std::string head;
    bool archive;
  } cases[] = {
      {std::string("PK\x03\x04\x14\x00", 6), true},
      {std::string("PK\x05\x06\x00\x00", 6), true},
      {"\x60\xea\x29\x00", true},             // ARJ
      {"\x1a\x08GAME.EXE", true},             // ARC, method 8
      {std::string("\x1a\x00", 2), false},    // ARC's end alone: nothing in it
      {"\x24\x9e-lh5-\x10\x00", true},        // LZH
      {"\x24\x9e-lhx", false},
      {"Rar!\x1a\x07\x00", true},
      {"ZOO 2.10 Archive.\x1a", true},
      {std::string("\x55\x44\x22\x00\x00\x00\x00**ACE**", 14), true},
      {"BZh91AY&SY", true},
      {"The Crossroads BBS\r\n", false},      // a text file listed beside the archives
      {"", false},
      {"\x1a", false},                        // a lone DOS end mark
      {"HA", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_archive_signature(c.head), c.archive) << testing::PrintToString(c.head);
}

}  // namespace
}  // namespace pkunzip
