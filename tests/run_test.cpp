// The run frame end to end: the real notalis on boards in temporary
// folders, with no archive present (the command line's table has one).

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// 0xC4 and 0xCD lie above ASCII and are not valid UTF-8 in this order, so any step that recoded
// the text instead of copying bytes would change the header and fail the comparisons below.
const std::string header = "\xc4\xc4\xc4 Files of the month \xc4\xc4\xc4\r\n\xcd\xcd\xcd\r\n";

// Even a listing that needs no change goes through the full cycle: the new listing replaces the
// old, the old bytes stay as FILES.BAK, and neither FILES.tmp nor anything in the working or
// scratch folders is left behind.
TEST(run, header_only_listing_comes_back_byte_for_byte_with_its_backup) {
  board b;
  b.set_listing(header);
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(b.listing_bytes(), header);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), header);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));
  EXPECT_TRUE(names_in(b.work()).empty());
  EXPECT_TRUE(names_in(b.scratch_parent()).empty());
  EXPECT_EQ(r.out, "");  // not a terminal: no screen clearing either
}

TEST(run, listing_is_copied_as_dos_text) {
  // A line feed without a carriage return right before it gains one, and other bytes stay. In
  // "a\r\r\nb\n\r\n" the first LF already has its CR, the one after b gets one, and the last pair
  // is kept, giving "a\r\r\nb\r\n\r\n". A last line without an end gets none. Literals are broken
  // after \x1a because a hex escape swallows every hex digit that follows, and B is one.
  struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"empty", "", ""},
      {"crlf", header + "DEMO.ZIP   985  01-15-93  Demo\r\n    more\r\n",
       header + "DEMO.ZIP   985  01-15-93  Demo\r\n    more\r\n"},
      {"bare_lf", "A.ZIP 1 2 x\n\n", "A.ZIP 1 2 x\r\n\r\n"},
      {"lone_cr", "A.ZIP 1\r 2 x\r\n\r", "A.ZIP 1\r 2 x\r\n\r"},
      {"progress_crs", "50%\r75%\r100%\r\n", "50%\r75%\r100%\r\n"},
      {"cr_only_listing", "A.ZIP 1 2 x\rB.ZIP 1 2 y\r", "A.ZIP 1 2 x\rB.ZIP 1 2 y\r"},
      {"crs_before_bare_lf", "a\r\r\nb\n\r\n", "a\r\r\nb\r\n\r\n"},
      {"last_line_without_end", "A.ZIP 1 2 x\r\nB.ZIP 1 2 y", "A.ZIP 1 2 x\r\nB.ZIP 1 2 y"},
      {"header_line_without_end", "\xc4\xc4", "\xc4\xc4"},
      {"sub_in_the_middle_and_at_the_end",
       "A\x1a"
       "B\r\nC\r\n\x1a",
       "A\x1a"
       "B\r\nC\r\n\x1a"},
      {"long_lines", std::string(5000, 'x') + "\r\n" + std::string(79, 'y') + "\r\n",
       std::string(5000, 'x') + "\r\n" + std::string(79, 'y') + "\r\n"},
      {"other_line_after_body", "A.ZIP 1 2 x\r\n\xc4 other\r\n", "A.ZIP 1 2 x\r\n\xc4 other\r\n"},
  };
  for (const auto& c : cases) {
    // A fresh board for each case, so that the FILES.BAK read below can come from this run and no
    // earlier one.
    board b;
    b.set_listing(c.before);
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 0) << c.name << r.out;
    EXPECT_EQ(b.listing_bytes(), c.after) << c.name;
    // The backup holds the bytes from before the line ends were converted, so it is compared with
    // the input and not with the result.
    EXPECT_EQ(read_file(b.root() / "FILES.BAK"), c.before) << c.name;
  }
}

