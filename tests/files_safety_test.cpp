// The files around the listing: the run writes only files it created
// itself, never through a name it did not make; the listing is wholly old
// or wholly new; every line any writer put into it survives; after a good
// run FILES.BAK is the listing as the run read it, sharing its storage
// with no live file.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "format/dos_text.h"
#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// How many rounds a race test makes: `suite` unless NOTALIS_TEST_RACE_ROUNDS
// asks for more or fewer (tools/stress --race N sets it).
int race_rounds(int suite) {
  const char* asked = std::getenv("NOTALIS_TEST_RACE_ROUNDS");
  return asked != nullptr ? std::max(1, std::atoi(asked)) : suite;
}

// A board whose run rewrites one entry: NEW.ZIP's description differs.
std::string rewriting_board(const board& b) {
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  std::string listing = entry("NEW.ZIP", "Old text") + continuation("Uploaded by: Sysop") + entry("GONE.ZIP", "Gone");
  b.set_listing(listing);
  return listing;
}

const std::string rewritten =
    entry("NEW.ZIP", "New text") + continuation("Uploaded by: Sysop") + entry("GONE.ZIP", "Gone");

struct file_state {
  std::string bytes;
  unsigned mode = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_state&) const = default;
};

file_state state_of(const fs::path& path) {
  file_facts facts = facts_of(path, false);
  if (facts.links == 0) return {"(missing)", 0, 0};
  return {read_file(path), facts.mode, facts.inode};
}

std::uint64_t inode_of(const fs::path& path) { return facts_of(path).inode; }

unsigned links_of(const fs::path& path) { return facts_of(path).links; }

// What a run may leave in the listing's folder besides the board's own.
void expect_no_leftovers(const board& b, const std::string& label) {
  for (const std::string& name : names_in(b.root()))
    EXPECT_TRUE(name.find(".tmp") == std::string::npos && name.find(".BAK.") == std::string::npos)
        << label << ": " << name;
  EXPECT_TRUE(names_in(b.scratch_parent()).empty()) << label;
}

// Hostile or stale things at the names the run makes. Whatever they point
// at, or whatever other names their files have, must not change.
TEST(files_safety, hostile_names_beside_the_listing) {
  struct hostile_case {
    const char* name;
    bool (*plant)(const board&, const fs::path& outside);  // false: cannot be planted here
    const char* message;                                   // nullptr: the run completes
  } cases[] = {
      {"tmp_symlink_to_outside",
       [](const board& b, const fs::path& o) { return make_symlink(o, b.root() / "FILES.tmp"); }, nullptr},
      {"tmp_hard_link_of_read_only_file",
       [](const board& b, const fs::path& o) { return fs::create_hard_link(o, b.root() / "FILES.tmp"), true; },
       nullptr},
      {"tmp_read_only_stale_file",
       [](const board& b, const fs::path&) {
         write_file(b.root() / "FILES.tmp", "half a listing");
         fs::permissions(b.root() / "FILES.tmp", fs::perms::owner_read);
         return true;
       },
       nullptr},
      {"tmp_dangling_symlink",
       [](const board& b, const fs::path&) { return make_symlink(b.root() / "nowhere", b.root() / "FILES.tmp"); },
       nullptr},
      {"tmp_is_a_folder", [](const board& b, const fs::path&) { return fs::create_directory(b.root() / "FILES.tmp"); },
       "Can't Open %R/FILES.tmp\nIs a directory\n"},
      {"bak_symlink_to_listing",
       [](const board& b, const fs::path&) { return make_symlink(b.listing(), b.root() / "FILES.BAK"); }, nullptr},
      {"bak_symlink_to_outside",
       [](const board& b, const fs::path& o) { return make_symlink(o, b.root() / "FILES.BAK"); }, nullptr},
      {"bak_hard_link_of_outside",
       [](const board& b, const fs::path& o) { return fs::create_hard_link(o, b.root() / "FILES.BAK"), true; },
       nullptr},
      {"bak_hard_link_of_listing",
       [](const board& b, const fs::path&) { return fs::create_hard_link(b.listing(), b.root() / "FILES.BAK"), true; },
       nullptr},
      {"bak_is_a_folder", [](const board& b, const fs::path&) { return fs::create_directory(b.root() / "FILES.BAK"); },
       "Can't Make Backup %R/FILES.BAK\nIs a directory\n"},
  };
  for (const auto& c : cases) {
    board b;
    const std::string listing = rewriting_board(b);
    fs::path outside = b.root() / "outside.txt";
    write_file(outside, "someone else's file");
    fs::permissions(outside, fs::perms::owner_read | fs::perms::group_read);
    if (!c.plant(b, outside)) continue;  // no symbolic links here
    const file_state outside_before = state_of(outside);
    outcome r = b.run_notalis();
    EXPECT_EQ(state_of(outside), outside_before) << c.name;
    EXPECT_FALSE(fs::is_symlink(b.listing())) << c.name;
    if (c.message == nullptr) {
      EXPECT_EQ(r.status, 0) << c.name << r.out;
      EXPECT_EQ(b.listing_bytes(), rewritten) << c.name;
      EXPECT_FALSE(fs::is_symlink(b.root() / "FILES.BAK")) << c.name;
      EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing) << c.name;
      EXPECT_EQ(links_of(b.root() / "FILES.BAK"), 1u) << c.name;
      EXPECT_EQ(links_of(b.listing()), 1u) << c.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(b.root() / "FILES.tmp"))) << c.name;
    } else {
      std::string message = c.message;
      message.replace(message.find("%R/"), 3, (b.root() / "").string());
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, message) << c.name;
      EXPECT_EQ(b.listing_bytes(), listing) << c.name;
    }
    if (std::string(c.name) != "tmp_is_a_folder") expect_no_leftovers(b, c.name);
  }
}

// Puts new listing bytes in place as an editor saving a file does: a new
// file renamed over the old, which other names of the old keep.
void save_listing(const board& b, const std::string& bytes) {
  write_file(b.root() / "editor.swp", bytes);
  fs::rename(b.root() / "editor.swp", b.listing());
}

// A snapshot of the board made of hard links (cp -al, rsnapshot) keeps
// what it saw, however many runs follow.
TEST(files_safety, hard_link_snapshot_survives_later_runs) {
  board b;
  rewriting_board(b);
  ASSERT_EQ(b.run_notalis().status, 0);
  fs::path snapshot = b.root() / "snapshot";
  fs::create_directory(snapshot);
  std::map<std::string, std::string> seen;
  for (const char* name : {"FILES.BBS", "FILES.BAK"}) {
    fs::create_hard_link(b.root() / name, snapshot / name);
    seen[name] = read_file(snapshot / name);
  }
  for (int run = 0; run < 3; ++run) {
    save_listing(b, b.listing_bytes() + entry("MORE" + std::to_string(run) + ".ZIP", "x"));
    make_zip_with_description(b.uploads() / "NEW.ZIP", "Text " + std::to_string(run) + "\r\n");
    ASSERT_EQ(b.run_notalis().status, 0);
  }
  for (const auto& [name, bytes] : seen) EXPECT_EQ(read_file(snapshot / name), bytes) << name;
}

// After a run that stopped, FILES.BAK is not the live listing: a board
// appending to the listing in place cannot change the backup.
TEST(files_safety, a_failed_run_leaves_the_backup_apart_from_the_listing) {
  SKIP_ON_WINDOWS("no file size limit for a process");
  board b;
  const std::string listing = rewriting_board(b);
  write_file(b.root() / "FILES.BAK", "previous backup");
  outcome r = b.run_notalis({.file_size_limit = 100});
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), "previous backup");
  EXPECT_NE(inode_of(b.root() / "FILES.BAK"), inode_of(b.listing()));
  EXPECT_EQ(b.listing_bytes(), listing);
}

// A run that changes nothing leaves the listing's file and time alone,
// and still makes the backup: a copy of its own.
TEST(files_safety, a_run_that_changes_nothing_keeps_the_listing_file) {
  board b;
  make_zip_with_description(b.uploads() / "SAME.ZIP", "Same text\r\n");
  const std::string listing = "\xc4 Area\r\n" + entry("SAME.ZIP", "SAME TEXT") + "progress 50%\r75%\r\n";
  b.set_listing(listing);
  set_mtime(b.listing(), 1000000000);
  const std::uint64_t inode = inode_of(b.listing());
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_EQ(inode_of(b.listing()), inode);
  EXPECT_EQ(facts_of(b.listing()).mtime_seconds, 1000000000);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing);
  EXPECT_NE(inode_of(b.root() / "FILES.BAK"), inode);
  // Night after night: the backup already is the listing as read.
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing);
  EXPECT_NE(inode_of(b.root() / "FILES.BAK"), inode);
  EXPECT_EQ(links_of(b.root() / "FILES.BAK"), 1u);
  expect_no_leftovers(b, "unchanged");
}

