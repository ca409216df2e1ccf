// A DOS sysop's habits: options anywhere on the command line, DOS paths
// in the configuration, quiet nightly runs, entries whose fields outgrow
// their columns, and new uploads added to the listing.
#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// A configuration written on DOS: drive letters mapped to host folders,
// and folders and names found whatever the case of their letters.
TEST(operator_habits, dos_paths_in_the_configuration) {
  struct {
    const char* name;
    std::string upload, listing;
    bool by_option, by_environment;
    std::string message;  // empty: the run completes
  } cases[] = {
      {"drive_by_option", "C:\\PCB\\UPLOAD", "C:\\PCB\\DIR1", true, false, ""},
      {"drive_by_environment", "c:\\pcb\\Upload", "C:/PCB/dir1", false, true, ""},
      {"upper_case_relative", "PCB\\UPLOAD", "PCB\\DIR1", false, false, ""},
      {"exact_spelling", "pcb/upload", "pcb/Dir1", false, false, ""},
      {"unmapped_drive", "D:\\PCB\\UPLOAD", "C:\\PCB\\DIR1", true, false,
       "Drive D: Is Not Mapped\nMap it to a folder with --drive D=FOLDER or NOTALIS_DRIVE_D=FOLDER\n"},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // Drive letters are the system's own there: an unmapped one is used as it is.
    if (std::string(c.name) == "unmapped_drive") continue;
#endif
    board b;
    fs::path pcb = b.root() / "pcb";
    fs::create_directories(pcb / "upload");
    make_zip_with_description(pcb / "upload" / "new.zip", "New text\r\n");
    const std::string listing = entry("NEW.ZIP", "Old text");
    write_file(pcb / "Dir1", listing);
    b.configure(c.upload, c.listing);
    run_options options;
    options.cwd = b.root();
    std::vector<std::string> args = {"%C"};
    if (c.by_option) args = {"--drive", "C=" + pcb.parent_path().string(), "%C"};
    if (c.by_environment) options.env["NOTALIS_DRIVE_C"] = pcb.parent_path().string();
    outcome r = b.run_with(args, options);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << r.out;
      EXPECT_EQ(read_file(pcb / "Dir1"), entry("NEW.ZIP", "New text")) << c.name;
      EXPECT_EQ(read_file(pcb / "Dir1.BAK"), listing) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, c.message) << c.name;
      EXPECT_EQ(read_file(pcb / "Dir1"), listing) << c.name;
    }
  }
}

// A board deep in folders, its paths past Windows' old 260-character
// bound.
TEST(operator_habits, board_under_a_long_path) {
  board b;
  fs::path deep = b.root();
  while (deep.string().size() < 300) deep /= "FILEAREA";
  fs::create_directories(deep / "uploads");
  make_zip_with_description(deep / "uploads" / "NEW.ZIP", "New text\r\n");
  const fs::path listing = deep / "FILES.BBS";
  write_file(listing, entry("NEW.ZIP", "Old text"));
  b.configure((deep / "uploads").string(), listing.string());
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(listing), entry("NEW.ZIP", "New text"));
  EXPECT_EQ(read_file(deep / "FILES.BAK"), entry("NEW.ZIP", "Old text"));
}

