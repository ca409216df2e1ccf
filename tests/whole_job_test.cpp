// The whole job end to end: the real notalis and pkunzip on boards with
// archives the tests make, and on a board of real distribution archives.

#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// The last two bytes go whatever they are, so the argument must end in CR LF; with a lone LF the
// last byte of text would be cut off too. For a string shorter than two bytes the unsigned
// subtraction wraps and the whole string comes back.
std::string without_line_end(const std::string& line) { return line.substr(0, line.size() - 2); }

// An area heading in the listing's raw bytes. It is not an entry, so the tests that start with it
// expect it back unchanged at the top.
const std::string header = "\xc4\xc4 Area 1 \xc4\xc4\r\n";

TEST(whole_job, rebuilds_an_entry_whose_description_differs) {
  board b;
  // Four lines, the third of them blank. The first has to land in the entry line and the other
  // three in continuation lines, the blank one included, since it stands inside the text.
  make_zip_with_description(b.uploads() / "GAME.ZIP", "Space Game v2\r\nfor two players\r\n\r\nwith sound\r\n");
  // Old text stands both before and after the "Uploaded by" line, so dropping it can't simply stop
  // at the first bookkeeping line. The two bookkeeping lines must come out after the new text in
  // their old order, and NEXT.ZIP, which has no archive, shows that the rebuild stops at the next
  // entry.
  b.set_listing(header + entry("GAME.ZIP", "Old text", "12345", "01-15-93") + continuation("old second line") +
                continuation("Uploaded by: Anna") + continuation("more old text") + continuation("Downloaded: [7]") +
                entry("NEXT.ZIP", "Not present", "1", "01-01-90"));
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(b.listing_bytes(), header + entry("GAME.ZIP", "Space Game v2", "12345", "01-15-93") +
                                   continuation("for two players") + continuation("") + continuation("with sound") +
                                   continuation("Uploaded by: Anna") + continuation("Downloaded: [7]") +
                                   entry("NEXT.ZIP", "Not present", "1", "01-01-90"));
  // The whole output is compared, so this also proves that nothing is shown for NEXT.ZIP.
  EXPECT_EQ(r.out, "Found GAME.ZIP\nChecking for .DIZ or .SDI file\nFound Description File\n");
  EXPECT_EQ(r.err, "");
  // The description is unpacked somewhere during the run; neither the working directory nor the
  // scratch folder's parent may keep a trace of it.
  EXPECT_TRUE(names_in(b.work()).empty());
  EXPECT_TRUE(names_in(b.scratch_parent()).empty());
}

