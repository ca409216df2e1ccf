// The steps of a run in the listing's own place, each driven on its own
// over real files in a folder of the test's: the walk with its link rule,
// the claim of the run's names, the backup, and the late lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/block_stream.h"
#include "platform/files.h"
#include "update/failure.h"
#include "update/late_lines.h"
#include "update/listing_backup.h"
#include "update/listing_claim.h"
#include "update/listing_walk.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <process.h>
// The folder's name below takes the process number through getpid(), which the Windows header
// declares with a leading underscore.
#define getpid _getpid
#endif

namespace notalis {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own with a listing FILES.BBS in it, and the
// settings of a run over it.
struct place {
  fs::path folder;
  settings s;

  // Makes the folder and the settings but not the listing itself: each test writes that file, or
  // leaves it out, before it walks.
  explicit place(const std::string& listing = "FILES.BBS") {
    // Counted up for each place, so two of them in one process get separate folders; the process
    // number keeps test programs running at the same time apart.
    static int made = 0;
    folder = fs::temp_directory_path() / ("notalis-place-" + std::to_string(getpid()) + "-" + std::to_string(made++));
    // A process number can come round again, and files left under it would look like names already
    // taken.
    fs::remove_all(folder);
    fs::create_directories(folder);
    use_listing(listing);
    // The tests make a second claim in the same thread that holds the first, so no wait could ever
    // see the names given up.
    s.lock_wait_ms = 0;
  }
  // Tests declare the place before the handles and claims over it, so those are gone by the time
  // the folder is removed. The error code form is used because an exception leaving a destructor
  // would end the program.
  ~place() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The name is what messages are expected to repeat, as in "area/FILES.BBS"; the path is the same
  // file inside the test's folder. Both have to change together.
  void use_listing(const std::string& name) {
    s.listing_name = name;
    s.listing_path = path(name);
  }
  std::string path(const std::string& name) const { return (folder / name).string(); }
  // Binary mode keeps CR LF as given on Windows too. An existing file is cut to nothing first, and
  // the stream closes with the statement, so the next step sees all the bytes.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  // A file that can't be opened reads as an empty string, so tests compare with text that isn't
  // empty.
  std::string read(const std::string& name) const {
    std::ifstream in(folder / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  walked_file walk() const { return walk_to_listing(s, true); }
};

// The first line of the fatal message `step` ends with; empty when it
// ends with none.
std::string fatal_head(const std::function<void()>& step) {
  try {
    step();
  } catch (const fatal_error& error) {
    // With no line end in the message, find() gives npos and substr() returns all of it.
    // Exceptions of other types pass through and fail the test.
    return error.message.substr(0, error.message.find('\n'));
  }
  return {};
}

// What an open file holds: read through its handle, as a new file of the
// run's own may be opened by no other.
std::string contents_of(const file_handle& file) {
  std::string bytes;
  char block[4096];
  // Each read starts at the count of bytes gathered so far, so a short read loses nothing: 5000
  // bytes may come as 4096 and then 904. Zero or a negative result ends the loop.
  for (long long n; (n = read_at(file, static_cast<std::int64_t>(bytes.size()), block, sizeof block)) > 0;)
    bytes.append(block, static_cast<std::size_t>(n));
  return bytes;
}

// The blocks themselves are dropped; what counts is that the reader has passed over the whole
// file, since the backup's comparison and the late lines both depend on what was read.
void read_through(block_reader& reader) {
  while (!reader.next_block().empty()) {
  }
}

TEST(listing_walk, reaches_a_regular_file_only) {
  struct {
    const char* name;
    std::function<void(const place&)> make;
    std::string head;  // empty: reached
    std::string says;  // in the message
  } cases[] = {
      {"a_listing", [](const place& p) { p.write("FILES.BBS", "x\r\n"); }, "", ""},
      {"nothing", [](const place&) {}, "Can't Open FILES.BBS", ""},
      {"a_folder", [](const place& p) { fs::create_directory(p.folder / "FILES.BBS"); }, "Can't Open FILES.BBS", ""},
#ifndef _WIN32
      {"a_fifo", [](const place& p) { ::mkfifo(p.path("FILES.BBS").c_str(), 0600); }, "Can't Open FILES.BBS",
       ": Not a Regular File\n"},
#endif
  };
  for (const auto& c : cases) {
    // A new folder for each case, as they all use the name FILES.BBS for something different.
    place p;
    c.make(p);
    walked_file w;
    std::string message;
    // The whole message is kept here, not just its first line as from fatal_head(), because the
    // reason looked for may stand after that line.
    try {
      w = p.walk();
    } catch (const fatal_error& error) {
      message = error.message;
    }
    EXPECT_EQ(message.substr(0, message.find('\n')), c.head) << c.name;
    // An empty `says` is found at position 0 of any message, even an empty one, so this holds
    // trivially for the cases that expect no particular reason.
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    // When the walk throws, the assignment never happens and `w` stays as it was built, without a
    // file.
    EXPECT_EQ(static_cast<bool>(w.file), c.head.empty()) << c.name;
  }
}

TEST(listing_walk, walked_again_only_through_the_same_folders) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: a folder held open cannot be moved";
#else
  place p;
  fs::create_directory(p.folder / "area");
  p.write("area/FILES.BBS", "x\r\n");
  p.use_listing("area/FILES.BBS");
  walked_file w = p.walk();
  // With nothing moved the second walk succeeds, which shows that the failure below comes from the
  // swap.
  EXPECT_TRUE(walk_to_listing_again(p.s, w));
  // The folder swapped for another of the same name.
  fs::rename(p.folder / "area", p.folder / "old");
  fs::create_directory(p.folder / "area");
  // The same name and the same bytes as before, so neither the path nor the contents can give the
  // swap away: the folder itself has to be recognised.
  p.write("area/FILES.BBS", "x\r\n");
  EXPECT_EQ(fatal_head([&] { walk_to_listing_again(p.s, w); }), "Listing area/FILES.BBS Changed During the Run");
#endif
}

TEST(listing_walk, follows_a_link_of_the_users_own) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: links there need privileges";
#else
  place p;
  fs::create_directory(p.folder / "real");
  p.write("real/FILES.BBS", "x\r\n");
  // A relative target is resolved from the folder the link is in, so this leads to real/FILES.BBS
  // inside the test's folder.
  fs::create_symlink("real/FILES.BBS", p.folder / "LINK.BBS");
  p.use_listing("LINK.BBS");
  walked_file w = p.walk();
  ASSERT_TRUE(w.file);
  // The two names stay apart: the backup goes beside the link's own name, the new listing beside
  // the file it leads to.
  EXPECT_EQ(w.name, "LINK.BBS");
  EXPECT_EQ(w.file_name, "FILES.BBS");
#endif
}

TEST(listing_claim, holds_the_names_against_other_runs) {
  place p;
  p.write("FILES.BBS", "x\r\n");
  walked_file w = p.walk();
  {
    listing_claim first(p.s, w);
    EXPECT_EQ(first.new_listing_path(), w.file_folder.path_of("FILES.tmp"));
    EXPECT_TRUE(fs::exists(p.folder / "FILES.tmp"));
    // `first` is still alive here, so the second claim has to fail in its constructor, even though
    // it comes from the same process.
    EXPECT_EQ(fatal_head([&] { listing_claim second(p.s, w); }), "Listing FILES.BBS Is in Use by Another Run");
    // The new listing's file closed, its name is one a run that is gone
    // left: taken over.
    file_handle taken = first.take_new_listing();
  }
  listing_claim after(p.s, w);
  EXPECT_TRUE(after.take_new_listing());
}

TEST(listing_claim, a_listing_called_base_tmp_gets_a_free_name) {
  place p("FILES.tmp");
  p.write("FILES.tmp", "x\r\n");
  walked_file w = p.walk();
  listing_claim claim(p.s, w);
  // The usual name, the base with .tmp, is the listing itself here; taking it for the new listing
  // would put the old text at risk.
  EXPECT_NE(claim.new_listing_path(), w.file_folder.path_of("FILES.tmp"));
  // What follows the last dot is left open, as the claim picks it.
  EXPECT_TRUE(claim.new_listing_path().starts_with(w.file_folder.path_of("FILES.tmp.")));
  EXPECT_EQ(p.read("FILES.tmp"), "x\r\n");
}

TEST(listing_claim, a_link_of_another_base_holds_its_own_base_too) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: links there need privileges";
#else
  place p;
  fs::create_directory(p.folder / "real");
  p.write("real/FILES.BBS", "x\r\n");
  fs::create_symlink("real/FILES.BBS", p.folder / "LINK.BBS");
  p.use_listing("LINK.BBS");
  walked_file w = p.walk();
  {
    listing_claim claim(p.s, w);
    EXPECT_TRUE(fs::exists(p.folder / "LINK.tmp"));
    EXPECT_TRUE(fs::exists(p.folder / "real/FILES.tmp"));
    // A run over the link's base beside it waits for this one.
    p.write("LINK.DIR", "y\r\n");
    // A copy, so that the zero wait carries over while the settings the first claim was made with
    // stay as they are.
    settings other = p.s;
    other.listing_name = "LINK.DIR";
    other.listing_path = p.path("LINK.DIR");
    walked_file beside = walk_to_listing(other, true);
    EXPECT_EQ(fatal_head([&] { listing_claim second(other, beside); }), "Listing LINK.DIR Is in Use by Another Run");
  }
  // The name beside the link is a claim alone, with no new listing behind it, and goes when the
  // claim ends.
  EXPECT_FALSE(fs::exists(p.folder / "LINK.tmp"));
#endif
}