TEST(operator_habits, quiet_runs_for_cron) {
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  b.set_listing(entry("NEW.ZIP", "Old text") + entry("GONE.ZIP", "Gone"));
  outcome quiet = b.run_with({"-q", "%C"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(b.listing_bytes(), entry("NEW.ZIP", "New text") + entry("GONE.ZIP", "Gone"));

  b.set_listing(entry("NEW.ZIP", "Old text") + entry("GONE.ZIP", "Gone"));
  outcome summary = b.run_with({"%C", "--quiet", "--summary"});
  EXPECT_EQ(summary.out,
            "Summary: 2 listing lines, 2 entries, 1 archive present, 1 rewritten, 0 unchanged, "
            "0 without description, 0 extractor failures, 0 non-archives, 1 missing, 0 added\n");

  // Errors still reach the operator.
  fs::remove(b.listing());
  outcome failed = b.run_with({"--quiet", "%C"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "Can't Open " + b.listing().string() + "\n" + missing_file_reason() + "\n");
}

// Entries whose NAME.EXT and SIZE take more than 20 columns, or whose
// DATE is not 8 characters, are rebuilt as entries and read back as the
// same: a second run changes nothing.
TEST(operator_habits, long_fields_stay_entries_over_runs) {
  board b;
  make_zip_with_description(b.uploads() / "MobyGamer_CGA_COMP_2017.ZIP", "CGA compatibility tester\r\n");
  make_zip_with_description(b.uploads() / "ABCDEFGH.ZIP", "Nine digit size\r\n");
  make_zip_with_description(b.uploads() / "A.ZIP", "Four digit year\r\n");
  b.set_listing("MobyGamer_CGA_COMP_2017.ZIP 80678 12-22-26 Old one\r\n" + continuation("Uploaded by: Moby") +
                "ABCDEFGH.ZIP 123456789 01-15-93 Old two\r\n" + "A.ZIP   100  01-15-1993  Old three\r\n");
  const std::string expected = "MobyGamer_CGA_COMP_2017.ZIP 80678  12-22-26  CGA compatibility tester\r\n" +
                               continuation("Uploaded by: Moby") +
                               "ABCDEFGH.ZIP 123456789  01-15-93  Nine digit size\r\n" + "A.ZIP" +
                               std::string(13, ' ') + "100  01-15-1993  Four digit year\r\n";
  outcome first = b.run_with({"--summary", "%C"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(b.listing_bytes(), expected);
  EXPECT_NE(first.out.find(" 3 rewritten, 0 unchanged"), std::string::npos) << first.out;
  outcome second = b.run_with({"--summary", "%C"});
  EXPECT_EQ(b.listing_bytes(), expected);
  EXPECT_NE(second.out.find(" 0 rewritten, 3 unchanged"), std::string::npos) << second.out;
}

// --add-new appends an entry for each upload no entry names, once, and
// names each file no entry can hold, with the reason (a hidden file is
// nobody's upload).
TEST(operator_habits, add_new_uploads) {
  board b;
  make_zip_with_description(b.uploads() / "LISTED.ZIP", "Listed\r\n");
  make_zip_with_description(b.uploads() / "NEWUP.ZIP", "A new upload\r\nwith a second line\r\n");
  make_archive(b.uploads() / "lower.arj.zip", "zip", {{"README.TXT", "no description"}});
  write_file(b.uploads() / "plain.txt", "not an archive");
  for (const char* odd : {"with space.zip", ".hidden", "NODOT",
                          "\xc4"
                          "BOX.ZIP"})
    write_file(b.uploads() / odd, "x");
  fs::create_directory(b.uploads() / "FOLDER.ZIP");
  for (const char* name : {"NEWUP.ZIP", "lower.arj.zip", "plain.txt"})
    set_mtime(b.uploads() / name, 1000000000);  // 2001-09-09 UTC
  const std::string listing = entry("listed.zip", "Listed") + "last line without end\x1a";
  b.set_listing(listing);

  outcome dry = b.run_with({"--dry-run", "--add-new", "%C"}, {.env = {{"TZ", "UTC"}}});
  EXPECT_EQ(dry.status, 0);
  // The byte 0xC4 names the file as it is on POSIX; Windows names files
  // in UTF-16 and takes it for the Latin-1 character, which UTF-8 spells
  // C3 84. Either way its bytes are shown as CP437.
#ifdef _WIN32
  const std::string odd_name_shown = "\xe2\x94\x9c\xc3\xa4";
#else
  const std::string odd_name_shown = "\xe2\x94\x80";
#endif
  EXPECT_EQ(dry.out,
            "listed.zip: would stay: description unchanged\n"
            "NODOT: not listable: no extension\n"
            "with space.zip: not listable: a blank in the name\n" +
                odd_name_shown +
                "BOX.ZIP: not listable: a first character beyond ASCII\n"
                "lower.arj.zip: would be added: \"\"\n"
                "NEWUP.ZIP: would be added: \"A new upload\"\n"
                "plain.txt: would be added: \"\"\n");
  EXPECT_EQ(b.listing_bytes(), listing);

  auto size_of = [&](const char* name) { return std::to_string(fs::file_size(b.uploads() / name)); };
  auto added = [&](const char* name, const std::string& text) {
    std::string line = name;
    std::string size = size_of(name);
    line += std::string(line.size() + size.size() < 21 ? 21 - line.size() - size.size() : 1, ' ');
    return line + size + "  09-09-01  " + text + "\r\n";
  };
  // The 0x1A ends the text: the new entries go before it, in name order
  // case aside.
  const std::string expected = entry("listed.zip", "Listed") + "last line without end\r\n" +
                               added("lower.arj.zip", "") + added("NEWUP.ZIP", "A new upload") +
                               continuation("with a second line") + added("plain.txt", "") + "\x1a";
  outcome first = b.run_with({"--add-new", "--summary", "%C"}, {.env = {{"TZ", "UTC"}}});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(b.listing_bytes(), expected);
  EXPECT_NE(first.out.find(", 0 missing, 3 added\n"), std::string::npos) << first.out;
  outcome second = b.run_with({"--add-new", "--summary", "%C"}, {.env = {{"TZ", "UTC"}}});
  EXPECT_EQ(b.listing_bytes(), expected);
  EXPECT_NE(second.out.find(", 0 missing, 0 added\n"), std::string::npos) << second.out;
}

// On a UTF-8 terminal a preview shows CP437 as it looks on DOS; the
// listing's own bytes are never converted.
TEST(operator_habits, previews_in_the_terminal_character_set) {
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "\xc4\xc4 New \x84 \x1b[2J\r\n");
  b.set_listing(entry("NEW.ZIP", "Old \xb3"));
  outcome utf8 = b.run_with({"-n", "%C"}, {.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}}});
  EXPECT_EQ(utf8.out, "NEW.ZIP: would be rewritten: \"Old \u2502\" -> \"\u2500\u2500 New \u00e4 \u2190[2J\"\n");
  outcome plain = b.run_with({"-n", "%C"}, {.env = {{"LANG", "C"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}}});
  // 0x84 is a control (IND) to an 8-bit terminal: shown as cat -v shows it.
  EXPECT_EQ(plain.out, "NEW.ZIP: would be rewritten: \"Old \xb3\" -> \"\xc4\xc4 New M-^D ^[[2J\"\n");
  ASSERT_EQ(b.run_with({"%C"}, {.env = {{"LANG", "C.UTF-8"}}}).status, 0);
  EXPECT_EQ(b.listing_bytes(), entry("NEW.ZIP", "\xc4\xc4 New \x84 \x1b[2J"));
}

}  // namespace