// Entries that come back exactly as they stood, with the screen lines the
// run shows for them.
TEST(whole_job, entries_left_as_they_stand) {
  // A case makes its archive through a plain function pointer, so the lambdas below can't capture
  // anything; all they need comes from the board passed in.
  struct case_t {
    const char* name;
    void (*prepare)(const board&);
    std::string shown;
    // Text that must occur somewhere in the error output. Left empty, it demands that the error
    // output be empty, not that it goes unchecked.
    std::string reported = "";
  } cases[] = {
      {"first_line_equal_case_aside",
       [](const board& b) { make_zip_with_description(b.uploads() / "GAME.ZIP", "SPACE GAME\r\nother lines\r\n"); },
       "Found GAME.ZIP\nChecking for .DIZ or .SDI file\nFound Description File\n"},
      {"no_description_in_archive",
       [](const board& b) {
         make_archive(b.uploads() / "GAME.ZIP", "zip", {{"README.TXT", "x"}});
       },
       "Found GAME.ZIP\nChecking for .DIZ or .SDI file\n"},
      {"only_other_diz_members",
       [](const board& b) {
         // Both members have the right extensions but the wrong names. Only the full names
         // FILE_ID.DIZ and DESC.SDI count, as choice_of_description_file shows from the other
         // side.
         make_archive(b.uploads() / "GAME.ZIP", "zip", {{"README.DIZ", "x\r\n"}, {"X.SDI", "y"}});
       },
       "Found GAME.ZIP\nChecking for .DIZ or .SDI file\n"},
      {"blank_description",
       [](const board& b) {
         // The text ends at the 0x1a byte, so what follows it doesn't count and only a space and a
         // tab on two lines remain. Such a description leaves the entry alone and isn't announced
         // as found, whereas a blank first line with text after it does replace the old text; see
         // leading_blank_line further down.
         make_zip_with_description(b.uploads() / "GAME.ZIP",
                                   " \r\n\t\r\n\x1a"
                                   "SAUCE00");
       },
       "Found GAME.ZIP\nChecking for .DIZ or .SDI file\n"},
      {"archive_missing", [](const board&) {}, ""},
      // A file no reader takes for an archive is said so among the status
      // lines, and is no failure; a damaged one is.
      {"not_an_archive", [](const board& b) { write_file(b.uploads() / "GAME.ZIP", "not a zip"); },
       "Found GAME.ZIP\nChecking for .DIZ or .SDI file\nNot an Archive\n"},
      {"damaged_archive",
       [](const board& b) { write_file(b.uploads() / "GAME.ZIP", std::string("PK\x03\x04", 4) + "damage"); },
       "Found GAME.ZIP\nChecking for .DIZ or .SDI file\n", "GAME.ZIP"},
      {"archive_is_a_folder", [](const board& b) { fs::create_directory(b.uploads() / "GAME.ZIP"); }, ""},
  };
  // The tabbed line and the empty line are not in the form continuation() makes. If the run wrote
  // an untouched entry anew instead of copying its bytes, these would be the lines to change.
  // OTHER.ZIP is never made in any case.
  const std::string listing = header + entry("GAME.ZIP", "Space game", "100", "01-01-90") + "\tTabbed line\r\n" +
                              continuation("Uploaded by: Sysop") + continuation("Downloaded: [1]") + "\r\n" +
                              entry("OTHER.ZIP", "Missing", "5", "01-01-90");
  for (const auto& c : cases) {
    board b;
    c.prepare(b);
    b.set_listing(listing);
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(b.listing_bytes(), listing) << c.name;
    EXPECT_EQ(r.out, c.shown) << c.name;
    if (c.reported.empty()) {
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      // Only the archive's name is looked for, which leaves the wording of the error message free
      // to change.
      EXPECT_NE(r.err.find(c.reported), std::string::npos) << c.name << r.err;
    }
    EXPECT_TRUE(names_in(b.scratch_parent()).empty()) << c.name;
  }
}

// pkunzip beside notalis, else on PATH, never in the working directory;
// without one the run stops before it writes anything.
TEST(whole_job, where_the_extractor_is_found) {
#ifdef _WIN32
  const std::string nowhere = "C:\\nonexistent";
#else
  const std::string nowhere = "/nonexistent";
#endif
  // Kept as a string because one PATH below starts with "." + sep; adding a plain char to that
  // literal would move a pointer instead of joining text.
  const std::string sep(1, path_separator);
  struct {
    const char* name;
    // Whether a copy of pkunzip is put in the folder notalis itself is run from.
    bool beside;
    std::string path;  // %P: a folder holding only pkunzip
    // Decides which half of the checks applies: a listing rewritten with status 0, or one left
    // alone with status 1.
    bool found;
  } cases[] = {
      {"beside_notalis", true, nowhere + sep + "relative/dir", true},
      {"on_path", false, nowhere + sep + "%P", true},
      {"nowhere", false, nowhere + sep + "relative/dir" + sep + nowhere + "2", false},
      {"working_directory_only", false, "." + sep + sep + nowhere, false},
  };
  const fs::path notalis_name = fs::path(NOTALIS_BIN).filename();
  const fs::path pkunzip_name = fs::path(PKUNZIP_BIN).filename();
  for (const auto& c : cases) {
    board b;
    make_zip_with_description(b.uploads() / "A.ZIP", "New\r\n");
    const std::string listing = entry("A.ZIP", "Old", "1", "01-01-90");
    b.set_listing(listing);
    // notalis is run from a copy in a folder of its own, so that what lies beside it is decided by
    // the case alone and not by what the build put next to NOTALIS_BIN.
    fs::path own = b.root() / "bin";
    fs::path extractor_only = b.root() / "extractor";
    fs::create_directories(own);
    fs::create_directories(extractor_only);
    fs::copy_file(NOTALIS_BIN, own / notalis_name);
    if (c.beside) fs::copy_file(PKUNZIP_BIN, own / pkunzip_name);
    // This copy is made in every case but can be reached only when PATH names its folder, which
    // only on_path does.
    fs::copy_file(PKUNZIP_BIN, extractor_only / pkunzip_name);
    // A decoy in the working directory: if it is ever started, it leaves a file named "ran" there.
    // That file is checked for in every case, so a run that finds the right pkunzip must not touch
    // the decoy either.
    fs::path planted = b.work() / pkunzip_name;
    write_file(planted, "#!/bin/sh\ntouch ran\n");
    fs::permissions(planted, fs::perms::all);
    std::string path = c.path;
    // The board's folders exist only once the case is running, so the table holds a mark that is
    // replaced here by the real folder.
    if (auto at = path.find("%P"); at != std::string::npos) path.replace(at, 2, extractor_only.string());
    outcome r = b.run_notalis({.env = {{"PATH", path}}, .notalis = own / notalis_name});
    EXPECT_FALSE(fs::exists(b.work() / "ran")) << c.name;
    if (c.found) {
      EXPECT_EQ(r.status, 0) << c.name << r.out << r.err;
      EXPECT_EQ(b.listing_bytes(), entry("A.ZIP", "New", "1", "01-01-90")) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      // The folders looked in, joined as this platform's PATH joins them.
      const std::string looked =
          c.path.find(nowhere + "2") == std::string::npos ? nowhere : nowhere + sep + nowhere + "2";
      // Only absolute PATH folders are searched and named. With ":" as separator,
      // "/nonexistent:relative/dir:/nonexistent2" is reported as "/nonexistent:/nonexistent2", and
      // ".::/nonexistent" as just "/nonexistent", since both "." and the empty element are passed
      // over. Only the start of the output is compared, so more may follow.
      EXPECT_TRUE(r.out.starts_with("Can't Find pkunzip\nLooked beside notalis in " + own.string() +
                                    ", in the PATH folders " + looked + "\n"))
          << c.name << r.out;
      EXPECT_EQ(b.listing_bytes(), listing) << c.name;
      // Neither a backup nor a half-written new listing may exist, which shows that the search for
      // pkunzip comes before any work on the listing.
      EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK")) << c.name;
      EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp")) << c.name;
    }
  }
}