// Each fatal condition: its message, exit 1, the listing untouched, no
// new listing left, the working folder and the scratch parent empty.
TEST(run, fatal_conditions_touch_nothing) {
  // prepare is a plain function pointer, so its lambdas can capture nothing and reach the files
  // through the board they are given. In message, %C stands for the configuration's path, %L for
  // the listing's, %R/ for the board's root folder and %E for the host's wording of a missing
  // file.
  struct fatal_case {
    const char* name;
    void (*prepare)(const board&);
    std::string message;
  } cases[] = {
      {"missing_config", [](const board& b) { fs::remove(b.config()); },
       "Can't Find Configuration File or File Failed to Open\n%C: %E\n"},
      {"config_lacks_line_3", [](const board& b) { write_file(b.config(), "a\r\nb\r\n"); },
       "Configuration File Lacks Line 3\n%C has two lines, but lines 1 and 2 are not used: line 3 is the upload "
       "folder, line 4 the listing\n"},
      {"config_is_a_folder",
       [](const board& b) {
         // The file has to go first: create_directory cannot make a folder where a regular file
         // stands.
         fs::remove(b.config());
         fs::create_directory(b.config());
       },
       "Can't Find Configuration File or File Failed to Open\n%C: Is a directory\n"},
      {"config_lacks_line_4", [](const board& b) { write_file(b.config(), "a\r\nb\r\n/up\r\n\r\n"); },
       "Configuration File Lacks Line 4\n"},
      {"missing_listing", [](const board& b) { fs::remove(b.listing()); }, "Can't Open %L\n%E\n"},
      {"listing_is_a_folder",
       [](const board& b) {
         fs::remove(b.listing());
         fs::create_directory(b.listing());
       },
       "Can't Open %L\nIs a directory\n"},
      {"backup_not_writable", [](const board& b) { fs::create_directory(b.root() / "FILES.BAK"); },
       "Can't Make Backup %R/FILES.BAK\nIs a directory\n"},
      {"new_listing_not_creatable", [](const board& b) { fs::create_directory(b.root() / "FILES.tmp"); },
       "Can't Open %R/FILES.tmp\nIs a directory\n"},
  };
  const std::string listing = header + "A.ZIP 1 2 x\r\n";
  for (const auto& c : cases) {
    board b;
    b.set_listing(listing);
    // The damage is done after the listing is written, so each case starts from a complete board
    // and differs from a working one in a single point.
    c.prepare(b);
    // The table is const, so the placeholders are filled in on a copy. Each replacement handles
    // the first occurrence alone, so a message may use a placeholder once at most.
    std::string message = c.message;
    if (auto at = message.find("%L"); at != std::string::npos) message.replace(at, 2, b.listing().string());
    // Joining an empty name to a path adds a trailing separator, in the host's own style. All
    // three characters of "%R/" are therefore replaced: with a root of /tmp/b the text becomes
    // "/tmp/b/FILES.BAK".
    if (auto at = message.find("%R/"); at != std::string::npos) message.replace(at, 3, (b.root() / "").string());
    if (auto at = message.find("%C"); at != std::string::npos) message.replace(at, 2, b.config().string());
    if (auto at = message.find("%E"); at != std::string::npos) message.replace(at, 2, missing_file_reason());
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, message) << c.name;
    // Two cases remove the listing or put a folder in its place, which leaves no bytes to compare.
    if (fs::is_regular_file(b.listing())) {
      EXPECT_EQ(b.listing_bytes(), listing) << c.name;
    }
    // In that case prepare itself made FILES.tmp, as a folder, so it is expected to be there
    // still.
    if (std::string(c.name) != "new_listing_not_creatable") {
      EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp")) << c.name;
    }
    EXPECT_TRUE(names_in(b.work()).empty()) << c.name;
    EXPECT_TRUE(names_in(b.scratch_parent()).empty()) << c.name;
  }
}