// Lines the run does not rewrite come back byte for byte, but for a bare
// LF line end, which becomes CR LF; lone CRs are data, in rebuilt entries
// too.
TEST(files_safety, untouched_bytes_come_back_exactly) {
  std::mt19937 random(437);
  for (int round = 0; round < 20; ++round) {
    board b;
    std::string bytes;
    for (int i = 0; i < 2000; ++i) bytes += static_cast<char>(random() % 256);
    b.set_listing(bytes);
    ASSERT_EQ(b.run_notalis().status, 0) << round;
    EXPECT_EQ(b.listing_bytes(), notalis::as_dos_text(bytes)) << round;
  }
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  b.set_listing(entry("NEW.ZIP", "Old") + continuation("Uploaded by: A\rB") + continuation("dropped\r") +
                "tail\r 1\r\n");
  ASSERT_EQ(b.run_notalis().status, 0);
  EXPECT_EQ(b.listing_bytes(), entry("NEW.ZIP", "New text") + continuation("Uploaded by: A\rB") + "tail\r 1\r\n");
}

// A new listing that agrees with the listing up to a change deep inside
// it, past many blocks, still comes out whole; so do lines longer than
// the blocks the listing is read in.
TEST(files_safety, changes_deep_in_a_large_listing) {
  std::string filler;
  for (int i = 0; i < 20000; ++i) filler += entry("F" + std::to_string(i) + ".ZIP", "Filler text");
  const std::string long_line = "  " + std::string(700000, 'x');
  const std::string longer_line = " " + std::string(3 << 20, 'y');
  struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"rewrite_in_the_middle", filler + entry("NEW.ZIP", "Old") + filler,
       filler + entry("NEW.ZIP", "New text") + filler},
      {"rewrite_at_the_end", filler + entry("NEW.ZIP", "Old"), filler + entry("NEW.ZIP", "New text")},
      {"bare_lf_at_the_end", filler + "last\n", filler + "last\r\n"},
      {"one_byte_more", filler + "\r", filler + "\r"},
      {"long_lines_as_they_stand", filler + long_line + "\r\n" + filler + longer_line + "\r\n" + filler,
       filler + long_line + "\r\n" + filler + longer_line + "\r\n" + filler},
      {"long_lines_with_bare_lf", filler + long_line + "\n" + filler + longer_line + "\n" + filler,
       filler + long_line + "\r\n" + filler + longer_line + "\r\n" + filler},
      {"long_line_then_a_rewrite", filler + longer_line + "\r\n" + entry("NEW.ZIP", "Old") + filler,
       filler + longer_line + "\r\n" + entry("NEW.ZIP", "New text") + filler},
      {"long_last_line", filler + longer_line, filler + longer_line},
  };
  for (const auto& c : cases) {
    board b;
    make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
    b.set_listing(c.before);
    const std::uint64_t inode = inode_of(b.listing());
    ASSERT_EQ(b.run_notalis().status, 0) << c.name;
    EXPECT_TRUE(b.listing_bytes() == c.after) << c.name;
    EXPECT_EQ(inode_of(b.listing()) == inode, c.before == c.after) << c.name;
    EXPECT_TRUE(read_file(b.root() / "FILES.BAK") == c.before) << c.name;
  }
}

// Two areas whose listings share a base (FILES.BBS and FILES.TXT) share
// FILES.tmp and FILES.BAK: their runs never write each other's lines.
TEST(files_safety, listings_sharing_a_base) {
  board b;
  make_zip_with_description(b.uploads() / "ONE.ZIP", "Area one text\r\n");
  make_zip_with_description(b.uploads() / "TWO.ZIP", "Area two text\r\n");
  const std::string area1 = entry("ONE.ZIP", "Old one");
  const std::string area2 = entry("TWO.ZIP", "Old two");
  fs::path listing2 = b.root() / "FILES.TXT";
  fs::path config2 = b.root() / "area2.cfg";
  write_file(config2, "two\r\n\r\n" + b.uploads().string() + "\r\n" + listing2.string() + "\r\n");
  // Runs with `slow` mark when they reach their extractor: then they
  // hold FILES.tmp.
  fs::path marks = b.root() / "marks";
  fs::create_directory(marks);
  auto reached_extractor = [&](std::size_t runs) {
    return wait_until([&] { return names_in(marks).size() >= runs; }, "a run of area 1 to reach its extractor");
  };
  // Long enough for a second run to start and find FILES.tmp held.
  run_options slow = b.with_extractor_standin("mark " + marks.string() + "\ndelay 700");
  run_options other;
  other.args = std::vector<std::string>{config2.string()};

  // Killed: area 2's run finds area 1's new listing stale.
  b.set_listing(area1);
  write_file(listing2, area2);
  auto killed = b.start_notalis(slow);
  ASSERT_TRUE(reached_extractor(1)) << killed->wait().out;
  killed->kill_hard();
  killed->wait();
  ASSERT_TRUE(fs::exists(b.root() / "FILES.tmp"));
  fs::remove_all(b.scratch_parent());  // what a killed run cannot remove
  fs::create_directory(b.scratch_parent());
  outcome two = b.run_notalis(other);
  EXPECT_EQ(two.status, 0) << two.out;
  EXPECT_EQ(b.listing_bytes(), area1);
  EXPECT_EQ(read_file(listing2), entry("TWO.ZIP", "Area two text"));

  // Side by side: the second waits for the first, then goes ahead.
  b.set_listing(area1);
  write_file(listing2, area2);
  auto first = b.start_notalis(slow);
  ASSERT_TRUE(reached_extractor(2)) << first->wait().out;
  outcome second = b.run_notalis(other);
  outcome first_done = first->wait();
  EXPECT_EQ(first_done.status, 0) << first_done.out;
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(b.listing_bytes(), entry("ONE.ZIP", "Area one text"));
  EXPECT_EQ(read_file(listing2), entry("TWO.ZIP", "Area two text"));

  // Past the wait: the second stops without touching anything.
  b.set_listing(area1);
  write_file(listing2, area2);
  const fs::path release = b.root() / "release";
  run_options holding = b.with_extractor_standin("mark " + marks.string() + "\nawait " + release.string());
  auto holder = b.start_notalis(holding);
  ASSERT_TRUE(reached_extractor(3)) << holder->wait().out;
  run_options impatient = other;
  impatient.env["NOTALIS_TEST_LOCK_WAIT_MS"] = "300";
  outcome refused = b.run_notalis(impatient);
  write_file(release, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Listing " + listing2.string() + " Is in Use by Another Run\n");
  EXPECT_EQ(read_file(listing2), area2);
  EXPECT_EQ(holder->wait().status, 0);
  EXPECT_EQ(b.listing_bytes(), entry("ONE.ZIP", "Area one text"));
  expect_no_leftovers(b, "shared base");
}

// Runs that wait for each other each work on the listing as the one
// before left it.
TEST(files_safety, waiting_runs_read_the_listing_anew) {
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  b.set_listing(entry("NEW.ZIP", "Old text"));
  fs::path marks = b.root() / "marks";
  fs::create_directory(marks);
  run_options slow = b.with_extractor_standin("mark " + marks.string() + "\ndelay 500");
  auto first = b.start_notalis(slow);
  ASSERT_TRUE(wait_until([&] { return !names_in(marks).empty(); }, "the first run to reach its extractor"));
  // Those that wait are quick: each waits for the runs before it at most
  // as long as a run waits.
  auto second = b.start_notalis();
  auto third = b.start_notalis();
  for (auto* run : {first.get(), second.get(), third.get()}) {
    outcome r = run->wait();
    EXPECT_EQ(r.status, 0) << r.out;
  }
  EXPECT_EQ(b.listing_bytes(), entry("NEW.ZIP", "New text"));
  expect_no_leftovers(b, "waiting runs");
}

// A board appends uploads (open, append, close) in bursts while runs
// follow each other: every appended line is in the listing at the end,
// whether a run met it before or after its replacement.
TEST(files_safety, appended_lines_are_never_lost) {
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  b.set_listing(entry("NEW.ZIP", "Old text"));
  // Quiet spells between the bursts long enough for whole runs, however
  // slow this build and this machine are today.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(b.run_notalis().status, 0);
  auto one_run = std::chrono::steady_clock::now() - start;
  const auto quiet = std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(40), 3 * one_run);
  std::atomic<bool> writing = true;
  std::atomic<int> refused = 0;
  const int lines = 300;
  std::thread board_writer([&] {
    for (int i = 0; i < lines; ++i) {
      if (!append_to_file(b.listing(), entry("UP" + std::to_string(1000 + i) + ".ZIP", "Appended"))) ++refused;
      if (i % 10 == 9) {
        std::this_thread::sleep_for(quiet);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    writing = false;
  });
  int runs = 0;
  int replaced = 0;
  while (writing) {
    // Alternate the description, so that every run has a rewrite to do.
    make_zip_with_description(b.uploads() / "NEW.ZIP", "Text " + std::to_string(runs) + "\r\n");
    outcome r = b.run_notalis();
    replaced += r.status == 0;
    ++runs;
  }
  board_writer.join();
  ASSERT_EQ(b.run_notalis().status, 0);
  const std::string final_listing = b.listing_bytes();
  for (int i = 0; i < lines; ++i)
    EXPECT_NE(final_listing.find(entry("UP" + std::to_string(1000 + i) + ".ZIP", "Appended")), std::string::npos) << i;
  EXPECT_EQ(refused, 0);
  EXPECT_GT(runs, 5);
  EXPECT_GT(replaced, 0);
  RecordProperty("runs", runs);
  RecordProperty("replaced", replaced);
  expect_no_leftovers(b, "appends");
}

// A stop signal ends the extractor's process group, removes the new
// listing and the scratch folder, leaves the listing old, and the run
// dies of the same signal.
TEST(files_safety, stop_signals_leave_nothing_behind) {
  SKIP_ON_WINDOWS("no signals");
#ifndef _WIN32
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    board b;
    const std::string listing = rewriting_board(b);
    fs::path pids = b.root() / "pids";
    fs::create_directory(pids);
    run_options slow = b.with_extractor_standin("child " + pids.string());
    auto run = b.start_notalis(slow);
    ASSERT_TRUE(wait_until([&] { return !names_in(pids).empty(); }, "the extractor's child to start"));
    ASSERT_EQ(names_in(pids).size(), 1u) << signal;
    fs::path pid_file = pids / names_in(pids).front();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(run->pid(), signal);
    outcome r = run->wait();
    EXPECT_EQ(r.status, 128 + signal) << signal;
    EXPECT_EQ(b.listing_bytes(), listing) << signal;
    EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp")) << signal;
    EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK")) << signal;
    EXPECT_TRUE(names_in(b.scratch_parent()).empty()) << signal;
    EXPECT_TRUE(process_ends(std::stoi(read_file(pid_file)))) << "extractor still running after signal " << signal;
  }
#endif
}

// A reader that stops early (notalis ... | head -1).
TEST(files_safety, closed_standard_output_stops_the_run_cleanly) {
  SKIP_ON_WINDOWS("no /bin/sh and no SIGPIPE");
  board b;
  const std::string listing = rewriting_board(b);
  run_options options = b.with_extractor_standin("delay 300");
  options.cwd = b.work();
  options.env["TMPDIR"] = b.scratch_parent().string();
  outcome r =
      run_program({"/bin/sh", "-c", options.notalis->string() + " " + b.config().string() + " | true"}, options);
  EXPECT_EQ(r.status, 0);
  std::string now = b.listing_bytes();
  EXPECT_TRUE(now == listing || now == rewritten);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));
  EXPECT_TRUE(names_in(b.scratch_parent()).empty());
}