// An extractor that exists but cannot start is reported per archive.
TEST(whole_job, extractor_that_cannot_start) {
  SKIP_ON_WINDOWS("no #! scripts");
  board b;
  make_zip_with_description(b.uploads() / "A.ZIP", "New\r\n");
  make_zip_with_description(b.uploads() / "B.ZIP", "New\r\n");
  const std::string listing = entry("A.ZIP", "Old", "1", "01-01-90") + entry("B.ZIP", "Old", "1", "01-01-90");
  b.set_listing(listing);
  run_options broken = b.with_extractor_script("");
  // This replaces the pkunzip beside notalis with a script whose interpreter doesn't exist. The
  // search still finds the file, but the system refuses to start it with "No such file or
  // directory", which is about the interpreter and not the script.
  write_file(broken.notalis->parent_path() / "pkunzip", "#!/nonexistent/interpreter\n");
  outcome r = b.run_notalis(broken);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(b.listing_bytes(), listing);
  // The message comes twice because there are two archives: the first failure doesn't end the run,
  // and the status stays 0.
  EXPECT_EQ(r.err, "Error from spawnl: No such file or directory\nError from spawnl: No such file or directory\n");
}

TEST(whole_job, choice_of_description_file) {
  struct {
    const char* name;
    // The order matters in both_prefers_file_id: DESC.SDI is stored first there, so taking the
    // first match in the archive would give the wrong text. The other cases show that letter case
    // and a folder in front of the member's name make no difference.
    std::vector<member> members;
    std::string first_line;
  } cases[] = {
      {"desc_sdi_only", {{"DESC.SDI", "From SDI\r\n"}}, "From SDI"},
      {"both_prefers_file_id", {{"DESC.SDI", "From SDI\r\n"}, {"FILE_ID.DIZ", "From DIZ\r\n"}}, "From DIZ"},
      {"lower_case_member", {{"file_id.diz", "Lower case\r\n"}}, "Lower case"},
      {"nested_member", {{"DOCS/FILE_ID.DIZ", "Nested\r\n"}}, "Nested"},
  };
  for (const auto& c : cases) {
    board b;
    make_archive(b.uploads() / "A.ZIP", "zip", c.members);
    b.set_listing(entry("A.ZIP", "Old", "1", "01-01-90"));
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(b.listing_bytes(), entry("A.ZIP", c.first_line, "1", "01-01-90")) << c.name;
  }
}

