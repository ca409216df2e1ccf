// Faults injected into real runs: kills, full disks, folders the run may
// not write, extractors that crash or hang, a second run, and a listing
// that changes under the run. No fault may lose a line of the listing.
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#ifndef _WIN32
#include <sys/syscall.h>
#endif

#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// A board of `count` present archives whose descriptions differ from
// the listing's, each entry with its bookkeeping lines.
std::string fill_board(const board& b, int count, std::size_t description_size = 40) {
  std::string listing = "\xc4\xc4 Area \xc4\xc4\r\n";
  for (int i = 0; i < count; ++i) {
    std::string name = "G" + std::to_string(100 + i) + ".ZIP";
    std::string diz = "New " + std::string(description_size, 'd') + "\r\nsecond line\r\n";
    make_zip_with_description(b.uploads() / name, diz);
    listing += entry(name, "Old text", "1234") + continuation("Uploaded by: Sysop") + continuation("Downloaded: [3]");
  }
  listing += entry("MISSING.ZIP", "Not here", "1234");
  b.set_listing(listing);
  return listing;
}

// Runs killed with SIGKILL at moments spread over a whole run, as long as
// one takes here (measured first), each leave the listing byte for byte
// the old or the new one, and the next run completes: a long listing and
// no archive (the kill meets the copying), and a board of present
// archives with a slowed extractor (the kill meets the extraction).
TEST(faults, killed_runs_leave_the_listing_wholly_old_or_new) {
  struct board_case {
    const char* name;
    int kills;
    std::function<std::string(const board&)> fill;
    std::string extractor;  // the stand-in's instructions, or none
  };
  const board_case cases[] = {
      {"a 200,000-line listing", 12,
       [](const board&) {
         std::string listing;
         for (int i = 0; i < 200000; ++i) listing += "F" + std::to_string(i) + ".ZIP  100  01-01-90  text\n";
         return listing;
       },
       ""},
  // Programs start slowly under wine: fewer archives there.
#ifdef _WIN32
      {"6 present archives", 15, [](const board& b) { return fill_board(b, 6); }, "delay 20"},
#else
      {"25 present archives", 15, [](const board& b) { return fill_board(b, 25); }, "delay 20"},
#endif
  };
  for (const board_case& c : cases) {
    board b;
    const std::string old_listing = c.fill(b);
    run_options options = c.extractor.empty() ? run_options{} : b.with_extractor_standin(c.extractor);
    b.set_listing(old_listing);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(b.run_notalis(options).status, 0) << c.name;
    const auto run_time = std::chrono::steady_clock::now() - start;
    const std::string new_listing = b.listing_bytes();
    ASSERT_NE(new_listing, old_listing) << c.name;

    int met_a_live_run = 0;
    for (int round = 0; round < c.kills; ++round) {
      b.set_listing(old_listing);
      auto run = b.start_notalis(options);
      std::this_thread::sleep_for(run_time * (round + 1) / (c.kills + 1));
      run->kill_hard();
      met_a_live_run += run->wait().status != 0;
      std::string now = b.listing_bytes();
      EXPECT_TRUE(now == old_listing || now == new_listing) << c.name << ", kill " << round << ", the listing now:\n"
                                                            << now.substr(0, 400);
    }
    // Most kills meet a run at work; the first, early in it, at least.
    EXPECT_GT(met_a_live_run, 0) << c.name;
    RecordProperty(std::string(c.name) + ": kills that met a live run", met_a_live_run);
    b.set_listing(old_listing);
    outcome after = b.run_notalis(options);
    EXPECT_EQ(after.status, 0) << c.name;
    EXPECT_EQ(b.listing_bytes(), new_listing) << c.name;
    EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp")) << c.name;
  }
}

TEST(faults, new_listing_that_cannot_be_written_whole) {
  SKIP_ON_WINDOWS("no file size limit for a process");
  board b;
  const std::string listing = fill_board(b, 20, 500);
  // Room for the listing, its backup and each description, not for the
  // larger rebuilt listing.
  ASSERT_LT(listing.size(), 8000u);
  write_file(b.root() / "FILES.BAK", "the previous backup");
  outcome r = b.run_notalis({.file_size_limit = 10000});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("\nCan't Write " + (b.root() / "FILES.tmp").string() + "\nFile too large\n")) << r.out;
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), "the previous backup");
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));
  EXPECT_TRUE(names_in(b.scratch_parent()).empty());
}

