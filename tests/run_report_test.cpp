// What a run tells its operator: the changes it made, what is missing,
// a diff to trust it by, totals, progress on a terminal, quiet nights
// that are quiet, and no byte that a terminal would take for a control.
#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

constexpr std::int64_t long_ago = 1000000000;  // 2001-09-09 UTC

// A board whose entries meet every outcome: rewritten, unchanged, no
// description, not an archive, damaged, missing; and an upload that no
// entry names.
std::string every_outcome(const board& b) {
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  make_zip_with_description(b.uploads() / "SAME.ZIP", "Same text\r\n");
  make_archive(b.uploads() / "NODESC.ZIP", "zip", {{"README.TXT", "x"}});
  write_file(b.uploads() / "BTN043.TXT", "a bulletin, listed beside the archives\r\n");
  write_file(b.uploads() / "BROKEN.ZIP", std::string("PK\x03\x04", 4) + "damaged past its signature");
  make_zip_with_description(b.uploads() / "UNLISTED.ZIP", "Not listed\r\n");
  for (const std::string& name : names_in(b.uploads())) set_mtime(b.uploads() / name, long_ago);
  std::string listing = entry("NEW.ZIP", "Old text") + continuation("Uploaded by: Sysop") +
                        entry("SAME.ZIP", "Same text") + entry("NODESC.ZIP", "Fonts") +
                        entry("BTN043.TXT", "Bulletin 43") + entry("BROKEN.ZIP", "Broken") +
                        entry("MISSING.ZIP", "Gone");
  b.set_listing(listing);
  return listing;
}

const std::string totals =
    "Summary: 7 listing lines, 6 entries, 5 archives present, 1 rewritten, 1 unchanged, 1 without description, "
    "1 extractor failure, 1 non-archive, 1 missing, 0 added\n";

// The lines each report gives on that board, exactly.
TEST(run_report, lines_of_each_report) {
  struct {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"quiet", {"--quiet", "%C"}, ""},
      {"quiet summary", {"--quiet", "--summary", "%C"}, totals},
      {"the cron mail", {"--quiet", "--changes", "--summary", "%C"}, "NEW.ZIP: rewritten: \"New text\"\n" + totals},
      {"missing",
       {"--quiet", "--missing", "%C"},
       "MISSING.ZIP: missing from the upload folder\nUNLISTED.ZIP: not in the listing\n"},
      {"status lines",
       {"-j1", "%C"},
       "Found NEW.ZIP\nChecking for .DIZ or .SDI file\nFound Description File\n"
       "Found SAME.ZIP\nChecking for .DIZ or .SDI file\nFound Description File\n"
       "Found NODESC.ZIP\nChecking for .DIZ or .SDI file\n"
       "Found BTN043.TXT\nChecking for .DIZ or .SDI file\nNot an Archive\n"
       "Found BROKEN.ZIP\nChecking for .DIZ or .SDI file\n"},
      {"dry run",
       {"--dry-run", "%C"},
       "NEW.ZIP: would be rewritten: \"Old text\" -> \"New text\"\nSAME.ZIP: would stay: description unchanged\n"
       "NODESC.ZIP: would stay: no description in the archive\nBTN043.TXT: would stay: not an archive\n"
       "BROKEN.ZIP: would stay: extractor failed\n"},
      {"added",
       {"--quiet", "--changes", "--add-new", "%C"},
       "NEW.ZIP: rewritten: \"New text\"\nUNLISTED.ZIP: added: \"Not listed\"\n"},
  };
  for (const auto& c : cases) {
    board b;
    const std::string listing = every_outcome(b);
    outcome r = b.run_with(c.args);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    // The damaged archive is the one thing said on standard error.
    EXPECT_NE(r.err.find("BROKEN.ZIP"), std::string::npos) << c.label << r.err;
    EXPECT_EQ(r.err.find("BTN043.TXT"), std::string::npos) << c.label << r.err;
    EXPECT_EQ(b.listing_bytes() == listing, c.label == std::string("dry run")) << c.label;
  }
}