TEST(whole_job, line_kinds_and_names) {
  board b;
  make_zip_with_description(b.uploads() / "A.B.C", "Two dots\r\n");
  make_zip_with_description(b.uploads() / "demo.zip", "Lower case on disk\r\n");
  // This is the file that "WILD?.ZIP" would match if the listing's name were used as a pattern.
  // Its text must not appear, because the name is taken literally.
  make_zip_with_description(b.uploads() / "WILD1.ZIP", "Never\r\n");
  fs::create_directory(b.root() / "elsewhere");
  // Two entries name this archive by a path that climbs out of the uploads folder, one with "/"
  // and one with "\\". Both must keep "Old", on every platform.
  make_zip_with_description(b.root() / "elsewhere" / "SECRET.ZIP", "Never\r\n");
  make_zip_with_description(b.root() / "real.zip", "Through a link\r\n");
  // An archive that is a link is read like any other. With the copy the expected listing is the
  // same, but then nothing about links is tested.
  if (!make_symlink(b.root() / "real.zip", b.uploads() / "LINKED.ZIP"))
    fs::copy_file(b.root() / "real.zip", b.uploads() / "LINKED.ZIP");  // no symbolic links here
  // This line and the one starting with "|" follow a rebuilt entry directly, where old description
  // lines would be dropped. Both must survive, so a line that starts in the first column ends the
  // entry even if it isn't an entry itself.
  const std::string other = "\xc4\xc4 other line \xc4\xc4\r\n";
  b.set_listing(header + entry("A.B.C", "Old", "1", "01-01-90") + "|A.ZIP 1 2 bar line\r\n" + other +
                entry("DEMO.ZIP", "Old", "1", "01-01-90") + entry("WILD?.ZIP", "Old", "1", "01-01-90") +
                entry("../elsewhere/SECRET.ZIP", "Old", "1", "01-01-90") +
                entry("..\\elsewhere\\SECRET.ZIP", "Old", "1", "01-01-90") +
                entry("LINKED.ZIP", "Old", "1", "01-01-90") + "NOFIELDS.ZIP\r\n");
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(b.listing_bytes(), header + entry("A.B.C", "Two dots", "1", "01-01-90") + "|A.ZIP 1 2 bar line\r\n" +
                                   other + entry("DEMO.ZIP", "Lower case on disk", "1", "01-01-90") +
                                   entry("WILD?.ZIP", "Old", "1", "01-01-90") +
                                   entry("../elsewhere/SECRET.ZIP", "Old", "1", "01-01-90") +
                                   entry("..\\elsewhere\\SECRET.ZIP", "Old", "1", "01-01-90") +
                                   entry("LINKED.ZIP", "Through a link", "1", "01-01-90") + "NOFIELDS.ZIP\r\n");
}

TEST(whole_job, bookkeeping_lines_carried_over) {
  board b;
  make_zip_with_description(b.uploads() / "A.ZIP", "New first\r\nNew second");  // last line without a line end
  // The entry's own text is a bookkeeping line here, so it moves down into a continuation line
  // when the new first line takes its place. A line with both marks is kept once, and one with an
  // odd indent is kept byte for byte. The marks are matched with their case, so "uploaded by:" is
  // dropped as old text.
  b.set_listing(entry("A.ZIP", "Uploaded by: Old Style", "1", "01-01-90") +
                continuation("Uploaded by: Sysop Downloaded: [3]") + continuation("dropped") +
                "   Downloaded: [9] odd indent\r\n" + "   uploaded by: wrong case\r\n");
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(b.listing_bytes(), entry("A.ZIP", "New first", "1", "01-01-90") + continuation("New second") +
                                   continuation("Uploaded by: Old Style") +
                                   continuation("Uploaded by: Sysop Downloaded: [3]") +
                                   "   Downloaded: [9] odd indent\r\n");
}

