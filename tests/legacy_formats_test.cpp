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

bool have(const char* program) { return host_has(program); }

outcome pkunzip_in(const fs::path& work, const fs::path& archive, const std::string& path) {
  return run_program({PKUNZIP_BIN, "-o", archive.string(), "*.TXT"}, {.cwd = work, .env = {{"PATH", path}}});
}

// Every TESTDAT member of every legacy archive, against the same member of
// the LZH archive, which libarchive itself reads; with 7-Zip too where it
// is installed.
TEST(legacy_formats, real_archives_member_for_member) {
  if (!fs::exists(legacy)) GTEST_SKIP() << "no real data at " << legacy;
  if (!have("unar") || !have("lsar") || !have("unzip")) GTEST_SKIP() << "needs unar, lsar and unzip (tools/deps)";
  temp_folder reference_dir;
  ASSERT_EQ(pkunzip_in(reference_dir.path(), legacy / "LH5.LZH", "/nonexistent").status, 0);
  const std::vector<std::string> members = {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"};
  ASSERT_EQ(names_in(reference_dir.path()), members);
  // Folders with one outside reader each, to run with one and not the
  // other.
  temp_folder tools;
  fs::create_directories(tools.path() / "unzip-only");
  fs::create_directories(tools.path() / "unar-only");
  fs::create_directories(tools.path() / "7zz-only");
  const bool seven_zip = have("7zz");
  if (seven_zip) fs::create_symlink("/usr/bin/7zz", tools.path() / "7zz-only" / "7zz");
  fs::create_symlink("/usr/bin/unzip", tools.path() / "unzip-only" / "unzip");
  for (const char* program : {"unar", "lsar"})
    fs::create_symlink(fs::path("/usr/bin") / program, tools.path() / "unar-only" / program);
  const std::string all = "/usr/bin:/bin";
  const std::string unzip_only = (tools.path() / "unzip-only").string();
  const std::string unar_only = (tools.path() / "unar-only").string();
  const std::string seven_only = seven_zip ? (tools.path() / "7zz-only").string() : "";
  struct {
    const char* archive;
    std::string path;
    int status;
    std::size_t members;  // how many of the three come out
  } cases[] = {
      {"ARJ020B.ARJ", all, 0, 3},
      {"ARJ020B.ARJ", unar_only, 0, 3},
      {"ARJ020B.ARJ", unzip_only, 2, 0},
      {"ARJ020B.ARJ", "/nonexistent", 2, 0},
      {"RAR250.RAR", all, 0, 3},
      {"RAR250.RAR", unar_only, 0, 3},
      {"RAR250.RAR", unzip_only, 2, 0},
      {"LH5.LZH", all, 0, 3},
      {"LH5.LZH", "/nonexistent", 0, 3},
      {"HWSHRINK.ZIP", all, 0, 3},
      {"HWSHRINK.ZIP", unzip_only, 0, 3},
      {"HWSHRINK.ZIP", unar_only, 0, 2},  // unar fails on one shrunk member
      {"HWSHRINK.ZIP", "/nonexistent", 3, 0},
      {"HWIMPODE.ZIP", all, 0, 3},
      {"HWIMPODE.ZIP", unzip_only, 0, 3},
      {"HWIMPODE.ZIP", unar_only, 0, 3},
      {"HWIMPODE.ZIP", "/nonexistent", 3, 0},
      // Debian's 7-Zip reads ARJ, shrink and implode; no RAR, no reduce.
      {"ARJ020B.ARJ", seven_only, 0, 3},
      {"HWSHRINK.ZIP", seven_only, 0, 3},
      {"HWIMPODE.ZIP", seven_only, 0, 3},
      {"HWREDUCE.ZIP", seven_only, 0, 1},
      {"RAR250.RAR", seven_only, 2, 0},
  };
  for (const auto& c : cases) {
    if (c.path.empty()) continue;  // no 7-Zip here
    temp_folder work;
    outcome r = pkunzip_in(work.path(), legacy / c.archive, c.path);
    std::string label = std::string(c.archive) + " with PATH " + c.path;
    EXPECT_EQ(r.status, c.status) << label << r.err;
    std::vector<std::string> written = names_in(work.path());
    EXPECT_EQ(written.size(), c.members) << label;
    for (const std::string& member : written)
      EXPECT_EQ(read_file(work.path() / member), read_file(reference_dir.path() / member)) << label << member;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 8) << label;
    if (c.members == 0 && std::string(c.archive).ends_with(".ARJ")) {
      EXPECT_NE(r.err.find("Debian package unar"), std::string::npos) << r.err;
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
