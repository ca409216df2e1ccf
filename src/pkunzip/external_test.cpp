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

TEST(external, seven_zip_listings) {
  // As 7-Zip prints them, the archive's own block first.
  const std::string listing =
      "\r\n7-Zip (z) 26.02 (x64)\r\n\r\nListing archive: t.7z\r\n\r\n--\r\nPath = t.7z\r\nType = 7z\r\n\r\n"
      "----------\r\n"
      "Path = D\r\nSize = 0\r\nAttributes = D drwxr-xr-x\r\nEncrypted = -\r\n\r\n"
      "Path = A.DIZ\r\nSize = 2009\r\nAttributes = A -rw-r--r--\r\nEncrypted = -\r\n\r\n"
      "Path = L.DIZ\r\nSize = 5\r\nAttributes = A lrwxrwxrwx\r\n\r\n"
      "Path = SECRET.DIZ\r\nFolder = -\r\nSize = 5\r\nEncrypted = +\r\n\r\n"
      "Path = DOCS\r\nFolder = +\r\nSize = 0\r\n\r\n"
      "Path = HUGE.DIZ\r\nSize = 99999999999999999999\r\n\r\n"
      "Path = Name = with \xc3\x84.DIZ\r\nSize = 7";
  std::optional<std::vector<listed_member>> members = parse_7z_listing(listing);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 7u);
  struct {
    const char* name;
    std::int64_t size;
    bool plain;
  } expected[] = {{"D", 0, false},         {"A.DIZ", 2009, true},  {"L.DIZ", 5, false},
                  {"SECRET.DIZ", 5, false}, {"DOCS", 0, false},     {"HUGE.DIZ", -1, false},
                  {"Name = with \xc3\x84.DIZ", 7, true}};
  for (std::size_t i = 0; i < members->size(); ++i) {
    EXPECT_EQ((*members)[i].name, expected[i].name) << i;
    EXPECT_EQ((*members)[i].size, expected[i].size) << i;
    EXPECT_EQ((*members)[i].plain_file, expected[i].plain) << i;
    EXPECT_EQ((*members)[i].index, static_cast<std::int64_t>(i));
  }
  for (const char* bad : {"", "Path = A.DIZ\nSize = 1\n", "no listing at all"})
    EXPECT_FALSE(parse_7z_listing(bad)) << bad;
}

}  // namespace
}  // namespace pkunzip