TEST(whole_job, description_file_text) {
  struct {
    const char* name;
    // The bytes of the description file. LF alone ends a line as well as CR LF does, and blank
    // lines at the end are kept: "One\r\n\r\n\r\n" gives "One" and two empty continuation lines.
    // Without the tidy options, long lines aren't wrapped and escape codes stay.
    std::string diz;
    std::string rebuilt;  // after the entry line's fields
  } cases[] = {
      {"lf_only", "One\nTwo\n", entry("A.ZIP", "One", "1", "01-01-90") + continuation("Two")},
      {"sub_ends_text", "One\r\nTwo\r\n\x1aSAUCE00 art record",
       entry("A.ZIP", "One", "1", "01-01-90") + continuation("Two")},
      {"no_final_line_end", "One\r\nTwo", entry("A.ZIP", "One", "1", "01-01-90") + continuation("Two")},
      {"trailing_blank_lines", "One\r\n\r\n\r\n",
       entry("A.ZIP", "One", "1", "01-01-90") + continuation("") + continuation("")},
      {"leading_blank_line", "\r\nOne\r\n", entry("A.ZIP", "", "1", "01-01-90") + continuation("One")},
      {"cp437_and_tabs", "\xdb\xdb\tArt\x1b[0m\r\n", entry("A.ZIP", "\xdb\xdb\tArt\x1b[0m", "1", "01-01-90")},
      {"long_line", std::string(200, 'L') + "\r\n" + std::string(120, 'M') + "\r\n",
       entry("A.ZIP", std::string(200, 'L'), "1", "01-01-90") + continuation(std::string(120, 'M'))},
  };
  for (const auto& c : cases) {
    board b;
    make_zip_with_description(b.uploads() / "A.ZIP", c.diz);
    // The bookkeeping line marks where the new text ends, so a line lost or added at the end of
    // the description shows up in front of it.
    b.set_listing(entry("A.ZIP", "Old", "1", "01-01-90") + continuation("Uploaded by: X"));
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(b.listing_bytes(), c.rebuilt + continuation("Uploaded by: X")) << c.name;
  }
}

TEST(whole_job, one_line_description_without_line_end_matches) {
  board b;
  // The missing line end must not reach the listing, or the "Downloaded" line would be joined to
  // the entry's text.
  make_zip_with_description(b.uploads() / "A.ZIP", "Space game");
  const std::string listing = entry("A.ZIP", "Space game", "1", "01-01-90") + continuation("Downloaded: [1]");
  b.set_listing(listing);
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(b.listing_bytes(), listing);
}

TEST(whole_job, entry_lines_of_odd_shapes) {
  board b;
  make_zip_with_description(b.uploads() / "A.ZIP", "New\r\n");
  make_zip_with_description(b.uploads() / "ABCDEFGH.ZIP", "New\r\n");
  // The first entry has no text after its date and still gets a description, set out in the usual
  // columns. The second has a full 12-character name and a nine-digit size; the size must come out
  // whole, so its text starts after 12 + 1 + 9 + 2 + 8 + 2 = 34 characters.
  b.set_listing("A.ZIP 100 01-01-90\r\n" + continuation("Uploaded by: X") + "ABCDEFGH.ZIP 123456789 01-01-90 x\r\n");
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(b.listing_bytes(), entry("A.ZIP", "New", "100", "01-01-90") + continuation("Uploaded by: X") +
                                   "ABCDEFGH.ZIP 123456789  01-01-90  New\r\n");
}

// The listing's last line has no line end, wherever it falls.
TEST(whole_job, last_line_without_line_end_is_never_lost) {
  struct {
    const char* name;
    // The listing's bytes before and after the run. Lines that are copied stay without a line end,
    // but in present_entry_rebuilt the last bookkeeping line is written anew and gains one. The
    // tails are spelled out with 31 spaces because continuation() would end the line.
    std::string before, after;
  } cases[] = {
      {"right_after_header", header + "MISSING.ZIP 1 2 x", header + "MISSING.ZIP 1 2 x"},
      {"after_a_copied_line", header + "MISSING.ZIP 1 2 x\r\n" + std::string(31, ' ') + "| tail",
       header + "MISSING.ZIP 1 2 x\r\n" + std::string(31, ' ') + "| tail"},
      {"present_entry_unchanged", entry("A.ZIP", "Same", "1", "01-01-90") + std::string(31, ' ') + "| tail",
       entry("A.ZIP", "Same", "1", "01-01-90") + std::string(31, ' ') + "| tail"},
      {"present_entry_rebuilt", entry("A.ZIP", "Old", "1", "01-01-90") + std::string(31, ' ') + "| Uploaded by: X",
       entry("A.ZIP", "Same", "1", "01-01-90") + continuation("Uploaded by: X")},
      {"present_entry_line_is_last", without_line_end(entry("A.ZIP", "Same", "1", "01-01-90")),
       without_line_end(entry("A.ZIP", "Same", "1", "01-01-90"))},
      {"entry_after_present_entry", entry("A.ZIP", "Same", "1", "01-01-90") + "MISSING.ZIP 1 2 x",
       entry("A.ZIP", "Same", "1", "01-01-90") + "MISSING.ZIP 1 2 x"},
      {"no_description_entry", entry("B.ZIP", "x", "1", "01-01-90") + "  tail",
       entry("B.ZIP", "x", "1", "01-01-90") + "  tail"},
  };
  for (const auto& c : cases) {
    board b;
    // A.ZIP has a description, B.ZIP has none and MISSING.ZIP is never made, so the last line is
    // reached by each of the ways an entry can be handled.
    make_zip_with_description(b.uploads() / "A.ZIP", "Same\r\n");
    make_archive(b.uploads() / "B.ZIP", "zip", {{"README.TXT", "x"}});
    b.set_listing(c.before);
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(b.listing_bytes(), c.after) << c.name;
  }
}