// Previews write nothing, so a listing the user may only read will do.
TEST(files_safety, previews_of_a_read_only_listing) {
  NEEDS_ROOT_ON_POSIX();
  board b;
  const std::string listing = rewriting_board(b);
  fs::permissions(b.listing(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::path out_folder = b.root() / "out";
  fs::create_directory(out_folder);
  fs::permissions(out_folder, fs::perms::all);
  outcome dry = b.run_notalis({.as_nobody = true, .args = std::vector<std::string>{"--dry-run", b.config().string()}});
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("NEW.ZIP: would be rewritten"), std::string::npos) << dry.out;
  fs::path output = out_folder / "FILES.NEW";
  outcome out = b.run_notalis(
      {.as_nobody = true, .args = std::vector<std::string>{"--output", output.string(), b.config().string()}});
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(read_file(output), rewritten);
  EXPECT_EQ(b.listing_bytes(), listing);
  fs::permissions(b.listing(), fs::perms::owner_write, fs::perm_options::add);
}

// A board that holds the listing open while a run replaces it: POSIX
// replaces the name regardless; Windows cannot replace the name of a file
// held open without sharing deletion, so the run stops, the listing as it
// was and the new listing left, and the next run completes.
TEST(files_safety, listing_held_open_by_the_board) {
  board b;
  const std::string listing = rewriting_board(b);
  {
    file_held_open board_holds(b.listing());
    outcome r = b.run_notalis();
#ifdef _WIN32
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can't Replace " + b.listing().string() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(b.listing_bytes(), listing);
    EXPECT_EQ(read_file(b.root() / "FILES.tmp"), rewritten);
#else
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.listing_bytes(), rewritten);
#endif
  }
  b.set_listing(listing);
  outcome again = b.run_notalis();
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(b.listing_bytes(), rewritten);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));
}

// The configuration's paths: the upload folder must be a folder the run
// can read; trailing blanks are no part of a path; a configuration that
// is no regular file is refused at once.
TEST(files_safety, configuration_paths) {
  struct {
    const char* name;
    std::string upload_line;  // %U: the board's upload folder
    bool fifo_config;
    std::string message;  // empty: the run completes
  } cases[] = {
      {"missing_upload_folder", "%U/nothere", false, "Can't Open Upload Folder %U/nothere\n%E\n"},
      {"upload_folder_is_a_file", "%U/NEW.ZIP", false, "Can't Open Upload Folder %U/NEW.ZIP\nNot a directory\n"},
      {"trailing_blanks", "%U \t ", false, ""},
      {"config_is_a_fifo", "%U", true,
       "Can't Find Configuration File or File Failed to Open\n%C: Not a Regular File\n"},
  };
  for (const auto& c : cases) {
    board b;
    const std::string listing = rewriting_board(b);
    auto fill = [&](std::string text) {
      for (std::size_t at; (at = text.find("%U/")) != std::string::npos;)
        text.replace(at, 3, (b.uploads() / "").string());
      for (std::size_t at; (at = text.find("%U")) != std::string::npos;) text.replace(at, 2, b.uploads().string());
      for (std::size_t at; (at = text.find("%C")) != std::string::npos;) text.replace(at, 2, b.config().string());
      for (std::size_t at; (at = text.find("%E")) != std::string::npos;) text.replace(at, 2, missing_file_reason());
      return text;
    };
    write_file(b.config(), "x\r\ny\r\n" + fill(c.upload_line) + "\r\n" + b.listing().string() + "  \r\n");
    if (c.fifo_config) {
#ifdef _WIN32
      continue;  // no FIFOs in the file system
#else
      fs::remove(b.config());
      ASSERT_EQ(::mkfifo(b.config().c_str(), 0600), 0);
#endif
    }
    outcome r = b.run_notalis();
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << r.out;
      EXPECT_EQ(b.listing_bytes(), rewritten) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, fill(c.message)) << c.name;
      EXPECT_EQ(b.listing_bytes(), listing) << c.name;
      EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK")) << c.name;
    }
    expect_no_leftovers(b, c.name);
  }
}

// Two listings of one base (FILES.BBS and FILES.TXT share FILES.tmp and
// FILES.BAK), a stale FILES.tmp such as a stopped run leaves, and four
// runs at a time, wave after wave: no run takes the other listing's new
// listing for its own, and none removes a file another run holds. The
// suite runs a few waves; tools/stress --race N runs N (40 is 160 runs).
TEST(files_safety, listings_sharing_a_base_in_waves) {
  board b;
  make_zip_with_description(b.uploads() / "ONE.ZIP", "Area one text\r\n");
  make_zip_with_description(b.uploads() / "TWO.ZIP", "Area two text\r\n");
  const std::string old1 = entry("ONE.ZIP", "Old one"), new1 = entry("ONE.ZIP", "Area one text");
  const std::string old2 = entry("TWO.ZIP", "Old two"), new2 = entry("TWO.ZIP", "Area two text");
  fs::path listing2 = b.root() / "FILES.TXT";
  fs::path config2 = b.root() / "area2.cfg";
  write_file(config2, "two\r\n\r\n" + b.uploads().string() + "\r\n" + listing2.string() + "\r\n");
  const int waves = race_rounds(6);
  int runs = 0, waited_out = 0;
  for (int wave = 0; wave < waves; ++wave) {
    b.set_listing(old1);
    write_file(listing2, old2);
    write_file(b.root() / "FILES.tmp", "the new listing of a run that stopped\r\n");
    std::vector<std::pair<std::unique_ptr<started_program>, fs::path>> started;
    for (int i = 0; i < 4; ++i) {
      run_options options;
      if (i % 2 == 1) options.args = std::vector<std::string>{config2.string()};
      started.emplace_back(b.start_notalis(options), i % 2 == 1 ? listing2 : b.listing());
    }
    // A run may wait out the others (they take long under wine on a
    // loaded machine) and stop touching nothing; a listing is its own new
    // listing once any run over it completed, and never the other's.
    std::map<fs::path, bool> done;
    for (auto& [run, listing] : started) {
      outcome r = run->wait();
      ++runs;
      if (r.status == 1 && r.out == "Listing " + listing.string() + " Is in Use by Another Run\n") {
        ++waited_out;
        continue;
      }
      EXPECT_EQ(r.status, 0) << "wave " << wave << ": " << r.out;
      done[listing] = done[listing] || r.status == 0;
    }
    const std::string now1 = b.listing_bytes(), now2 = read_file(listing2);
    EXPECT_EQ(now1, done[b.listing()] ? new1 : old1) << "wave " << wave;
    EXPECT_EQ(now2, done[listing2] ? new2 : old2) << "wave " << wave;
    const std::string backup = read_file(b.root() / "FILES.BAK");
    EXPECT_TRUE(backup == old1 || backup == old2 || backup == new1 || backup == new2)
        << "wave " << wave << ": " << backup;
    expect_no_leftovers(b, "wave " + std::to_string(wave));
    if (HasFailure()) break;
  }
  RecordProperty("runs", runs);
  RecordProperty("waited_out", waited_out);
}