TEST(listing_backup, a_folder_at_its_name_stops_the_run_first) {
  place p;
  p.write("FILES.BBS", "x\r\n");
  fs::create_directory(p.folder / "FILES.BAK");
  walked_file w = p.walk();
  std::string head = fatal_head([&] { listing_backup backup(p.s, w); });
  // The start and the end are checked apart, leaving open how the message writes the path between
  // them.
  EXPECT_TRUE(head.starts_with("Can't Make Backup ") && head.ends_with("FILES.BAK")) << head;

  // One that comes later stops it before the replacement, and the old
  // listing's name for the backup goes.
  fs::remove(p.folder / "FILES.BAK");
  // Built while the name is free, so the constructor's own check passes and the folder made next
  // is met by make_sure_of_place() alone.
  listing_backup backup(p.s, w);
  p.write("FILES.BBS.old", "x\r\n");
  fs::create_directory(p.folder / "FILES.BAK");
  head = fatal_head([&] { backup.make_sure_of_place(p.path("FILES.BBS.old")); });
  EXPECT_TRUE(head.starts_with("Can't Make Backup ")) << head;
  EXPECT_FALSE(fs::exists(p.folder / "FILES.BBS.old"));
}

TEST(listing_backup, a_listing_called_base_bak_is_its_own) {
  place p("FILES.BAK");
  p.write("FILES.BAK", "x\r\n");
  walked_file w = p.walk();
  // In that case in_place makes no backup at all, since writing one would overwrite the listing.
  EXPECT_TRUE(listing_backup(p.s, w).is_listing());
  place other;
  other.write("FILES.BBS", "x\r\n");
  walked_file w2 = other.walk();
  EXPECT_FALSE(listing_backup(other.s, w2).is_listing());
}