TEST(whole_job, present_archives_in_a_row_and_a_second_run) {
  board b;
  for (int i = 0; i < 5; ++i)
    make_zip_with_description(b.uploads() / ("G" + std::to_string(i) + ".ZIP"),
                              "Game " + std::to_string(i) + "\r\nline two\r\n");
  std::string listing = header;
  // With no other line between the entries, the line that ends one entry is also the start of the
  // next. If it were used up while ending the first, every second archive would be missed.
  for (int i = 0; i < 5; ++i)
    listing += entry("G" + std::to_string(i) + ".ZIP", "Old", "1", "01-01-90") + continuation("Downloaded: [0]");
  b.set_listing(listing);
  outcome first = b.run_notalis();
  ASSERT_EQ(first.status, 0);
  std::string expected = header;
  for (int i = 0; i < 5; ++i)
    expected += entry("G" + std::to_string(i) + ".ZIP", "Game " + std::to_string(i), "1", "01-01-90") +
                continuation("line two") + continuation("Downloaded: [0]");
  EXPECT_EQ(b.listing_bytes(), expected);
  // The first lines now match, so the entries are left alone, and "line two" must not be added
  // again.
  outcome second = b.run_notalis();
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(b.listing_bytes(), expected);
  // The second run replaces the backup even though it changes nothing, so after two runs FILES.BAK
  // no longer holds the listing with the "Old" texts.
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), expected);
}

TEST(whole_job, stale_descriptions_in_the_working_directory_are_never_read) {
  board b;
  // A.ZIP has no description of its own, so this text would turn up in its entry if the run looked
  // in the working directory after unpacking. The check at the end also proves that unpacking and
  // clearing up leave both of the operator's files there.
  write_file(b.work() / "file_id.diz", "Stale description\r\n");
  write_file(b.work() / "mine.diz", "The operator's own file\r\n");
  make_archive(b.uploads() / "A.ZIP", "zip", {{"README.TXT", "no description"}});
  make_zip_with_description(b.uploads() / "B.ZIP", "B's own\r\n");
  b.set_listing(entry("A.ZIP", "A", "1", "01-01-90") + entry("B.ZIP", "B", "1", "01-01-90"));
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(b.listing_bytes(), entry("A.ZIP", "A", "1", "01-01-90") + entry("B.ZIP", "B's own", "1", "01-01-90"));
  EXPECT_EQ(names_in(b.work()), (std::vector<std::string>{"file_id.diz", "mine.diz"}));
}

const fs::path realdata = REALDATA_DIR;

