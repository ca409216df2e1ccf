#include "pkunzip/external.h"

#include <gtest/gtest.h>

#include "support/board.h"

namespace pkunzip {
namespace {

using namespace testing_support;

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

// Numbers a hostile listing may hold: an index that is no whole int64
// names no member; a size or mode past them makes no plain file.
TEST(external, lsar_numbers_out_of_range) {
  struct {
    const char* fields;
    bool listed;
    bool plain;
  } cases[] = {
      {R"("XADIndex": 0, "XADFileSize": 5)", true, true},
      {R"("XADIndex": 9223372036854775808, "XADFileSize": 5)", false, false},
      {R"("XADIndex": -1, "XADFileSize": 5)", false, false},
      {R"("XADIndex": 1.5, "XADFileSize": 5)", false, false},
      {R"("XADIndex": 1e30, "XADFileSize": 5)", false, false},
      {R"("XADIndex": 0, "XADFileSize": 9223372036854775808)", true, false},
      {R"("XADIndex": 0, "XADFileSize": -5)", true, false},
      {R"("XADIndex": 0, "XADFileSize": 1e999)", true, false},
      {R"("XADIndex": 0, "XADFileSize": 5, "XADPosixPermissions": 33188)", true, true},   // 0100644
      {R"("XADIndex": 0, "XADFileSize": 5, "XADPosixPermissions": 420)", true, true},     // 0644, no type
      {R"("XADIndex": 0, "XADFileSize": 5, "XADPosixPermissions": 41471)", true, false},  // 0120777, a link
      {R"("XADIndex": 0, "XADFileSize": 5, "XADPosixPermissions": 1e20)", true, false},
      {R"("XADIndex": 0, "XADFileSize": 5, "XADPosixPermissions": 4294967296)", true, false},
      {R"("XADIndex": 0, "XADFileSize": 5, "XADPosixPermissions": -1)", true, false},
  };
  for (const auto& c : cases) {
    std::string listing = std::string(R"({"lsarContents": [{"XADFileName": "A.DIZ", )") + c.fields + "}]}";
    std::optional<std::vector<listed_member>> members = parse_lsar_listing(listing);
    ASSERT_TRUE(members) << c.fields;
    ASSERT_EQ(members->size(), c.listed ? 1u : 0u) << c.fields;
    if (c.listed) {
      EXPECT_EQ(members->front().plain_file, c.plain) << c.fields;
    }
  }
  // lsar's test of a member: whole only as it says so.
  for (const char* result : {"ok", "no_checksum", "wrong_checksum", "wrong_size", "not_tested"}) {
    std::string listing =
        std::string(R"({"lsarContents": [{"XADFileName": "A", "XADIndex": 0, "lsarTestResult": ")") + result + "\"}]}";
    EXPECT_EQ(parse_lsar_listing(listing)->front().tested_whole,
              std::string(result) == "ok" || std::string(result) == "no_checksum")
        << result;
  }
}

// The CRC-32 lsar lists of a RAR 1.5 to 4 member, which makes lsar's
// test of it needless: only of a whole member, in a known version.
TEST(external, lsar_rar_checksums) {
  struct {
    const char* fields;
    std::optional<std::uint32_t> crc;
  } cases[] = {
      {R"("RARCRC32": 3340396817, "RARFlags": 32768, "RARCompressionVersion": 20)", 3340396817u},
      {R"("RARCRC32": 0, "RARFlags": 0, "RARCompressionVersion": 29)", 0u},
      {R"("RARCRC32": 3340396817, "RARFlags": 32770, "RARCompressionVersion": 20)", std::nullopt},  // split after
      {R"("RARCRC32": 3340396817, "RARFlags": 32769, "RARCompressionVersion": 20)", std::nullopt},  // split before
      {R"("RARCRC32": 3340396817, "RARCompressionVersion": 20)", std::nullopt},
      {R"("RARCRC32": 3340396817, "RARFlags": 0, "RARCompressionVersion": 13)", std::nullopt},
      {R"("RARCRC32": 3340396817, "RARFlags": 0)", std::nullopt},
      {R"("RARCRC32": 4294967296, "RARFlags": 0, "RARCompressionVersion": 20)", std::nullopt},
      {R"("RARCRC32": -1, "RARFlags": 0, "RARCompressionVersion": 20)", std::nullopt},
      {R"("RARCRC32": 1.5, "RARFlags": 0, "RARCompressionVersion": 20)", std::nullopt},
      {R"("RARFlags": 0, "RARCompressionVersion": 20)", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string listing =
        std::string(R"({"lsarContents": [{"XADFileName": "A.DIZ", "XADIndex": 0, "XADFileSize": 5, )") + c.fields +
        "}]}";
    std::optional<std::vector<listed_member>> members = parse_lsar_listing(listing);
    ASSERT_TRUE(members && members->size() == 1) << c.fields;
    EXPECT_EQ(members->front().crc32, c.crc) << c.fields;
  }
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
  } expected[] = {{"D", 0, false},
                  {"A.DIZ", 2009, true},
                  {"L.DIZ", 5, false},
                  {"SECRET.DIZ", 5, false},
                  {"DOCS", 0, false},
                  {"HUGE.DIZ", -1, false},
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

// 7-Zip's attribute strings: Windows letters, the bits it names no letter
// for in hex, and a Unix mode whose first letter is the type ("0" for a
// mode without type bits, as ZIPs made on Unix hosts may hold).
TEST(external, seven_zip_attributes) {
  struct {
    const char* attributes;
    bool plain;
  } cases[] = {
      {"", true},
      {"A", true},
      {"A -rw-r--r--", true},
      {" -rw-r--r--", true},
      {"V 01800000 0rw-------", true},
      {"RA", true},
      {"D drwxr-xr-x", false},
      {"RD", false},
      {"HD", false},
      {"A lrwxrwxrwx", false},
      {" prw-r--r--", false},
      {"A crw-r--r--", false},
      {" drwx------", false},
  };
  for (const auto& c : cases) {
    std::string listing =
        std::string("--\nPath = t\n\n----------\nPath = A.DIZ\nSize = 5\nAttributes = ") + c.attributes + "\n";
    std::optional<std::vector<listed_member>> members = parse_7z_listing(listing);
    ASSERT_TRUE(members && members->size() == 1) << c.attributes;
    EXPECT_EQ(members->front().plain_file, c.plain) << c.attributes;
  }
}

// arc's listings as arc 5.21 prints them (of archives made to hold these
// names): names in 12 columns, sizes past 8, and the members whose name,
// asked of arc, would be taken as a pattern, a folder or another
// member's name.
TEST(external, arc_listings) {
  const std::string listing =
      "Name          Length    Date     \n============  ========  =========\n"
      "FILE_ID.DIZ          6  25 Dec 25\n"
      "TWELVECHARSX         2  25 Dec 25\n"
      "..\\X.DIZ             4  25 Dec 25\n"
      "*.DIZ                4  25 Dec 25\n"
      "A                    1  25 Dec 25\n"
      "A.                   4  25 Dec 25\n"
      "                     6  25 Dec 25\n"
      "\x8e\x01.DIZ               3  25 Dec 25\n"
      "BIG.DIZ       123456789  25 Dec 25\n"
      "NEG.DIZ       4294967291  25 Dec 25\n"
      "TRAIL.DIZ            5  25 Dec 25\n"
      "TRAIL.DIZ            6  25 Dec 25\n"
      "x.diz                5  25 Dec 25\n"
      "X.DIZ                5  25 Dec 25\n"
      "C:D.DIZ              5   0 ??? 80\n"
      "        ====  ========\nTotal     15  4418424136\n";
  std::optional<std::vector<listed_member>> members = parse_arc_listing(listing);
  ASSERT_TRUE(members);
  struct {
    const char* name;
    std::int64_t size;
    bool alone;
  } expected[] = {
      {"FILE_ID.DIZ", 6, true},
      {"TWELVECHARSX", 2, true},
      {"..\\X.DIZ", 4, false},  // arc drops the folder
      {"*.DIZ", 4, false},
      {"A", 1, false},
      {"A.", 4, false},  // "A" is "A." to arc
      {"", 6, false},
      {"\x8e\x01.DIZ", 3, true},
      {"BIG.DIZ", 123456789, true},
      {"NEG.DIZ", 4294967291, true},
      {"TRAIL.DIZ", 5, false},
      {"TRAIL.DIZ", 6, false},  // a blank after one
      {"x.diz", 5, false},
      {"X.DIZ", 5, false},
      {"C:D.DIZ", 5, false},
  };
  ASSERT_EQ(members->size(), std::size(expected));
  for (std::size_t i = 0; i < members->size(); ++i) {
    EXPECT_EQ((*members)[i].name, expected[i].name) << i;
    EXPECT_EQ((*members)[i].size, expected[i].size) << i;
    EXPECT_TRUE((*members)[i].plain_file) << i;
    EXPECT_EQ((*members)[i].named_alone, expected[i].alone) << i;
    EXPECT_EQ((*members)[i].index, static_cast<std::int64_t>(i));
  }
  const std::string empty =
      "Name          Length    Date     \n============  ========  =========\n        ====  ========\nTotal      0      "
      "   0\n";
  ASSERT_TRUE(parse_arc_listing(empty));
  EXPECT_TRUE(parse_arc_listing(empty)->empty());
  const std::string head = "Name          Length    Date     \n============  ========  =========\n";
  const std::string one = "FILE_ID.DIZ          6  25 Dec 25\n";
  const std::string tail = "        ====  ========\nTotal      1         6\n";
  struct {
    const char* why;
    std::string text;
  } bad[] = {
      {"nothing", ""},
      {"a name holding a line's end",
       head + "NL\nX.DIZ             7  25 Dec 25\n" + one + "        ====  ========\nTotal      2        13\n"},
      {"arc's complaint among the members", head +
                                                "M1.DIZ               1  25 Dec 25\n"
                                                "An entry in m1.ARC has a bad header.\nhdrver: 0\n  4 bytes skipped.\n"
                                                "        ====  ========\nTotal      1         1\n"},
      {"cut short where arc stopped", head + one},
      {"a member fewer than counted", head + "        ====  ========\nTotal      1         6\n"},
      {"sizes that do not sum to the total", head + one + "        ====  ========\nTotal      1         7\n"},
      {"no end of line at the end", head + one + tail.substr(0, tail.size() - 1)},
      {"something after the total", head + one + tail + "more\n"},
      {"a size that is no number", head + "FILE_ID.DIZ         6x  25 Dec 25\n" + tail},
      {"a size past 18 digits", head + "FILE_ID.DIZ   1234567890123456789  25 Dec 25\n" + tail},
      {"sizes that sum past any integer",
       head + "A.DIZ         999999999999999999  25 Dec 25\n" + "B.DIZ         999999999999999999  25 Dec 25\n" +
           "C.DIZ         999999999999999999  25 Dec 25\n" + "D.DIZ         999999999999999999  25 Dec 25\n" +
           "E.DIZ         999999999999999999  25 Dec 25\n" + "F.DIZ         999999999999999999  25 Dec 25\n" +
           "G.DIZ         999999999999999999  25 Dec 25\n" + "H.DIZ         999999999999999999  25 Dec 25\n" +
           "I.DIZ         999999999999999999  25 Dec 25\n" + "J.DIZ         999999999999999999  25 Dec 25\n" +
           "        ====  ========\nTotal     10  9999999999999999990\n"},
      {"no date", head + "FILE_ID.DIZ          6\n" + tail},
      {"a name past its 12 columns", head + "FILE_ID.DIZ.X        6  25 Dec 25\n" + tail},
      {"another heading",
       "Name          Length    Stowage    SF   Size now  Date       Time    CRC\n" + head.substr(34) + one + tail},
      {"lines ending in CR LF",
       "Name          Length    Date     \r\n============  ========  =========\r\n" + one + tail},
  };
  for (const auto& b : bad) EXPECT_FALSE(parse_arc_listing(b.text)) << b.why;
  EXPECT_TRUE(parse_arc_listing(head + one + tail));
}

// ARC archives that arc makes, as pkunzip reads their headers and as
// arc lists them: the same members, sizes and names, and the same taken
// as naming one member alone. One of a form pkunzip leaves to arc (cut
// after a member, so that no end mark ends it) gives nothing.
TEST(external, arc_headers_as_arc_lists_them) {
  if (!host_has("arc")) GTEST_SKIP() << "needs arc (Debian package arc, tools/deps)";
  temp_folder top;
  std::string data;
  for (std::uint32_t x = 1; data.size() < 5000; x = x * 1103515245 + 12345) data += static_cast<char>(x >> 16);
  write_file(top.path() / "FILE_ID.DIZ", "The description\r\nsecond line\r\n");
  write_file(top.path() / "DATA.BIN", data);
  write_file(top.path() / "TEXT", std::string(3000, 'a'));
  write_file(top.path() / "E", "");
  struct {
    const char* why;
    std::vector<std::string> command;
  } cases[] = {
      {"packed as arc chooses", {"/usr/bin/arc", "a", "A.ARC", "FILE_ID.DIZ", "DATA.BIN", "TEXT", "E"}},
      {"stored", {"/usr/bin/arc", "as", "S.ARC", "FILE_ID.DIZ", "DATA.BIN"}},
      {"one member", {"/usr/bin/arc", "a", "O.ARC", "FILE_ID.DIZ"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run_program(c.command, {.cwd = top.path()}).status, 0) << c.why;
    const fs::path archive = top.path() / c.command[2];
    outcome listing = run_program({"/usr/bin/arc", "l", archive.string()}, {.cwd = top.path()});
    std::optional<std::vector<listed_member>> listed = parse_arc_listing(listing.out);
    std::optional<std::vector<listed_member>> read = arc_members(archive.string());
    ASSERT_TRUE(listed) << c.why << listing.out;
    ASSERT_TRUE(read) << c.why;
    ASSERT_EQ(read->size(), listed->size()) << c.why;
    for (std::size_t i = 0; i < read->size(); ++i) {
      EXPECT_EQ((*read)[i].name, (*listed)[i].name) << c.why;
      EXPECT_EQ((*read)[i].index, (*listed)[i].index) << c.why;
      EXPECT_EQ((*read)[i].size, (*listed)[i].size) << c.why;
      EXPECT_EQ((*read)[i].named_alone, (*listed)[i].named_alone) << c.why;
    }
  }
  std::string whole = read_file(top.path() / "A.ARC");
  write_file(top.path() / "CUT.ARC", whole.substr(0, whole.size() - 2));
  EXPECT_FALSE(arc_members((top.path() / "CUT.ARC").string()));
}

// The name a reader knows the archive by: its extension kept, where it
// is a plain one, so that a reader that tells a format by it still can.
TEST(external, alias_names) {
  struct {
    const char* archive;
    const char* alias;
  } cases[] = {
      {"UPLOAD.ZIP", "archive.zip"},
      {"/srv/files/Old.Arj", "archive.arj"},
      {"C:\\FILES\\GAME.LZH", "archive.lzh"},
      {"noext", "archive"},
      {"trailing.", "archive"},
      {"a.tar.gz", "archive.gz"},
      {"x.-rf", "archive"},
      {"x.*", "archive"},
      {"x.verylongext", "archive"},
      {"dir.d/noext", "archive"},
  };
  for (const auto& c : cases) EXPECT_EQ(alias_name(c.archive), c.alias) << c.archive;
}

}  // namespace
}  // namespace pkunzip