// A board's writer that opened the listing before the replacement and
// writes through that handle a moment after: its line reaches the live
// listing, and the backup.
TEST(files_safety, late_writers_reach_the_new_listing) {
  SKIP_ON_WINDOWS(
      "a writer holding the listing open keeps the rename onto it from happening (wine, Windows without POSIX "
      "renames)");
  for (int delay_ms : {3, 100, 900}) {
    board b;
    const std::string listing = rewriting_board(b);
    fs::path marks = b.root() / "marks";
    fs::create_directory(marks);
    const fs::path release = b.root() / "release";
    run_options watched = b.with_extractor_standin("mark " + marks.string() + "\nawait " + release.string());
    watched.env["NOTALIS_TEST_LATE_WATCH_MS"] = "";  // the program's own while
    auto run = b.start_notalis(watched);
    ASSERT_TRUE(wait_until([&] { return !names_in(marks).empty(); }, "the run to reach its extractor"));
    const std::uint64_t old_file = inode_of(b.listing());
    const std::string late = entry("LATE.ZIP", "Written " + std::to_string(delay_ms) + " ms late");
    {
      file_held_open writer(b.listing(), true);
      write_file(release, "");
      ASSERT_TRUE(wait_until([&] { return inode_of(b.listing()) != old_file; }, "the replacement"));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ASSERT_TRUE(writer.append(late));
    }
    outcome r = run->wait();
    EXPECT_EQ(r.status, 0) << delay_ms << " ms: " << r.out;
    EXPECT_EQ(b.listing_bytes(), rewritten + late) << delay_ms << " ms";
    EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing + late) << delay_ms << " ms";
    expect_no_leftovers(b, std::to_string(delay_ms) + " ms");
  }
}