// A board of real distribution archives: the entries whose archive's
// first description line differs are rewritten, everything else stays,
// and a second run changes nothing.
TEST(whole_job, board_of_real_archives) {
  // The skip leaves the test at once, so a checkout without the data passes without running
  // anything below.
  if (!fs::exists(realdata / "archives")) GTEST_SKIP() << "no real data at " << realdata;
  board b;
  std::string listing = header;
  std::vector<std::string> names;
  for (const auto& archive : fs::directory_iterator(realdata / "archives")) {
    std::string name = archive.path().filename().string();
    // Files without a dot in their name are neither copied nor listed, and so are not counted in
    // the check against names.size() either.
    if (name.find('.') == std::string::npos) continue;
    fs::copy_file(archive.path(), b.uploads() / name);
    names.push_back(name);
  }
  // A directory is read in no fixed order; sorting gives the same listing on every machine.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    listing += entry(name, "Placeholder", "1000", "01-01-95") + continuation("Uploaded by: Tester") +
               continuation("Downloaded: [0]");
  listing += entry("NOTHERE.ZIP", "Missing", "1", "01-01-95");
  b.set_listing(listing);
  outcome first = b.run_notalis();
  ASSERT_EQ(first.status, 0) << first.out;
  std::string after = b.listing_bytes();
  EXPECT_NE(after, listing);
  EXPECT_NE(after.find(entry("NOTHERE.ZIP", "Missing", "1", "01-01-95")), std::string::npos);
  // Moving one character past each match is enough to find the next one and not the same one
  // again.
  std::size_t found = 0, pos = 0;
  while ((pos = first.out.find("Found Description File\n", pos)) != std::string::npos) ++found, ++pos;
  // The remaining checks would mean little if hardly any archive had a description, so at least
  // ten must be found.
  EXPECT_GE(found, 10u);
  // Every entry kept its two bookkeeping lines.
  std::size_t uploads = 0;
  // The loop before ended with pos at npos; without this reset the next search would find nothing.
  pos = 0;
  // Both lines are searched for as one string, so an entry counts only if they are still next to
  // each other and in order.
  while ((pos = after.find(continuation("Uploaded by: Tester") + continuation("Downloaded: [0]"), pos)) !=
         std::string::npos)
    ++uploads, ++pos;
  EXPECT_EQ(uploads, names.size());
  outcome second = b.run_notalis();
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(b.listing_bytes(), after);
  EXPECT_TRUE(names_in(b.work()).empty());
  EXPECT_TRUE(names_in(b.scratch_parent()).empty());
}

// --tidy --width 45 --max-lines 10 makes an uploader's description fit
// a classic listing, and a second run changes nothing; without them every
// byte of the description goes in as it came.
TEST(whole_job, descriptions_tidied_on_request) {
  // Each part tries one rule: colour codes, UTF-8 letters, blanks at a line's end, a tab, a line
  // too long for the width, a run of blank lines, and more lines than allowed.
  const std::string diz =
      "\x1b[1;33m  J\xc3\xbcrgen's Caf\xc3\xa9 Door\x1b[0m   \r\n\r\n\tA lobby game for up to eight players, with ANSI "
      "colour and a hall of fame.\r\n\r\n\r\n"
      "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n\r\n";
  board b;
  make_zip_with_description(b.uploads() / "CAFE.ZIP", diz);
  b.set_listing(entry("CAFE.ZIP", "Old") + continuation("Uploaded by: Sysop"));
  // Width 45 is met exactly: the tab's 8 columns and the 37 characters up to "players," fill it,
  // and the rest wraps without an indent. The two blank lines become one, and ü and é become the
  // single bytes 0x81 and 0x82. Title, blank, two wrapped lines, blank and "1" to "5" make ten, so
  // "6" to "9" are cut. The bookkeeping line isn't counted.
  const std::vector<std::string> args = {"--tidy", "--width", "45", "--max-lines", "10", b.config().string()};
  outcome first = b.run_notalis({.args = args});
  ASSERT_EQ(first.status, 0) << first.out;
  // Leading blanks stay; the tab is eight columns' worth of them.
  const std::string tidied = entry("CAFE.ZIP", "  J\x81rgen's Caf\x82 Door") + continuation("") +
                             continuation("        A lobby game for up to eight players,") +
                             continuation("with ANSI colour and a hall of fame.") + continuation("") +
                             continuation("1") + continuation("2") + continuation("3") + continuation("4") +
                             continuation("5") + continuation("Uploaded by: Sysop");
  EXPECT_EQ(b.listing_bytes(), tidied);
  outcome second = b.run_notalis({.args = std::vector<std::string>{"--summary", "--tidy", "--width", "45",
                                                                   "--max-lines", "10", b.config().string()}});
  EXPECT_EQ(b.listing_bytes(), tidied);
  // Equal bytes alone could also come from rewriting the same text, so the count is checked too.
  // It shows that the tidied first line is what is compared with the listing, as the raw one with
  // its colour codes would differ each time. The space before the 0 keeps "10 rewritten" from
  // matching.
  EXPECT_NE(second.out.find(" 0 rewritten, 1 unchanged"), std::string::npos) << second.out;

  // The same archive goes against a fresh old entry, so that the run without options has something
  // to rewrite.
  b.set_listing(entry("CAFE.ZIP", "Old"));
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_NE(b.listing_bytes().find("\x1b[1;33m  J\xc3\xbcrgen's Caf\xc3\xa9 Door\x1b[0m"), std::string::npos);
}

}  // namespace
