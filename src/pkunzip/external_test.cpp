#include "pkunzip/external.h"

#include <gtest/gtest.h>

namespace pkunzip {
namespace {

TEST(external, lsar_listings) {
  const char* listing = R"({
    "lsarFormatVersion": 2,
    "lsarContents": [
      {"XADFileName": "TESTDAT1.TXT", "XADIndex": 0, "XADFileSize": 2009,
       "XADSolidObject": [{"Parts": [{"CRC32": 1, "Offset": 64}], "Version": 20}]},
      {"XADFileName": "DOCS", "XADIndex": 1, "XADIsDirectory": 1},
      {"XADFileName": "LINK.DIZ", "XADIndex": 2, "XADFileSize": 5, "XADIsLink": true},
      {"XADFileName": "SECRET.DIZ", "XADIndex": 3, "XADFileSize": 5, "XADIsEncrypted": 1},
      {"XADFileName": "\u00c4\"quoted\".DIZ", "XADIndex": 4, "XADFileSize": 7}
    ]
  })";
  std::optional<std::vector<listed_member>> members = parse_lsar_listing(listing);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 5u);
  EXPECT_EQ((*members)[0].name, "TESTDAT1.TXT");
  EXPECT_EQ((*members)[0].size, 2009);
  EXPECT_TRUE((*members)[0].plain_file);
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_FALSE((*members)[i].plain_file) << i;
  EXPECT_EQ((*members)[4].name, "\xc3\x84\"quoted\".DIZ");
  EXPECT_EQ((*members)[4].index, 4);
  for (const char* bad : {"", "[]", "{\"lsarContents\": 3}", "{\"lsarContents\": [", "{} trailing", "\"x\""})
    EXPECT_FALSE(parse_lsar_listing(bad)) << bad;
  std::string deep(1000, '[');
  EXPECT_FALSE(parse_lsar_listing("{\"lsarContents\": " + deep));
}

}  // namespace
}  // namespace pkunzip