// A board that appends a line every 5 ms never keeps its listing from
// being updated: the lines that come while a run reads are carried too.
TEST(files_safety, a_busy_board_is_updated) {
  board b;
  for (int i = 0; i < 8; ++i) make_zip_with_description(b.uploads() / ("A" + std::to_string(i) + ".ZIP"), "Text\r\n");
  std::string listing;
  for (int i = 0; i < 8; ++i) listing += entry("A" + std::to_string(i) + ".ZIP", "Old");
  b.set_listing(listing);
  std::atomic<bool> writing = true;
  std::atomic<int> appended = 0;
  std::thread board_writer([&] {
    while (writing) {
      if (append_to_file(b.listing(), entry("UP" + std::to_string(10000 + appended) + ".ZIP", "Appended"))) ++appended;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int runs = 10;
  int completed = 0;
  for (int run = 0; run < runs; ++run) {
    for (int i = 0; i < 8; ++i)
      make_zip_with_description(b.uploads() / ("A" + std::to_string(i) + ".ZIP"),
                                "Text " + std::to_string(run) + "\r\n");
    outcome r = b.run_notalis();
    completed += r.status == 0;
    EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.out;
  }
  writing = false;
  board_writer.join();
  const std::string now = b.listing_bytes();
  for (int i = 0; i < appended; ++i)
    EXPECT_NE(now.find(entry("UP" + std::to_string(10000 + i) + ".ZIP", "Appended")), std::string::npos) << i;
  EXPECT_NE(now.find(entry("A0.ZIP", "Text " + std::to_string(runs - 1))), std::string::npos);
  EXPECT_GT(appended, 0);
  RecordProperty("completed", completed);
  RecordProperty("appended", appended.load());
  expect_no_leftovers(b, "busy board");
}

// A listing with a second name (ln FILES.BBS ALL.BBS): the other name
// keeps the old text, as with sed -i, and the backup is a copy of its
// own, which a write through the other name does not change.
TEST(files_safety, a_hard_linked_listing_gets_a_backup_of_its_own) {
  board b;
  const std::string listing = rewriting_board(b);
  const fs::path other = b.root() / "ALL.BBS";
  std::error_code error;
  fs::create_hard_link(b.listing(), other, error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  outcome r = b.run_notalis();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.listing_bytes(), rewritten);
  EXPECT_EQ(read_file(other), listing);
  const fs::path backup = b.root() / "FILES.BAK";
  EXPECT_EQ(read_file(backup), listing);
  EXPECT_EQ(links_of(backup), 1u);
  EXPECT_NE(inode_of(backup), inode_of(other));
  ASSERT_TRUE(append_to_file(other, entry("OTHER.ZIP", "Through the other name")));
  EXPECT_EQ(read_file(backup), listing);
  expect_no_leftovers(b, "hard-linked listing");
}

#ifndef _WIN32

// A failure once the listing is replaced says so, and where the lines
// are that could not be carried; the backup is made all the same, and no
// half line is left at the end of the listing.
TEST(files_safety, a_failure_after_the_replacement_says_so) {
  board b;
  const std::string listing = rewriting_board(b);
  fs::path marks = b.root() / "marks";
  fs::create_directory(marks);
  const fs::path release = b.root() / "release";
  run_options options = b.with_extractor_standin("mark " + marks.string() + "\nawait " + release.string());
  // Room for the new listing, not for a long line carried onto it.
  options.file_size_limit = static_cast<long>(rewritten.size() + 200);
  auto run = b.start_notalis(options);
  ASSERT_TRUE(wait_until([&] { return !names_in(marks).empty(); }, "the run to reach its extractor"));
  const std::uint64_t old_file = inode_of(b.listing());
  const std::string late = entry("LATE.ZIP", std::string(1000, 'x'));
  {
    file_held_open writer(b.listing(), true);
    write_file(release, "");
    ASSERT_TRUE(wait_until([&] { return inode_of(b.listing()) != old_file; }, "the replacement"));
    ASSERT_TRUE(writer.append(late));
  }
  outcome r = run->wait();
  EXPECT_EQ(r.status, 1);
  const std::string name = b.listing().string();
  EXPECT_TRUE(r.out.ends_with("Listing " + name + " Replaced; Lines Added During the Run Are Only in " +
                              (b.root() / "FILES.BAK").string() + "\n" + name + ": File too large\n"))
      << r.out;
  EXPECT_EQ(b.listing_bytes(), rewritten);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing + late);
  expect_no_leftovers(b, "after the replacement");
}

// A stop signal that comes while the new listing is synced, the last
// moment before the replacement, stops the run with the listing as it
// was; one that comes while the replacement is synced lets the run
// finish. Either way the run dies of it. strace holds the run in fsync.
TEST(files_safety, a_signal_at_the_last_sync) {
  if (!host_has("strace")) GTEST_SKIP() << "needs strace to hold the run in fsync";
  struct moment {
    const char* label;
    int fsync;  // which of the run's fsync calls is held
    bool replaced;
  };
  for (const moment& m : {moment{"new listing synced", 1, false}, moment{"replacement synced", 2, true}}) {
    board b;
    const std::string listing = rewriting_board(b);
    run_options options;
    options.notalis = "/usr/bin/strace";
    options.args = std::vector<std::string>{"-qq",
                                            "-o",
                                            "/dev/null",
                                            "-e",
                                            "trace=fsync",
                                            "-e",
                                            "inject=fsync:delay_enter=1000000:when=" + std::to_string(m.fsync),
                                            NOTALIS_BIN,
                                            b.config().string()};
    const std::uint64_t old_file = inode_of(b.listing());
    auto run = b.start_notalis(options);
    // The traced run is strace's child; it waits in the fsync held (the
    // one after the replacement, once the listing is replaced).
    pid_t traced = 0;
    auto in_fsync = [&] {
      if (m.replaced && inode_of(b.listing()) == old_file) return false;
      std::ifstream children("/proc/" + std::to_string(run->pid()) + "/task/" + std::to_string(run->pid()) +
                             "/children");
      if (!(children >> traced)) return false;
      std::ifstream call("/proc/" + std::to_string(traced) + "/syscall");
      long number = -1;
      return call >> number && number == SYS_fsync;
    };
    ASSERT_TRUE(wait_until(in_fsync, std::string("the run to be held at fsync: ") + m.label));
    ::kill(traced, SIGTERM);
    outcome r = run->wait();
    if (r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace may not trace here: " << r.err;
    EXPECT_EQ(r.status, 128 + SIGTERM) << m.label << ": " << r.out << r.err;
    if (m.replaced) {
      EXPECT_EQ(b.listing_bytes(), rewritten) << m.label;
      EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing) << m.label;
    } else {
      EXPECT_EQ(b.listing_bytes(), listing) << m.label;
      EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK")) << m.label;
    }
    expect_no_leftovers(b, m.label);
  }
}

// A run killed outright takes its extractor, and what that started, with
// it; the next run removes what it left: its scratch folder, and a
// temporary backup name such as a run killed just before its replacement
// leaves as a second name of the live listing.
TEST(files_safety, after_a_kill_the_next_run_cleans_up) {
  board b;
  const std::string listing = rewriting_board(b);
  fs::path marks = b.root() / "marks", pids = b.root() / "pids";
  fs::create_directory(marks);
  fs::create_directory(pids);
  auto run = b.start_notalis(b.with_extractor_standin("mark " + marks.string() + "\nchild " + pids.string()));
  ASSERT_TRUE(wait_until([&] { return !names_in(pids).empty(); }, "the extractor's child to start"));
  const std::string mark = names_in(marks).front();
  const pid_t extractor = std::stoi(mark.substr(0, mark.find('-')));
  const pid_t child = std::stoi(read_file(pids / names_in(pids).front()));
  run->kill_hard();
  run->wait();
  EXPECT_TRUE(process_ends(extractor)) << "the extractor outlived the run";
  EXPECT_TRUE(process_ends(child)) << "the extractor's child outlived the run";
  EXPECT_EQ(names_in(b.scratch_parent()).size(), 1u);
  // A killed run's backup in the making, of a process number above any
  // system's largest (2^22): no live process can hold it.
  fs::create_hard_link(b.listing(), b.root() / "FILES.BAK.4194305-0");
  fs::create_directory(b.scratch_parent() / "notalis.AbC123");
  write_file(b.scratch_parent() / "notalis.AbC123" / "errors0", "");
  write_file(b.scratch_parent() / "notalis.kept", "not a run's");
  outcome next = b.run_notalis();
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(b.listing_bytes(), rewritten);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing);
  EXPECT_EQ(names_in(b.scratch_parent()), std::vector<std::string>{"notalis.kept"});
  fs::remove(b.scratch_parent() / "notalis.kept");
  expect_no_leftovers(b, "after a kill");
}

// A full $TMPDIR (a file system of 64 KiB, filled, in a mount namespace
// of the run's own) stops the run with the message for it, before any
// extractor failure is counted.
TEST(files_safety, a_full_scratch_folder_stops_the_run) {
  if (!running_as_root() || !host_has("unshare")) GTEST_SKIP() << "needs root and unshare to mount a small $TMPDIR";
  board b;
  const std::string listing = rewriting_board(b);
  const fs::path wrapper = b.root() / "full-tmp";
  write_file(wrapper,
             "#!/bin/sh\n"
             "exec unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"$TMPDIR\" || exit 99; "
             "cat /dev/zero >\"$TMPDIR/fill\" 2>/dev/null; exec \"$0\" \"$@\"' " NOTALIS_BIN " \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  run_options options;
  options.notalis = wrapper;
  options.args = std::vector<std::string>{"--summary", b.config().string()};
  outcome r = b.run_notalis(options);
  if (r.status == 99) GTEST_SKIP() << "no mounts here: " << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nCan't Write "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/temp_id.diz\nNo space left on device\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("extractor failures"), std::string::npos) << r.out;
  EXPECT_EQ(b.listing_bytes(), listing);
  expect_no_leftovers(b, "full scratch");
}

// The new listing keeps the listing's owner, group, mode and access ACL,
// as sed -i keeps them: run as root over a board user's listing, and run
// by a board user whose group the listing has (not the user's first).
TEST(files_safety, owner_group_mode_and_acl_are_kept) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files other owners and groups";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  {
    board b;
    rewriting_board(b);
    ASSERT_EQ(::chown(b.listing().c_str(), nobody, 100), 0);
    ASSERT_EQ(::chmod(b.listing().c_str(), 0640), 0);
    const bool acls = host_has("setfacl") &&
                      run_program({"/usr/bin/setfacl", "-m", "u:daemon:rw-", b.listing().string()}, {}).status == 0;
    const std::string acl_before =
        acls ? run_program({"/usr/bin/getfacl", "-cp", b.listing().string()}, {}).out : std::string();
    struct stat before, after;
    ASSERT_EQ(::stat(b.listing().c_str(), &before), 0);
    outcome r = b.run_notalis();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.listing_bytes(), rewritten);
    ASSERT_EQ(::stat(b.listing().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (acls) {
      EXPECT_EQ(run_program({"/usr/bin/getfacl", "-cp", b.listing().string()}, {}).out, acl_before);
    } else {
      RecordProperty("acl", "skipped: no setfacl, or no ACLs on this file system");
    }
  }
  {
    board b;
    rewriting_board(b);
    ASSERT_EQ(::chown(b.root().c_str(), nobody, 0), 0);
    ASSERT_EQ(::chown(b.listing().c_str(), nobody, 100), 0);
    ASSERT_EQ(::chmod(b.listing().c_str(), 0664), 0);
    outcome r = b.run_notalis({.as_nobody = true, .groups = {100}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    struct stat after;
    ASSERT_EQ(::stat(b.listing().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, nobody);
    EXPECT_EQ(after.st_gid, 100u);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
  }
}

// Another user's file at the new listing's name, which the run may not
// read, may be that user's run's new listing in the moment before it
// takes the listing's mode: it is waited for, never removed.
TEST(files_safety, another_users_new_listing_is_never_removed) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files other owners";
  board b;
  const std::string listing = rewriting_board(b);
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  ASSERT_EQ(::chown(b.root().c_str(), nobody, 0), 0);
  ASSERT_EQ(::chown(b.listing().c_str(), nobody, 0), 0);
  ASSERT_EQ(::chown(b.scratch_parent().c_str(), nobody, 0), 0);
  const fs::path theirs = b.root() / "FILES.tmp";
  write_file(theirs, "another user's run's new listing");
  ASSERT_EQ(::chown(theirs.c_str(), 1, 1), 0);  // daemon's
  ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
  outcome r = b.run_notalis({.env = {{"NOTALIS_TEST_LOCK_WAIT_MS", "300"}}, .as_nobody = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Listing " + b.listing().string() + " Is in Use by Another Run\n");
  EXPECT_EQ(read_file(theirs), "another user's run's new listing");
  EXPECT_EQ(b.listing_bytes(), listing);
}

// Run as root, a listing that is a board user's symbolic link to a file
// of root's is not written through, unless the operator says so.
TEST(files_safety, root_does_not_follow_another_owners_link) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  board b;
  const std::string listing = rewriting_board(b);
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  const fs::path target = b.root() / "hosts";
  write_file(target, listing);
  fs::remove(b.listing());
  fs::create_symlink(target, b.listing());
  ASSERT_EQ(::lchown(b.listing().c_str(), nobody, nobody), 0);
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Won't Write Through " + b.listing().string() + ": It Is a Link of Another Owner's\n" +
                       b.listing().string() + " (uid " + std::to_string(nobody) + ") to " + target.string() +
                       " (uid 0)\n(--follow-any-link writes through it)\n");
  EXPECT_EQ(read_file(target), listing);
  expect_no_leftovers(b, "refused link");
  outcome followed = b.run_notalis({.args = std::vector<std::string>{"--follow-any-link", b.config().string()}});
  EXPECT_EQ(followed.status, 0) << followed.out;
  EXPECT_EQ(read_file(target), rewritten);
  EXPECT_TRUE(facts_of(b.listing(), false).links != 0 && fs::is_symlink(b.listing()));
}

// Another user of the board's folders, acting in a process of its own:
// `first` (what it opens stays open), then, once go() is called, `then`,
// and it ends. Without `then` it goes on with `first` until killed.
class board_user {
 public:
  board_user(uid_t uid, const std::function<void()>& first, const std::function<void()>& then = {}) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(97);
      ::umask(0);
      char c = 'r';
      if (!then) {
        (void)!::write(ready[1], &c, 1);
        first();
        ::_exit(0);
      }
      first();
      (void)!::write(ready[1], &c, 1);
      (void)!::read(go[0], &c, 1);
      then();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char c;
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~board_user() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  board_user(const board_user&) = delete;
  board_user& operator=(const board_user&) = delete;

  bool ready() const { return ready_; }
  // Lets `then` run and waits for its end: true when it ended well.
  bool go() {
    char c = 'g';
    (void)!::write(go_, &c, 1);
    ::close(go_);
    go_ = -1;
    int status = 0;
    bool ended = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = 0;
    return ended;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool ready_ = false;
};

// True while the process runs (not a zombie nobody has reaped).
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// True when the process has `folder` open: it has walked to it.
bool holds_folder(pid_t pid, const fs::path& folder) {
  std::error_code ignored;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    fs::path target = fs::read_symlink(it->path(), ignored);
    if (!ignored && target == folder) return true;
    ignored.clear();
  }
  return false;
}

// Everything in a folder and what each file holds, its owner and names.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const std::string& name : names_in(folder)) {
    struct stat st;
    fs::path path = folder / name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    found[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
                  std::to_string(st.st_nlink) + " " + (S_ISREG(st.st_mode) ? read_file(path) : std::string());
  }
  return found;
}

// A board whose folder another user (the adversary) may write, with that
// user's folder own/ holding own/T.BBS, and a folder of the run's user
// (the victim) that the adversary may not enter, holding a T.BBS of its
// own: root's, or an operator's. The listing FILES.BBS is the adversary's
// link to own/T.BBS, or with `plain` the adversary's file.
struct shared_board {
  board b;
  uid_t adversary;
  uid_t victim;
  fs::path own = b.root() / "own";
  fs::path victims = b.root() / "victims";
  std::string listing;

  shared_board(uid_t adversary_uid, uid_t victim_uid, bool plain) : adversary(adversary_uid), victim(victim_uid) {
    listing = rewriting_board(b);
    fs::remove(b.listing());
    ::chmod(b.root().c_str(), 01777);
    fs::create_directory(own);
    write_file(own / "T.BBS", listing);
    ::chmod(own.c_str(), 0777);
    ::chmod((own / "T.BBS").c_str(), 0666);
    EXPECT_EQ(::chown(own.c_str(), adversary, adversary), 0);
    EXPECT_EQ(::chown((own / "T.BBS").c_str(), adversary, adversary), 0);
    fs::create_directory(victims);
    write_file(victims / "T.BBS", listing);
    ::chmod((victims / "T.BBS").c_str(), 0600);
    ::chmod(victims.c_str(), 0700);
    EXPECT_EQ(::chown((victims / "T.BBS").c_str(), victim, victim), 0);
    EXPECT_EQ(::chown(victims.c_str(), victim, victim), 0);
    if (plain) {
      write_file(b.listing(), listing);
      ::chmod(b.listing().c_str(), 0666);
      EXPECT_EQ(::chown(b.listing().c_str(), adversary, adversary), 0);
    } else {
      fs::create_symlink(own / "T.BBS", b.listing());
      EXPECT_EQ(::lchown(b.listing().c_str(), adversary, adversary), 0);
    }
    if (victim != 0) {
      EXPECT_EQ(::chown(b.scratch_parent().c_str(), victim, victim), 0);
      EXPECT_EQ(::chown(b.work().c_str(), victim, victim), 0);
    }
  }
  // A link of the adversary's put at `name` in one step.
  static void swap_in_link(const fs::path& target, const fs::path& name) {
    fs::path fresh = name.string() + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) == 0) ::rename(fresh.c_str(), name.c_str());
  }
};