TEST(listing_backup, yesterdays_backup_kept_only_when_it_is_a_copy_of_the_listing) {
  struct {
    const char* name;
    std::string backup;  // empty: none
    bool linked;         // the backup a second name of the listing
    bool kept;
  } cases[] = {
      {"the_same_bytes", "A\r\nB\r\n", false, true}, {"other_bytes_of_that_size", "A\r\nC\r\n", false, false},
      {"longer", "A\r\nB\r\nC\r\n", false, false},   {"none", "", false, false},
      {"the_listing_itself", "", true, false},
  };
  for (const auto& c : cases) {
    place p;
    p.write("FILES.BBS", "A\r\nB\r\n");
    // An empty string stands for no backup file, not for a backup of no bytes.
    if (!c.backup.empty()) p.write("FILES.BAK", c.backup);
    // The bytes are equal by nature, yet this must not count as a backup: it shares storage with
    // the live listing and would change along with it.
    if (c.linked) fs::create_hard_link(p.folder / "FILES.BBS", p.folder / "FILES.BAK");
    walked_file w = p.walk();
    listing_backup backup(p.s, w);
    std::unique_ptr<block_reader> blocks = block_reader::of(std::move(w.file));
    ASSERT_TRUE(blocks) << c.name;
    std::optional<file_info> listing = blocks->file().info();
    // This has to come before the first block is read, as in in_place::attach(), because the
    // comparison is made while the blocks go by.
    backup.compare_as_read(listing->identity, *blocks);
    read_through(*blocks);
    // In the case "longer" the backup's first 6 bytes equal the whole listing and 3 more follow,
    // so matching every block read is not enough: the sizes must agree too.
    EXPECT_EQ(backup.already_holds_listing(*blocks), c.kept) << c.name;
  }
}