TEST(run, listing_the_user_may_not_write_is_not_opened) {
  // Root passes POSIX permission checks whatever the mode bits say, so the test sets up the board
  // as root and has the program run as an unprivileged user.
  NEEDS_ROOT_ON_POSIX();
  board b;
  b.set_listing("A.ZIP 1 2 x\r\n");
  fs::permissions(b.listing(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The folder is opened to everyone so that creating files in it cannot be what fails: the
  // listing's own read-only mode is left as the reason for the refusal.
  fs::permissions(b.root(), fs::perms::all);
#ifdef _WIN32
  // Append mode probes for write access without truncating the listing, whose bytes are compared
  // later.
  if (std::ofstream(b.listing(), std::ios::app))
    GTEST_SKIP() << "the read-only attribute does not keep this user from writing (wine run as root)";
#endif
  outcome r = b.run_notalis({.as_nobody = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't Open " + b.listing().string() + "\n" + access_denied_reason() + "\n");
  EXPECT_EQ(b.listing_bytes(), "A.ZIP 1 2 x\r\n");
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));
  // Adds the owner's write bit and keeps the read bits. Windows refuses to delete a file that is
  // read-only.
  fs::permissions(b.listing(), fs::perms::owner_write, fs::perm_options::add);
}

// The one table of the command line: no operand, --help, --version, an
// unknown option, every operand an area, options before and after CONFIG
// and after --, bundled and attached options, -o FILE and -o -, and a
// fatal message on both streams, so that cron's >/dev/null hides none.
TEST(run, command_line) {
  const std::string usage = "Command Line should be:  NOTALIS configfile\n";
  const std::string old_listing = entry("NEW.ZIP", "Old text"), new_listing = entry("NEW.ZIP", "New text");
  const std::string preview = "NEW.ZIP: would be rewritten: \"Old text\" -> \"New text\"\n";
  // Picks two expectations at once: which listing text must be on disk after the run, and whether
  // FILES.BAK exists.
  enum listing_after { kept, rewritten };
  // Cases are filled in by position, so a new field belongs at the end, with a default. For out
  // and err, {} means no exact check while "" demands an empty stream; an empty out_starts matches
  // any output.
  struct {
    const char* name;
    std::vector<std::string> args;  // "%C": the configuration; in an argument, "%O": OUT.BBS's path
    int status;
    listing_after listing;
    std::optional<std::string> out, err;  // exactly, when given
    std::string out_starts;               // "%L": the listing's path
    std::vector<std::string> out_has, err_has;
    bool err_is_out = false;
    bool no_listing = false;  // the listing removed first
  } cases[] = {
      {"no operand", {}, 1, kept, usage, usage},
      {"help",
       {"--help"},
       0,
       kept,
       {},
       {},
       "Usage: notalis [OPTION]... CONFIG...\n",
       {"line 3", "--dry-run", "--output", "--summary", "--help", "--version"}},
      {"version", {"--version"}, 0, kept, {}, {}, "notalis "},
      {"unknown option", {"--frobnicate", "x.cfg"}, 1, kept, usage, "notalis: unknown option --frobnicate\n" + usage},
      // Every operand is an area: one that cannot be read stops, the
      // others are done.
      {"an operand that is no configuration",
       {"%C", "missing.cfg"},
       1,
       rewritten,
       {},
       {},
       "",
       {"Area missing.cfg:\nCan't Find Configuration File or File Failed to Open\n"}},
      {"option before the configuration", {"--dry-run", "%C"}, 0, kept, preview},
      {"option after the configuration", {"%C", "--dry-run"}, 0, kept, preview},
      {"short option after the configuration", {"%C", "-n"}, 0, kept, preview},
      {"configuration after --", {"--", "%C"}, 0, rewritten, {}, {}, "", {"Found NEW.ZIP\n"}},
      {"configuration alone", {"%C"}, 0, rewritten, {}, {}, "", {"Found NEW.ZIP\n"}},
      {"bundled options", {"-qn", "%C"}, 0, kept, preview},
      {"bundled with a value attached", {"-qj4", "-n", "%C"}, 0, kept, preview},
      {"-o with its value attached", {"-q", "-o%O", "%C"}, 0, kept, ""},
      // -o -: the new listing on standard output, the status lines apart.
      {"-o -",
       {"-o", "-", "--summary", "%C"},
       0,
       kept,
       new_listing,
       {},
       "",
       {},
       {"Found NEW.ZIP\n", "Summary: 1 listing line, 1 entry, 1 archive present"}},
      {"a fatal message on both streams", {"--quiet", "%C"}, 1, kept, {}, {}, "Can't Open %L\n", {}, {}, true, true},
  };
  for (const auto& c : cases) {
    board b;
    make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
    b.set_listing(old_listing);
    if (c.no_listing) fs::remove(b.listing());
    const fs::path output = b.root() / "OUT.BBS";
    // Works on a copy because the table is const. The search looks inside each argument, so "-o%O"
    // becomes -o with the path attached; "%C" is left for run_with.
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
      if (std::size_t at = arg.find("%O"); at != std::string::npos) arg.replace(at, 2, output.string());
    outcome r = b.run_with(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    // Without an exact text the output is compared with itself, which passes; err_is_out below
    // uses the same device.
    EXPECT_EQ(r.out, c.out.value_or(r.out)) << c.name;
    EXPECT_EQ(r.err, c.err.value_or(r.err)) << c.name;
    std::string starts = c.out_starts;
    if (std::size_t at = starts.find("%L"); at != std::string::npos) starts.replace(at, 2, b.listing().string());
    EXPECT_TRUE(r.out.starts_with(starts)) << c.name << "\n" << r.out;
    for (const std::string& part : c.out_has) EXPECT_NE(r.out.find(part), std::string::npos) << c.name << ": " << part;
    for (const std::string& part : c.err_has) EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << part;
    EXPECT_EQ(r.err, c.err_is_out ? r.out : r.err) << c.name;
    if (!c.no_listing) {
      EXPECT_EQ(b.listing_bytes(), c.listing == kept ? old_listing : new_listing) << c.name;
      // A backup belongs to a replaced listing: previews, -o and failed runs must leave none.
      EXPECT_EQ(fs::exists(b.root() / "FILES.BAK"), c.listing == rewritten) << c.name;
    }
    // Only the previews preview.
    EXPECT_EQ(r.out.find("would be rewritten") != std::string::npos, c.out == preview) << c.name << "\n" << r.out;
    // Looks at c.args, where the placeholder still stands, and not at args, where it has been
    // replaced. The size test comes first because some cases have fewer than two arguments.
    if (c.args.size() > 1 && c.args[1] == "-o%O") {
      EXPECT_EQ(read_file(output), new_listing) << c.name;
    }
  }

#ifndef _WIN32
  // The scratch folder comes with the first present archive: a run with
  // none needs none. One that cannot be made names the folder it was to
  // be in. (Windows takes its own temporary folder when TMPDIR names none.)
  board b;
  // The bare line feed makes the first run visible: it turns into CR LF, and the check after the
  // second, failing run expects exactly that text.
  b.set_listing("A.ZIP 1 2 x\n");
  // This folder is never created, so TMPDIR names a place where no scratch folder can be made.
  std::string no_folder = (b.scratch_parent() / "no-such-folder").string();
  outcome nothing_present =
      run_program({NOTALIS_BIN, b.config().string()}, {.cwd = b.work(), .env = {{"TMPDIR", no_folder}}});
  EXPECT_EQ(nothing_present.status, 0) << nothing_present.err;
  // The entry's archive now exists, so the same command that just succeeded has something to
  // extract and needs its scratch folder.
  make_zip_with_description(b.uploads() / "A.ZIP", "New text\r\n");
  outcome no_scratch =
      run_program({NOTALIS_BIN, b.config().string()}, {.cwd = b.work(), .env = {{"TMPDIR", no_folder}}});
  EXPECT_NE(no_scratch.status, 0);
  EXPECT_NE(no_scratch.err.find("Can't Make Scratch Folder\n" + no_folder + ": "), std::string::npos) << no_scratch.err;
  // As the first run left it.
  EXPECT_EQ(b.listing_bytes(), "A.ZIP 1 2 x\r\n");
#endif
}

TEST(run, backup_and_new_listing_names) {
  // The backup's name is cut at the first dot, not the last: files.d.lst gives files.BAK, not
  // files.d.BAK. A name without a dot has .BAK added.
  struct {
    const char* listing;
    const char* backup;                // nullptr: the listing is its own backup
    const char* configured = nullptr;  // line 4's spelling, when not the listing's
  } cases[] = {
      {"FILES", "FILES.BAK"},
      {"FILES.1", "FILES.BAK"},
      {"FILES.BAK", nullptr},
      {"FILES.tmp", "FILES.BAK"},
      {"files.d.lst", "files.BAK"},
      // The names come from the listing's name as it is spelled on disk,
      // on every platform.
      {"FILES.BBS", "FILES.BAK", "files.bbs"},
  };
  for (const auto& c : cases) {
    board b;
    fs::path listing = b.root() / c.listing;
    write_file(listing, "A.ZIP 1 2 x\n");
    b.configure(b.uploads().string(), (b.root() / (c.configured ? c.configured : c.listing)).string());
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 0) << c.listing << r.out;
    EXPECT_EQ(read_file(listing), "A.ZIP 1 2 x\r\n") << c.listing;
    // The whole folder is compared, so a leftover under any name fails the case, not just a
    // FILES.tmp.
    std::vector<std::string> expected = {"board.cfg", c.listing, "tmp", "uploads", "work"};
    if (c.backup != nullptr) {
      EXPECT_EQ(read_file(b.root() / c.backup), "A.ZIP 1 2 x\n") << c.listing;
      expected.push_back(c.backup);
    }
    // Vectors compare element by element and the backup was pushed on last, so the order has to be
    // settled first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(b.root()), expected) << c.listing;
  }
}

// Over runs of any sizes the new listing and the new backup come out
// exact, and a backup that is a symbolic link is replaced, never written
// through.
TEST(run, backups_over_runs) {
  board b;
  // Sizes go from 20002 bytes to 12 and then to 40004. A backup or listing overwritten in place
  // without being cut would keep the tail of the longer one in the second run.
  const std::string big = std::string(20000, 'x') + "\r\n";
  // Ends in a bare line feed, so the converted listing (13 bytes) and its backup (12) differ and
  // cannot be mistaken for each other.
  const std::string small = "A.ZIP 1 2 x\n";
  b.set_listing(big);
  ASSERT_EQ(b.run_notalis().status, 0);
  b.set_listing(small);
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(b.listing_bytes(), "A.ZIP 1 2 x\r\n");
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), small);
  b.set_listing(big + big);
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(b.listing_bytes(), big + big);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), big + big);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));

  fs::path outside = b.root() / "outside.txt";
  write_file(outside, "not a backup");
  // A link cannot be made under a name already taken, and the runs above left a regular FILES.BAK.
  fs::remove(b.root() / "FILES.BAK");
  if (!make_symlink(outside, b.root() / "FILES.BAK")) GTEST_SKIP() << "no symbolic links here";
  b.set_listing(small);
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(read_file(outside), "not a backup");
  EXPECT_FALSE(fs::is_symlink(b.root() / "FILES.BAK"));
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), small);
  EXPECT_EQ(b.listing_bytes(), "A.ZIP 1 2 x\r\n");
}