// The race table: another user of the board's folders changes what the
// names lead to while a run of root's, or of an operator's, is held at
// the lock on its new listing's name (the adversary holds it), after its
// first look at them. The run goes on through the folders it first held,
// or stops: never a file of the run's user changed, never a name added
// in that user's folder, never a hard link to that user's file, nothing
// in the working folder.
TEST(files_safety, a_board_user_cannot_steer_a_run_onto_another_file) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as two users";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  struct who {
    const char* label;
    uid_t adversary, victim;
  };
  struct race {
    const char* label;
    bool plain;             // the listing a plain file of the adversary's, not a link
    const char* held_name;  // the new listing's name the adversary holds: own/T.tmp or FILES.tmp
    void (*swap)(const shared_board&);
    const char* message;  // how the run's message begins, when it stops
  } races[] = {
      {"the link's folder swapped for a link to the victim's folder", false, "own/T.tmp",
       [](const shared_board& s) {
         ::rename(s.own.c_str(), (s.own.string() + ".was").c_str());
         if (::symlink(s.victims.c_str(), s.own.c_str()) != 0) ::_exit(98);
       },
       "Won't Write Through "},
      {"the link swapped for a link to the victim's file", false, "own/T.tmp",
       [](const shared_board& s) { shared_board::swap_in_link(s.victims / "T.BBS", s.b.listing()); },
       "Won't Write Through "},
      {"the link flipped to a name that is not there", false, "own/T.tmp",
       [](const shared_board& s) { shared_board::swap_in_link(s.own / "NOWHERE", s.b.listing()); }, "Can't Open "},
      {"the link's folder swapped for another folder", false, "own/T.tmp",
       [](const shared_board& s) {
         ::rename(s.own.c_str(), (s.own.string() + ".was").c_str());
         ::mkdir(s.own.c_str(), 0777);
         fs::copy_file(s.own.string() + ".was/T.BBS", s.own / "T.BBS");
       },
       "Listing "},
      {"a plain listing swapped for a link to the victim's file", true, "FILES.tmp",
       [](const shared_board& s) { shared_board::swap_in_link(s.victims / "T.BBS", s.b.listing()); }, nullptr},
  };
  for (const who& w : {who{"root's run", nobody, 0}, who{"an operator's run", 1, nobody}}) {
    for (const race& r : races) {
      const std::string label = std::string(w.label) + ", " + r.label;
      shared_board s(w.adversary, w.victim, r.plain);
      const auto victims_before = contents_of(s.victims);
      const fs::path held = s.b.root() / r.held_name;
      const fs::path walked_to = r.plain ? s.b.root() : s.own;
      int lock = -1;
      board_user adversary(
          w.adversary,
          [&] {
            lock = ::open(held.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            ::flock(lock, LOCK_EX);
          },
          [&] {
            r.swap(s);
            ::close(lock);
          });
      ASSERT_TRUE(adversary.ready()) << label;
      auto run = s.b.start_notalis({.as_nobody = w.victim != 0});
      ASSERT_TRUE(wait_until([&] { return holds_folder(run->pid(), walked_to) || !still_running(run->pid()); },
                             label + ": the run to walk to the listing"));
      EXPECT_TRUE(adversary.go()) << label << ": the board user's swap";
      outcome o = run->wait();
      EXPECT_EQ(contents_of(s.victims), victims_before) << label << "\n" << o.out << o.err;
      EXPECT_TRUE(names_in(s.b.work()).empty()) << label;
      EXPECT_EQ(links_of(s.victims / "T.BBS"), 1u) << label;
      if (r.message != nullptr && o.status != 0) {
        EXPECT_TRUE(o.out.starts_with(r.message)) << label << "\n" << o.out;
      }
    }
  }
}

// The same, the adversary swapping folders and links in a loop while the
// runs go one after another (NOTALIS_TEST_RACE_ROUNDS rounds, 20 unless
// said; tools/stress runs hundreds).
TEST(files_safety, a_board_user_flipping_links_in_a_loop) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as two users";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  const int rounds = race_rounds(20);
  for (uid_t victim : {uid_t(0), nobody}) {
    shared_board s(victim == 0 ? nobody : 1, victim, false);
    const auto victims_before = contents_of(s.victims);
    board_user adversary(s.adversary, [&] {
      const std::string own = s.own.string(), was = own + ".was", listing = s.b.listing().string();
      for (unsigned i = 0;; ++i) {
        ::rename(own.c_str(), was.c_str());
        if (::symlink(s.victims.c_str(), own.c_str()) == 0) ::unlink(own.c_str());
        ::rename(was.c_str(), own.c_str());
        shared_board::swap_in_link(i % 2 ? s.victims / "T.BBS" : s.own / "T.BBS", listing);
        if (i % 3 == 0) shared_board::swap_in_link(s.own / "NOWHERE", listing);
        shared_board::swap_in_link(s.own / "T.BBS", listing);
      }
    });
    ASSERT_TRUE(adversary.ready());
    int done = 0;
    for (int round = 0; round < rounds; ++round) {
      outcome o = s.b.run_notalis({.as_nobody = victim != 0});
      done += o.status == 0;
      ASSERT_EQ(contents_of(s.victims), victims_before) << "round " << round << "\n" << o.out << o.err;
      ASSERT_TRUE(names_in(s.b.work()).empty()) << "round " << round;
    }
    RecordProperty(victim == 0 ? "root_runs_completed" : "operator_runs_completed", done);
  }
}