TEST(listing_backup, a_copy_replaces_the_old_backup_and_shares_nothing) {
  place p;
  p.write("FILES.BBS", "A\r\nB\r\n");
  p.write("FILES.BAK", "old\r\n");
  walked_file w = p.walk();
  listing_backup backup(p.s, w);
  // The size limits the copy: 3 of the listing's 6 bytes give "A\r\n". A run passes the count of
  // bytes it read, which keeps lines appended later out of this step.
  backup.copy_of(w.file, 3);
  EXPECT_EQ(p.read("FILES.BAK"), "A\r\n");
  // Equal text would not show this: a hard link reads the same but is the same file.
  EXPECT_FALSE(fs::equivalent(p.folder / "FILES.BAK", p.folder / "FILES.BBS"));
}

TEST(listing_backup, the_old_listing_kept_under_a_free_old_name) {
  struct {
    std::vector<std::string> taken;
    std::string kept;
  } cases[] = {
      {{}, "FILES.OLD"},
      {{"FILES.OLD"}, "FILES.OLD.1"},
      {{"FILES.OLD", "FILES.OLD.1"}, "FILES.OLD.2"},
  };
  for (const auto& c : cases) {
    place p;
    p.write("FILES.BBS", "new\r\n");
    p.write("FILES.BBS.old", "old\r\n");
    // Each file holds its own name as its text, so the check at the end notices one that was
    // overwritten or swapped with another.
    for (const std::string& name : c.taken) p.write(name, name);
    walked_file w = p.walk();
    listing_backup backup(p.s, w);
    std::string kept = backup.keep_old_listing(w.name_folder.path_of("FILES.BBS.old"));
    EXPECT_EQ(kept, w.name_folder.path_of(c.kept)) << c.kept;
    EXPECT_EQ(p.read(c.kept), "old\r\n") << c.kept;
    for (const std::string& name : c.taken) EXPECT_EQ(p.read(name), name);
  }
}

TEST(late_lines, carried_to_the_new_listing_as_dos_text_and_to_a_copy_as_they_are) {
  struct {
    const char* name;
    std::string old_listing, appended, new_listing;
  } cases[] = {
      {"none", "A\r\n", "", "A2\r\n"},
      {"dos_lines", "A\r\n", "B\r\nC\r\n", "A2\r\nB\r\nC\r\n"},
      {"unix_lines", "A\r\n", "B\nC\n", "A2\r\nB\r\nC\r\n"},
      {"after_a_cr_read_before", "A\r", "\nB\n", "A2\r\n\nB\r\n"},
  };
  for (const auto& c : cases) {
    place p;
    p.write("FILES.BBS", c.old_listing);
    p.write("FILES.BAK", c.old_listing);
    std::unique_ptr<block_reader> old = block_reader::open(p.path("FILES.BBS"), false);
    ASSERT_TRUE(old) << c.name;
    // The reader has to reach the end before the append below; what comes after that point is what
    // counts as late.
    read_through(*old);
    std::ofstream(p.folder / "FILES.BBS", std::ios::binary | std::ios::app) << c.appended;
    block_writer written(create_new_file(p.path("FILES.tmp")), p.path("FILES.tmp"));
    ASSERT_TRUE(written.write("A2\r\n") && written.finish(false)) << c.name;
    std::optional<file_info> copy = lstat_path(p.path("FILES.BAK"));
    // Both the old listing's path and the copy's are given, so one call shows both results;
    // replace_listing() fills in at most one of them.
    std::string failure = carry_late_lines({"FILES.BBS", *old, written, p.path("FILES.BBS"), p.path("FILES.BAK"),
                                            copy->identity, "FILES.BAK", settings{}.late_watch_ms});
    EXPECT_EQ(failure, "") << c.name;
    // In the last case the old text ended in CR, so the first late LF completes that pair and goes
    // over without a CR of its own; the LF after B gets one, giving "\nB\r\n".
    EXPECT_EQ(contents_of(written.file()), c.new_listing) << c.name;
    // The copy gets the late bytes unconverted, so it stays equal to the old listing byte for
    // byte, bare LF included.
    EXPECT_EQ(p.read("FILES.BAK"), c.old_listing + c.appended) << c.name;
  }
}

}  // namespace
}  // namespace notalis
