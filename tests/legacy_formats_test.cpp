// The old board formats: ARJ, ARC, LZH and RAR 2.x read through the
// outside readers where libarchive cannot, byte for byte, and what
// happens where those readers are missing.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

const fs::path legacy = fs::path(REALDATA_DIR) / "legacy";

bool have(const char* program) { return fs::exists(fs::path("/usr/bin") / program); }

outcome pkunzip_in(const fs::path& work, const fs::path& archive, const std::string& path) {
  return run_program({PKUNZIP_BIN, "-o", archive.string(), "*.TXT"}, {.cwd = work, .env = {{"PATH", path}}});
}

// Every TESTDAT member of every legacy archive, against the same member of
// the LZH archive, which libarchive itself reads.
TEST(legacy_formats, real_archives_member_for_member) {
  if (!fs::exists(legacy)) GTEST_SKIP() << "no real data at " << legacy;
  if (!have("unar") || !have("lsar") || !have("unzip")) GTEST_SKIP() << "needs unar, lsar and unzip (tools/deps)";
  temp_folder reference_dir;
  ASSERT_EQ(pkunzip_in(reference_dir.path(), legacy / "LH5.LZH", "/nonexistent").status, 0);
  const std::vector<std::string> members = {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"};
  ASSERT_EQ(names_in(reference_dir.path()), members);
  struct {
    const char* archive;
    int status_without;  // exit status with no outside reader on PATH
  } cases[] = {
      {"ARJ020B.ARJ", 2}, {"RAR250.RAR", 2}, {"LH5.LZH", 0}, {"HWSHRINK.ZIP", 3}, {"HWIMPODE.ZIP", 3},
  };
  for (const auto& c : cases) {
    temp_folder with, without;
    outcome read = pkunzip_in(with.path(), legacy / c.archive, "/usr/bin:/bin");
    EXPECT_EQ(read.status, 0) << c.archive << read.err;
    EXPECT_EQ(names_in(with.path()), members) << c.archive;
    for (const std::string& member : members)
      EXPECT_EQ(read_file(with.path() / member), read_file(reference_dir.path() / member)) << c.archive << member;
    outcome unread = pkunzip_in(without.path(), legacy / c.archive, "/nonexistent");
    EXPECT_EQ(unread.status, c.status_without) << c.archive << unread.err;
    if (c.status_without != 0) {
      EXPECT_TRUE(names_in(without.path()).empty()) << c.archive;
      EXPECT_LE(std::count(unread.err.begin(), unread.err.end(), '\n'), 8) << c.archive;
    }
    if (std::string(c.archive).ends_with(".ARJ")) {
      EXPECT_NE(unread.err.find("Debian package unar"), std::string::npos) << unread.err;
    }
  }
  // Reduce is read by no Debian program: of HWREDUCE.ZIP only the member
  // stored as it is comes out.
  temp_folder reduced;
  outcome partly = pkunzip_in(reduced.path(), legacy / "HWREDUCE.ZIP", "/usr/bin:/bin");
  EXPECT_EQ(names_in(reduced.path()), std::vector<std::string>{"TESTDAT2.TXT"}) << partly.err;
  EXPECT_EQ(read_file(reduced.path() / "TESTDAT2.TXT"), read_file(reference_dir.path() / "TESTDAT2.TXT"));
}

// Uploads made with the Debian writers of the old formats get their
// entries rewritten like a ZIP's.
TEST(legacy_formats, old_format_uploads_through_the_whole_job) {
  if (!have("arj") || !have("arc") || !have("jlha") || !have("unar"))
    GTEST_SKIP() << "needs arj, arc, jlha-utils and unar (tools/deps)";
  board b;
  struct {
    const char* name;
    std::vector<std::string> command;
  } writers[] = {
      {"GAME.ARJ", {"/usr/bin/arj", "a", "GAME.ARJ", "FILE_ID.DIZ"}},
      {"GAME.ARC", {"/usr/bin/arc", "a", "GAME.ARC", "FILE_ID.DIZ"}},
      {"GAME.LZH", {"/usr/bin/jlha", "a", "GAME.LZH", "FILE_ID.DIZ"}},
  };
  std::string listing, expected;
  for (const auto& w : writers) {
    temp_folder made;
    write_file(made.path() / "FILE_ID.DIZ", std::string("Packed as ") + w.name + "\r\nsecond line\r\n");
    ASSERT_EQ(run_program(w.command, {.cwd = made.path()}).status, 0) << w.name;
    fs::copy_file(made.path() / w.name, b.uploads() / w.name);
    listing += entry(w.name, "Old text") + continuation("Uploaded by: Sysop");
    expected += entry(w.name, std::string("Packed as ") + w.name) + continuation("second line") +
                continuation("Uploaded by: Sysop");
  }
  b.set_listing(listing);
  outcome r = b.run_notalis({.args = std::vector<std::string>{"--summary", b.config().string()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(b.listing_bytes(), expected);
  EXPECT_NE(r.out.find(" 3 rewritten"), std::string::npos) << r.out;
}

}  // namespace