// The backup table: whatever stands in the backup's way, put there before
// the run or during it, stops the run before the listing is replaced, the
// listing as it was; no listing is ever replaced without its backup.
TEST(files_safety, the_backup_is_made_sure_of_before_the_replacement) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files other owners and attributes";
  struct backup_case {
    const char* label;
    // Sets the board up; false when this file system cannot have it.
    bool (*plant)(const board&, run_options&);
    bool as_nobody;
    const char* message;    // %R the board's folder, %L the listing
    const char* attribute;  // chattr's, taken off again at the end
  } cases[] = {
      {"another user's FILES.BAK in a sticky folder",
       [](const board& b, run_options&) {
         const uid_t nobody = ::getpwnam("nobody")->pw_uid;
         ::chmod(b.root().c_str(), 01777);
         EXPECT_EQ(::chown(b.listing().c_str(), nobody, nobody), 0);
         EXPECT_EQ(::chown(b.scratch_parent().c_str(), nobody, nobody), 0);
         EXPECT_EQ(::chown(b.work().c_str(), nobody, nobody), 0);
         write_file(b.root() / "FILES.BAK", "yesterday's");
         return ::chown((b.root() / "FILES.BAK").c_str(), 1, 1) == 0;
       },
       true, "Can't Replace %L: %R/FILES.BAK Belongs to daemon\n", nullptr},
      {"an immutable FILES.BAK",
       [](const board& b, run_options&) {
         write_file(b.root() / "FILES.BAK", "yesterday's");
         return run_program({"/usr/bin/chattr", "+i", (b.root() / "FILES.BAK").string()}, {}).status == 0;
       },
       false, "Can't Make Backup %R/FILES.BAK\nOperation not permitted\n", "i"},
      {"an append-only FILES.BAK",
       [](const board& b, run_options&) {
         write_file(b.root() / "FILES.BAK", "yesterday's");
         return run_program({"/usr/bin/chattr", "+a", (b.root() / "FILES.BAK").string()}, {}).status == 0;
       },
       false, "Can't Make Backup %R/FILES.BAK\nOperation not permitted\n", "a"},
      {"a folder made at FILES.BAK during the run",
       [](const board& b, run_options& options) {
         options = b.with_extractor_script("mkdir " + (b.root() / "FILES.BAK").string() + "\nexec \"$REAL\" \"$@\"\n");
         return true;
       },
       false, "Can't Make Backup %R/FILES.BAK\nIs a directory\n", nullptr},
  };
  for (const backup_case& c : cases) {
    board b;
    const std::string listing = rewriting_board(b);
    run_options options;
    if (!host_has("chattr") && c.attribute != nullptr) {
      RecordProperty(c.label, "skipped: no chattr");
      continue;
    }
    if (!c.plant(b, options)) {
      RecordProperty(c.label, "skipped: this file system keeps no such attribute");
      std::cerr << "skipped: " << c.label << ": not on this file system\n";
      continue;
    }
    options.as_nobody = c.as_nobody;
    const fs::path backup = b.root() / "FILES.BAK";
    const std::string backup_before = fs::is_regular_file(backup) ? read_file(backup) : "";
    outcome r = b.run_notalis(options);
    if (c.attribute != nullptr)
      run_program({"/usr/bin/chattr", std::string("-") + c.attribute, (b.root() / "FILES.BAK").string()}, {});
    std::string message = c.message;
    for (std::size_t at; (at = message.find("%R")) != std::string::npos;) message.replace(at, 2, b.root().string());
    for (std::size_t at; (at = message.find("%L")) != std::string::npos;) message.replace(at, 2, b.listing().string());
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_TRUE(r.out.ends_with("\n" + message)) << c.label << "\n" << r.out;
    EXPECT_EQ(b.listing_bytes(), listing) << c.label;
    if (fs::is_regular_file(backup)) {
      EXPECT_EQ(read_file(backup), backup_before) << c.label;
    }
    expect_no_leftovers(b, c.label);
  }
}

// A listing of another user's reached through that user's link from a
// sticky folder: no name of that user's file could be renamed there, so
// the backup beside the link is a copy of the operator's own, made before
// the replacement like any other.
TEST(files_safety, a_backup_in_a_sticky_folder_of_another_users_listing) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as two users";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  shared_board s(1, nobody, false);
  outcome r = s.b.run_notalis({.as_nobody = true});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(s.own / "T.BBS"), rewritten);
  ASSERT_TRUE(fs::exists(s.b.root() / "FILES.BAK")) << r.out;
  EXPECT_EQ(read_file(s.b.root() / "FILES.BAK"), s.listing);
  EXPECT_EQ(facts_of(s.b.root() / "FILES.BAK").links, 1u);
  expect_no_leftovers(s.b, "sticky folder");
}

// A backup that fails once the listing is replaced (strace makes the
// rename onto FILES.BAK fail) leaves the old listing as FILES.OLD, never
// overwritten (FILES.OLD.1 when that is taken), named in the message,
// and no later run removes it.
TEST(files_safety, the_old_listing_is_kept_when_the_backup_fails_after_the_replacement) {
  if (!host_has("strace")) GTEST_SKIP() << "needs strace to make the backup's rename fail";
  board b;
  const std::string listing = rewriting_board(b);
  auto failing_backup = [&] {
    run_options options;
    options.notalis = "/usr/bin/strace";
    options.args = std::vector<std::string>{"-qq",
                                            "-o",
                                            "/dev/null",
                                            "-e",
                                            "trace=rename",
                                            "-e",
                                            "inject=rename:error=EIO:when=2",
                                            NOTALIS_BIN,
                                            b.config().string()};
    // LeakSanitizer does not work under ptrace.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return b.run_notalis(options);
  };
  outcome r = failing_backup();
  if (r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace may not trace here: " << r.err;
  const std::string name = b.listing().string(), backup = (b.root() / "FILES.BAK").string();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("\nListing " + name + " Replaced; Can't Make Backup " + backup +
                              "; the Old Listing Is in " + (b.root() / "FILES.OLD").string() + "\n" + backup +
                              ": Input/output error\n"))
      << r.out;
  EXPECT_EQ(b.listing_bytes(), rewritten);
  EXPECT_EQ(read_file(b.root() / "FILES.OLD"), listing);
  b.set_listing(listing);
  r = failing_backup();
  const std::string second = "the Old Listing Is in " + (b.root() / "FILES.OLD.1").string() + "\n";
  EXPECT_NE(r.out.find(second), std::string::npos) << r.out;
  EXPECT_EQ(read_file(b.root() / "FILES.OLD.1"), listing);
  b.set_listing(listing);
  r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(b.root() / "FILES.OLD"), listing);
  EXPECT_EQ(read_file(b.root() / "FILES.OLD.1"), listing);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing);
  expect_no_leftovers(b, "old listing kept");
}

// The clean-up table: of the names a run that ended early could have
// left, only what such a run of this user's made is removed: a second
// name of the live listing, a copy that carries the run's mark, whose
// process is gone. An operator's own files named alike, a copy of a live
// process, another user's, are left as they are, and named.
TEST(files_safety, clean_up_removes_only_what_a_dead_run_left) {
  board b;
  const std::string listing = rewriting_board(b);
  // A process that is gone: a child reaped.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  auto marked = [](const fs::path& path) { return ::setxattr(path.c_str(), "user.notalis.run", "1", 1, 0) == 0; };
  struct leftover {
    std::string name;
    bool removed;
  };
  std::vector<leftover> names = {{"FILES.BAK.2023-12", false},
                                 {"FILES.tmp.20240101-0", false},
                                 {"FILES.BAK." + dead + "-0", true},        // a second name of the live listing
                                 {"FILES.BAK." + dead + "-k3x9q2", true},   // a marked copy, its run gone
                                 {"FILES.tmp." + dead + "-ab12cd", false},  // unmarked: an old listing, maybe
                                 {"FILES.BAK." + std::to_string(::getpid()) + "-zz9zz9", false}};  // alive
  fs::create_hard_link(b.listing(), b.root() / names[2].name);
  write_file(b.root() / names[3].name, listing);
  const bool marks = marked(b.root() / names[3].name);
  if (!marks) names[3].removed = false;
  for (const leftover& l : names)
    if (!fs::exists(b.root() / l.name)) write_file(b.root() / l.name, "the operator's own");
  if (marks) marked(b.root() / names.back().name);
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(b.listing_bytes(), rewritten);
  for (const leftover& l : names) {
    EXPECT_EQ(fs::exists(b.root() / l.name), !l.removed) << l.name;
    const std::string said = "notalis: left " + (b.root() / l.name).string() + ": not this program's\n";
    EXPECT_EQ(r.err.find(said) != std::string::npos, !l.removed) << l.name << "\n" << r.err;
  }
  EXPECT_EQ(read_file(b.root() / "FILES.BAK.2023-12"), "the operator's own");
  if (!marks) RecordProperty("marks", "skipped: no user extended attributes on this file system");
}