// ulimit -f as a shell sets it (SIGXFSZ not ignored) on a run that
// changes nothing: its backup copy cannot be made whole, and nothing is
// left of it.
TEST(faults, backup_that_cannot_be_written_whole) {
  SKIP_ON_WINDOWS("no file size limit for a process");
  board b;
  std::string listing;
  for (int i = 0; i < 100; ++i) listing += entry("M" + std::to_string(i) + ".ZIP", "Not uploaded", "1234");
  b.set_listing(listing);
  ASSERT_GT(listing.size(), 4096u);
  outcome r = b.run_notalis({.file_size_limit = 4096});
  const std::string backup = (b.root() / "FILES.BAK").string();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Can't Make Backup " + backup + "\nFile too large\n");
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_EQ(names_in(b.root()), (std::vector<std::string>{"FILES.BBS", "board.cfg", "tmp", "uploads", "work"}));
  EXPECT_TRUE(names_in(b.scratch_parent()).empty());
}

TEST(faults, listing_folder_not_writable) {
  SKIP_ON_WINDOWS("no users to run the program as");
  if (!running_as_root()) GTEST_SKIP() << "needs root to run the program as another user";
  board b;
  const std::string listing = fill_board(b, 2);
  fs::permissions(b.listing(),
                  fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  // The folder stays root's: the run may read and update the listing,
  // but not add a file beside it, nor remove one.
  write_file(b.root() / "FILES.tmp", "left by someone");
  fs::permissions(b.root() / "FILES.tmp", fs::perms::all);
  outcome no_new = b.run_notalis({.as_nobody = true});
  EXPECT_EQ(no_new.status, 1);
  EXPECT_EQ(no_new.out, "Can't Open " + (b.root() / "FILES.tmp").string() + "\nPermission denied\n");
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_EQ(read_file(b.root() / "FILES.tmp"), "left by someone");
  EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK"));

  // A folder anyone may add to, but where only a file's owner may rename
  // over it: the new listing is complete, and left for the operator.
  fs::remove(b.root() / "FILES.tmp");
  fs::permissions(b.root(), fs::perms::all | fs::perms::sticky_bit);
  outcome no_rename = b.run_notalis({.as_nobody = true});
  EXPECT_EQ(no_rename.status, 1);
  EXPECT_NE(no_rename.out.find("Can't Replace " + b.listing().string() + "\n"), std::string::npos) << no_rename.out;
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_NE(read_file(b.root() / "FILES.tmp").find("second line"), std::string::npos);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK"));
}

TEST(faults, extractor_crashing_leaves_the_entry_and_the_run_goes_on) {
  board b;
  make_zip_with_description(b.uploads() / "CRASH.ZIP", "Never read\r\n");
  make_zip_with_description(b.uploads() / "GOOD.ZIP", "Good one\r\n");
  const std::string crash_entry = entry("CRASH.ZIP", "Old", "1234") + continuation("Uploaded by: X");
  b.set_listing(crash_entry + entry("GOOD.ZIP", "Old", "1234"));
  outcome r = b.run_notalis(b.with_extractor_standin("crash CRASH.ZIP"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(b.listing_bytes(), crash_entry + entry("GOOD.ZIP", "Good one", "1234"));
}

// What an extractor leaves as a link is not its description, however
// regular the file it points to: a secret of the host's stays out of the
// listing, and the entry as it was.
TEST(faults, a_description_left_as_a_link_is_not_read) {
  SKIP_ON_WINDOWS("a symbolic link needs a privilege there");
  board b;
  write_file(b.root() / "SECRET", "The host's secret\r\n");
  make_zip_with_description(b.uploads() / "LINKED.ZIP", "Never read\r\n");
  const std::string listing = entry("LINKED.ZIP", "Old", "1234");
  b.set_listing(listing);
  outcome r = b.run_notalis(b.with_extractor_standin("link FILE_ID.DIZ " + (b.root() / "SECRET").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(b.listing_bytes(), listing) << r.err;
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
}

TEST(faults, extractor_hanging_is_stopped_at_its_time_limit) {
  board b;
  make_zip_with_description(b.uploads() / "HANG.ZIP", "Never read\r\n");
  make_zip_with_description(b.uploads() / "GOOD.ZIP", "Good one\r\n");
  b.set_listing(entry("HANG.ZIP", "Old", "1234") + entry("GOOD.ZIP", "Old", "1234"));
  auto start = std::chrono::steady_clock::now();
  run_options hanging = b.with_extractor_standin("hang HANG.ZIP");
  // Long enough for the good archive's extraction on a loaded machine
  // (under wine programs start slowly), far shorter than the hang.
#ifdef _WIN32
  const int limit = 8;
#else
  const int limit = 1;
#endif
  hanging.args = std::vector<std::string>{"--extractor-timeout", std::to_string(limit), b.config().string()};
  outcome r = b.run_notalis(hanging);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(b.listing_bytes(), entry("HANG.ZIP", "Old", "1234") + entry("GOOD.ZIP", "Good one", "1234"));
  const std::string seconds = limit == 1 ? " second on " : " seconds on ";
  EXPECT_NE(r.err.find("stopped after " + std::to_string(limit) + seconds + (b.uploads() / "HANG.ZIP").string()),
            std::string::npos)
      << r.err;
  EXPECT_GE(took, std::chrono::seconds(limit));
  EXPECT_LT(took, std::chrono::seconds(120));
}

TEST(faults, a_second_run_waits_then_stops) {
  board b;
  const std::string listing = fill_board(b, 1);
  listing_lock lock(b.listing());
  ASSERT_TRUE(lock.held());
  outcome blocked = b.run_notalis({.env = {{"NOTALIS_TEST_LOCK_WAIT_MS", "300"}}});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "Listing " + b.listing().string() + " Is in Use by Another Run\n");
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp"));

  // Released while the second run waits (the program's own while): it
  // goes ahead.
  auto waiting = b.start_notalis();
#ifdef _WIN32
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
#else
  ASSERT_TRUE(wait_until(
      [&] {
        std::ifstream call("/proc/" + std::to_string(waiting->pid()) + "/syscall");
        long number = -1;
        return call >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
      },
      "the second run to wait for the listing"));
#endif
  lock.release();
  outcome waited = waiting->wait();
  EXPECT_EQ(waited.status, 0) << waited.out;
  EXPECT_NE(b.listing_bytes(), listing);
}

// A board that changes what the run read stops it: nothing is replaced.
// One that only appended meanwhile gets its lines carried into the new
// listing.
TEST(faults, listing_that_changes_under_the_run) {
  const std::string upload = entry("NEWUP.ZIP", "Uploaded meanwhile", "1234");
  struct change {
    const char* label;
    std::function<std::string(const std::string&)> listing_then;
    bool replaced;
  };
  const change changes[] = {
      {"appended", [&](const std::string& old) { return old + upload; }, true},
      {"an entry changed",
       [](const std::string& old) {
         std::string now = old;
         now.replace(now.find("Not here"), 8, "Not HERE");
         return now;
       },
       false},
      {"cut short", [](const std::string& old) { return old.substr(0, old.size() - 20); }, false},
  };
  for (const change& c : changes) {
    board b;
    const std::string listing = fill_board(b, 3);
    fs::path marks = b.root() / "marks";
    fs::create_directory(marks);
    const fs::path release = b.root() / "release";
    auto run = b.start_notalis(b.with_extractor_standin("mark " + marks.string() + "\nawait " + release.string()));
    ASSERT_TRUE(wait_until([&] { return !names_in(marks).empty(); }, "the run to reach its extractor"));
    const std::string changed = c.listing_then(listing);
    {
      // In place, as a board's editor writes: the same file.
      std::fstream file(b.listing(), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
      file << changed;
    }
    write_file(release, "");
    outcome r = run->wait();
    if (c.replaced) {
      EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out;
      std::string now = b.listing_bytes();
      EXPECT_TRUE(now.ends_with(entry("MISSING.ZIP", "Not here", "1234") + upload)) << c.label << "\n" << now;
      EXPECT_NE(now.find("New ddd"), std::string::npos) << c.label;
      EXPECT_EQ(read_file(b.root() / "FILES.BAK"), changed) << c.label;
      EXPECT_FALSE(fs::exists(b.root() / "FILES.tmp")) << c.label;
    } else {
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_NE(r.out.find("Listing " + b.listing().string() + " Changed During the Run; New Listing Left in " +
                           (b.root() / "FILES.tmp").string() + "\n"),
                std::string::npos)
          << c.label << "\n"
          << r.out;
      EXPECT_EQ(b.listing_bytes(), changed) << c.label;
      EXPECT_TRUE(fs::exists(b.root() / "FILES.tmp")) << c.label;
    }
  }
}

}  // namespace
