// Member names beyond ASCII, written by the real pkunzip as the file
// system names them: on Linux the archive's bytes, on Windows the same
// names through the wide calls (a UTF-8-marked name as its UTF-8, any
// other as its CP437 reading), whatever the system's code pages.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"

using namespace testing_support;

namespace {

struct zip_member {
  std::string name;  // the bytes stored in the headers
  bool utf8;         // the name is marked as UTF-8 (general purpose bit 11)
  std::string data;
};

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// A ZIP of stored members whose names are exactly the bytes given, marked
// or not as UTF-8, as DOS and today's archivers wrote them (libarchive's
// writer chooses the marking itself).
std::string stored_zip(const std::vector<zip_member>& members) {
  std::string local, central;
  for (const zip_member& m : members) {
    std::uint32_t offset = static_cast<std::uint32_t>(local.size());
    unsigned flags = m.utf8 ? 0x0800 : 0;
    std::uint32_t crc = zip_crc32(m.data);
    std::string common;
    put16(common, flags);
    put16(common, 0);       // stored
    put16(common, 0);       // 00:00:00
    put16(common, 0x0021);  // 1980-01-01
    put32(common, crc);
    put32(common, static_cast<std::uint32_t>(m.data.size()));
    put32(common, static_cast<std::uint32_t>(m.data.size()));
    put16(common, static_cast<unsigned>(m.name.size()));
    put16(common, 0);  // no extra field
    put32(local, 0x04034b50);
    put16(local, 20);
    local += common + m.name + m.data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    central += common;
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += m.name;
  }
  std::string zip = local + central;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<unsigned>(members.size()));
  put16(zip, static_cast<unsigned>(members.size()));
  put32(zip, static_cast<std::uint32_t>(central.size()));
  put32(zip, static_cast<std::uint32_t>(local.size()));
  put16(zip, 0);
  return zip;
}

// The folder's names as the file system gives them: bytes on Linux, the
// UTF-8 of the wide names on Windows.
std::vector<std::string> utf8_names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct extraction {
  temp_folder dir;
  fs::path work() const { return dir.path() / "work"; }
  fs::path archive() const { return dir.path() / "A.ZIP"; }
  extraction() { fs::create_directory(work()); }
  outcome run() const { return run_program({PKUNZIP_BIN, "-o", archive().string(), "*.DIZ"}, {.cwd = work()}); }
};

TEST(member_names, beyond_ascii_the_names_the_linux_build_writes) {
  struct {
    const char* stored;
    bool utf8;
    const char* windows;  // the name Windows shows, in UTF-8
  } cases[] = {
      {"J\xc3\xbcrgen.DIZ", true, "J\xc3\xbcrgen.DIZ"},                         // Jürgen
      {"\xd0\xa9\xd0\xb8\xd1\x82.DIZ", true, "\xd0\xa9\xd0\xb8\xd1\x82.DIZ"},   // Щит
      {"\xe6\xbc\xa2\xe5\xad\x97.DIZ", true, "\xe6\xbc\xa2\xe5\xad\x97.DIZ"},   // 漢字
      {"\xf0\x9f\x8e\xae.DIZ", true, "\xf0\x9f\x8e\xae.DIZ"},                   // beyond the BMP
      {"\x99.DIZ", false, "\xc3\x96.DIZ"},                                      // CP437 Ö
      {"\x84\x94\x81\xe1.DIZ", false, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f.DIZ"},  // äöüß
      {"\xb0\xdb\xfe.DIZ", false, "\xe2\x96\x91\xe2\x96\x88\xe2\x96\xa0.DIZ"},  // ░█■
  };
  std::vector<zip_member> members;
  std::vector<std::string> written;
  for (const auto& c : cases) {
    members.push_back({c.stored, c.utf8, std::string("text of ") + c.windows + "\r\n"});
#ifdef _WIN32
    written.push_back(c.windows);
#else
    written.push_back(c.stored);
#endif
  }
  extraction x;
  write_file(x.archive(), stored_zip(members));
  outcome r = x.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> sorted = written;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(utf8_names_in(x.work()), sorted);
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::u8string name(written[i].begin(), written[i].end());
    EXPECT_EQ(read_file(x.work() / fs::path(name)), members[i].data) << written[i];
  }
}

// A name the rule refuses, and one that passes it but that no file system
// takes (longer than any name may be), are each said with their reason,
// alike on every platform, and the members beside them are written.
TEST(member_names, a_name_that_cannot_be_written_is_reported_with_its_reason) {
  std::string too_long = std::string(300, 'L') + ".DIZ";
  extraction x;
  write_file(x.archive(), stored_zip({{"A\x01"
                                       "B.DIZ",
                                       false, "control\r\n"},
                                      {too_long, false, "long\r\n"},
                                      {"FILE_ID.DIZ", false, "ok\r\n"}}));
  outcome r = x.run();
  EXPECT_EQ(utf8_names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_NE(r.err.find("B.DIZ: not written: a control byte in the name"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("LLLL.DIZ: cannot write: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