// A file that another user put at the new listing's name in a shared
// sticky folder stops the run saying whose it is; a FIFO as the listing
// is refused as what it is; a run over another user's listing says that
// the new listing is the operator's.
TEST(files_safety, planted_names_and_odd_listings_are_said_so) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files other owners";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  {
    board b;
    const std::string listing = rewriting_board(b);
    ::chmod(b.root().c_str(), 01777);
    EXPECT_EQ(::chown(b.listing().c_str(), nobody, nobody), 0);
    EXPECT_EQ(::chown(b.scratch_parent().c_str(), nobody, nobody), 0);
    EXPECT_EQ(::chown(b.work().c_str(), nobody, nobody), 0);
    write_file(b.root() / "FILES.tmp", "planted");
    EXPECT_EQ(::chown((b.root() / "FILES.tmp").c_str(), 1, 1), 0);
    outcome r = b.run_notalis({.as_nobody = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't Replace " + b.listing().string() + ": " + (b.root() / "FILES.tmp").string() +
                         " Belongs to daemon\n");
    EXPECT_EQ(b.listing_bytes(), listing);
    EXPECT_EQ(read_file(b.root() / "FILES.tmp"), "planted");
  }
  {
    board b;
    rewriting_board(b);
    fs::remove(b.listing());
    ASSERT_EQ(::mkfifo(b.listing().c_str(), 0644), 0);
    outcome r = b.run_notalis();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't Open " + b.listing().string() + "\nNot a Regular File\n");
  }
  {
    board b;
    rewriting_board(b);
    EXPECT_EQ(::chown(b.root().c_str(), nobody, nobody), 0);
    EXPECT_EQ(::chown(b.scratch_parent().c_str(), nobody, nobody), 0);
    EXPECT_EQ(::chown(b.work().c_str(), nobody, nobody), 0);
    ::chmod(b.listing().c_str(), 0666);
    outcome r = b.run_notalis({.as_nobody = true});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.listing_bytes(), rewritten);
    EXPECT_EQ(r.err, "notalis: " + b.listing().string() +
                         ": the new listing can't keep its owner (uid 0) of the old: Operation not permitted\n");
  }
}

// A second name of root's file that a board user made in the board's
// folder (where the system lets anyone link to any file) is refused as a
// link of theirs would be.
TEST(files_safety, a_hard_link_to_another_users_file_is_not_written_through) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files other owners";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  board b;
  const std::string listing = rewriting_board(b);
  const fs::path secrets = b.root() / "secrets";
  fs::create_directory(secrets);
  ::chmod(secrets.c_str(), 0700);
  write_file(secrets / "S.BBS", listing);
  ::chmod((secrets / "S.BBS").c_str(), 0600);
  fs::remove(b.listing());
  fs::create_hard_link(secrets / "S.BBS", b.listing());
  EXPECT_EQ(::chown(b.root().c_str(), nobody, nobody), 0);
  const file_state before = state_of(secrets / "S.BBS");
  outcome r = b.run_notalis();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Won't Write Through " + b.listing().string() + ": It Is a Link of Another Owner's\n" +
                       b.listing().string() + " (uid 0, 2 names) in " + b.root().string() + " (uid " +
                       std::to_string(nobody) + ")\n(--follow-any-link writes through it)\n");
  EXPECT_EQ(state_of(secrets / "S.BBS"), before);
  EXPECT_EQ(links_of(secrets / "S.BBS"), 2u);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK"));
}

// A link and the file it leads to are one listing: a run over the link
// waits for a run over a listing of the link's base beside it, as they
// share FILES.BAK.
TEST(files_safety, a_link_and_a_listing_of_its_base_go_one_at_a_time) {
  board b;
  const std::string listing = rewriting_board(b);
  fs::create_directory(b.root() / "data");
  fs::rename(b.listing(), b.root() / "data" / "LIST.BBS");
  if (!make_symlink(b.root() / "data" / "LIST.BBS", b.listing())) GTEST_SKIP() << "no symbolic links here";
  // Another run's new listing beside FILES.TXT, held as that run holds it.
  write_file(b.root() / "FILES.tmp", "");
  listing_lock other(b.root() / "FILES.tmp");
  ASSERT_TRUE(other.held());
  outcome r = b.run_notalis({.env = {{"NOTALIS_TEST_LOCK_WAIT_MS", "200"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Listing " + b.listing().string() + " Is in Use by Another Run\n");
  EXPECT_EQ(read_file(b.root() / "data" / "LIST.BBS"), listing);
  other.release();
  fs::remove(b.root() / "FILES.tmp");
  r = b.run_notalis();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(b.root() / "data" / "LIST.BBS"), rewritten);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), listing);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));
  EXPECT_FALSE(fs::exists(b.root() / "data" / "LIST.tmp"));
}

// Every operator's run follows a link only when its owner is the
// operator, root, or the owner of the file it leads to: a board user's
// link to the operator's own file is refused, unless the operator says
// so.
TEST(files_safety, an_operator_does_not_follow_another_users_link) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give links other owners";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  board b;
  const std::string listing = rewriting_board(b);
  const fs::path profile = b.root() / "profile";
  write_file(profile, listing);
  EXPECT_EQ(::chown(profile.c_str(), nobody, nobody), 0);
  fs::remove(b.listing());
  fs::create_symlink(profile, b.listing());
  EXPECT_EQ(::lchown(b.listing().c_str(), 1, 1), 0);
  EXPECT_EQ(::chown(b.root().c_str(), nobody, nobody), 0);
  EXPECT_EQ(::chown(b.scratch_parent().c_str(), nobody, nobody), 0);
  EXPECT_EQ(::chown(b.work().c_str(), nobody, nobody), 0);
  outcome r = b.run_notalis({.as_nobody = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Won't Write Through " + b.listing().string() + ": It Is a Link of Another Owner's\n" +
                       b.listing().string() + " (uid 1) to " + profile.string() + " (uid " + std::to_string(nobody) +
                       ")\n(--follow-any-link writes through it)\n");
  EXPECT_EQ(read_file(profile), listing);
  outcome followed =
      b.run_notalis({.as_nobody = true, .args = std::vector<std::string>{"--follow-any-link", b.config().string()}});
  EXPECT_EQ(followed.status, 0) << followed.out;
  EXPECT_EQ(read_file(profile), rewritten);
}

// Run as root, an upload that is an uploader's link to a file not theirs
// is not read, listed or new; one whose link and file have one owner is.
TEST(files_safety, root_reads_no_upload_through_another_owners_link) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give links other owners";
  const uid_t nobody = ::getpwnam("nobody")->pw_uid;
  board b;
  const fs::path secret = b.root_only_archive();
  make_zip_with_description(b.root() / "THEIRS.ZIP", "Their own\r\n");
  EXPECT_EQ(::chown((b.root() / "THEIRS.ZIP").c_str(), nobody, nobody), 0);
  const std::string listing = entry("LISTED.ZIP", "Old text");
  b.set_listing(listing);
  for (const char* name : {"LEAK.ZIP", "LISTED.ZIP"}) b.owned_link(secret, name, nobody);
  b.owned_link(b.root() / "THEIRS.ZIP", "OWN.ZIP", nobody);
  outcome r = b.run_with({"--add-new", "--settle", "0", "%C"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("LEAK.ZIP: a link to a file of another owner, not read\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LISTED.ZIP: a link to a file of another owner, not read\n"), std::string::npos) << r.out;
  EXPECT_EQ(b.listing_bytes().find("SECRET"), std::string::npos) << b.listing_bytes();
  EXPECT_EQ(b.listing_bytes().find("LEAK.ZIP"), std::string::npos) << b.listing_bytes();
  EXPECT_NE(b.listing_bytes().find("Their own"), std::string::npos) << b.listing_bytes();
  EXPECT_TRUE(b.listing_bytes().starts_with(listing)) << b.listing_bytes();
}

#endif

}  // namespace