// --diff writes nothing and shows the change; --diff=raw, applied with
// patch to a copy of the listing, gives the new listing byte for byte,
// CP437 text, a last line without a line end and 0x1A included.
TEST(run_report, a_diff_to_trust_it_by) {
  if (!host_has("patch")) GTEST_SKIP() << "needs patch";
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "\xc4\xc4 New \xb3 text\r\nsecond \x9b line\r\n");
  make_zip_with_description(b.uploads() / "UP.ZIP", "Uploaded\r\n");
  set_mtime(b.uploads() / "UP.ZIP", long_ago);
  std::string listing = "\xcd\xcd Area \xcd\xcd\r\n";
  for (int i = 0; i < 10; ++i) listing += entry("K" + std::to_string(i) + ".ZIP", "Kept \x84");
  listing += entry("NEW.ZIP", "Old \xb3") + continuation("Uploaded by: Sysop");
  for (int i = 10; i < 20; ++i) listing += entry("K" + std::to_string(i) + ".ZIP", "Kept");
  listing += "last line\x1a";
  b.set_listing(listing);
  const fs::path copy = b.root() / "copy.bbs";

  outcome shown = b.run_with({"--diff", "--add-new", "%C"}, {.env = {{"LC_ALL", "C"}}});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK"));
  EXPECT_TRUE(
      shown.out.starts_with("--- " + b.listing().string() + "\n+++ " + (b.root() / "FILES.tmp").string() + "\n@@ -"))
      << shown.out;
  EXPECT_NE(shown.out.find("-NEW.ZIP           100  01-15-93  Old \xb3\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("+                               | second M-^[ line\n"), std::string::npos) << shown.out;

  outcome raw = b.run_with({"--diff=raw", "--add-new", "%C"});
  EXPECT_EQ(raw.status, 0);
  write_file(b.root() / "listing.diff", raw.out);
  write_file(copy, listing);
  outcome patched = run_program({"/usr/bin/patch", "-s", copy.string(), (b.root() / "listing.diff").string()}, {});
  EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
  ASSERT_EQ(b.run_with({"--add-new", "%C"}).status, 0);
  EXPECT_EQ(read_file(copy), b.listing_bytes());

  outcome none = b.run_with({"--diff", "%C"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

// Bytes that an 8-bit terminal takes for controls (CSI 0x9B, OSC 0x9D,
// ST 0x9C) never reach it as such where the text is not converted.
TEST(run_report, c1_bytes_are_shown_escaped) {
  board b;
  make_zip_with_description(b.uploads() / "EVIL.ZIP",
                            "x\x9b"
                            "31mRED\x9d"
                            "0;evil\x9c\r\n");
  b.set_listing(entry("EVIL.ZIP", "Old"));
  outcome r = b.run_with({"--dry-run", "%C"}, {.env = {{"LC_ALL", "C"}}});
  EXPECT_EQ(r.out, "EVIL.ZIP: would be rewritten: \"Old\" -> \"xM-^[31mREDM-^]0;evilM-^\\\"\n");
  for (char c : r.out) EXPECT_FALSE(static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) < 0xa0);
}

#ifndef _WIN32

// A quiet run on a terminal shows a progress line on standard error,
// redrawn and erased at the end; in a pipe there is none, and a quiet
// run clears no screen.
TEST(run_report, progress_on_a_terminal_only) {
  if (!host_has("script")) GTEST_SKIP() << "needs script (util-linux) for a pseudo-terminal";
  board b;
  std::string listing;
  for (int i = 0; i < 4; ++i) {
    std::string name = "P" + std::to_string(i) + ".ZIP";
    make_zip_with_description(b.uploads() / name, "Text\r\n");
    listing += entry(name, "Old");
  }
  b.set_listing(listing);
  // The line is drawn at most four times a second, the first a quarter
  // second in: four archives of 100 ms each pass that.
  run_options slow = b.with_extractor_standin("delay 100");
  const std::string command = slow.notalis->string() + " -q -j1 " + b.config().string();
  run_options on_terminal = slow;
  on_terminal.notalis = "/usr/bin/script";
  on_terminal.args = std::vector<std::string>{"-qec", command, "/dev/null"};
  outcome terminal = b.run_notalis(on_terminal);
  EXPECT_EQ(terminal.status, 0) << terminal.out;
  EXPECT_NE(terminal.out.find("\rnotalis: "), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find(" of 4 archives, 0:0"), std::string::npos) << terminal.out;
  EXPECT_EQ(terminal.out.find("\x1b[2J"), std::string::npos) << "a quiet run cleared the screen";
  // Erased at the end: the last thing written is blanks and a return.
  EXPECT_TRUE(terminal.out.ends_with(" \r")) << terminal.out;

  b.set_listing(listing);
  outcome piped = b.run_notalis([&] {
    run_options o = slow;
    o.args = std::vector<std::string>{"-q", "-j1", b.config().string()};
    return o;
  }());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "");
}

#endif

// DOS's end-of-text mark on a line of its own is neither a listing line
// nor an entry in the totals.
TEST(run_report, the_end_mark_is_not_counted) {
  for (const std::string end : {"\x1a", "\x1a\r\n", "\x1a\x1a"}) {
    board b;
    b.set_listing(entry("A.ZIP", "One") + entry("B.ZIP", "Two") + end);
    outcome r = b.run_with({"--quiet", "--summary", "%C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Summary: 2 listing lines, 2 entries, 0 archives present")) << r.out;
    EXPECT_NE(r.out.find(", 2 missing, 0 added\n"), std::string::npos) << r.out;
  }
}

// A configured DOS path that cannot be opened is named as configured and
// as the host folder it was mapped to.
TEST(run_report, mapped_paths_named_as_tried) {
  board b;
  write_file(b.config(), "x\r\ny\r\nc:\\NOSUCH\r\nc:\\FILES.BBS\r\n");
  outcome r = b.run_with({"--drive", "C=" + b.root().string(), "%C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Can't Open Upload Folder c:\\NOSUCH\n" + (b.root() / "NOSUCH").string() + ": "),
            std::string::npos)
      << r.out;
}

// A listed name that stands for no regular file (a folder here; on
// Windows a device name such as CON.ZIP) is there but not read: --missing
// names it so, and it is not counted among the archives missing from the
// upload folder.
TEST(run_report, an_upload_that_is_no_file_is_named_not_missing) {
  board b;
  fs::create_directory(b.uploads() / "FOLDER.ZIP");
  b.set_listing(entry("FOLDER.ZIP", "Not a file") + entry("GONE.ZIP", "Gone"));
  outcome r = b.run_with({"--missing", "--summary", "%C"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("FOLDER.ZIP: not a regular file, not read\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FOLDER.ZIP: missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GONE.ZIP: missing from the upload folder\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 1 missing, "), std::string::npos) << r.out;
}

}  // namespace