TEST(run, backslash_paths_and_relative_paths) {
  board b;
  b.set_listing("A.ZIP 1 2 x\n");
  // Both paths start from the working folder, a sibling of uploads, and use backslashes on every
  // host.
  b.configure("..\\uploads", "..\\FILES.BBS");
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.listing_bytes(), "A.ZIP 1 2 x\r\n");
  EXPECT_TRUE(fs::exists(b.root() / "FILES.BAK"));
  // On POSIX a backslash is an ordinary character in a file name, so an untranslated path would
  // name a file inside the working folder; its being empty shows that none was made.
  EXPECT_TRUE(names_in(b.work()).empty());
}

TEST(run, permission_bits_are_kept) {
  SKIP_ON_WINDOWS("a new file takes its folder's permissions");
  board b;
  b.set_listing("A.ZIP 1 2 x\n");
  // Read and write for the owner plus read for the group is 0640. A new file under the common
  // umask of 022 would come out as 0644, so the mode has to be carried over to both files.
  fs::permissions(b.listing(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(facts_of(b.listing()).mode, 0640u);
  EXPECT_EQ(facts_of(b.root() / "FILES.BAK").mode, 0640u);
}

TEST(run, symlinked_listing_keeps_its_link) {
  board b;
  fs::create_directory(b.root() / "real");
  fs::path target = b.root() / "real" / "LIST.BBS";
  write_file(target, "A.ZIP 1 2 x\n");
  // The link takes the listing's place, so no set_listing comes before it; the bytes were written
  // straight to the target.
  if (!make_symlink(target, b.listing())) GTEST_SKIP() << "no symbolic links here";
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out;
  // Renaming a new file onto the configured path would replace the link itself and leave the
  // target with its old text.
  EXPECT_TRUE(fs::is_symlink(b.listing()));
  EXPECT_EQ(read_file(target), "A.ZIP 1 2 x\r\n");
  // The backup goes beside the link and takes the link's name, FILES.BAK, so the target's folder
  // gains neither a LIST.BAK nor a temporary file.
  EXPECT_EQ(names_in(b.root() / "real"), std::vector<std::string>{"LIST.BBS"});
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), "A.ZIP 1 2 x\n");
}

}  // namespace
