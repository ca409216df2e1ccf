// Present archives extracted several at once: whatever order the
// extractor runs end in, the new listing, the status lines, the
// extractor's messages and the totals are those of one run at a time.
#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "format/dos_text.h"
#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// 40 present archives of every kind between lines of other kinds.
void fill_board(const board& b) {
  std::string listing = "\xc4\xc4 Area \xc4\xc4\r\n";
  for (int i = 0; i < 40; ++i) {
    std::string name = "A" + std::to_string(100 + i) + ".ZIP";
    switch (i % 4) {
      case 0:
        make_zip_with_description(b.uploads() / name, "New text " + std::to_string(i) + "\r\nmore\r\n");
        break;
      case 1:
        make_zip_with_description(b.uploads() / name, "OLD TEXT\r\n");
        break;
      case 2:
        make_archive(b.uploads() / name, "zip", {{"README.TXT", "x"}});
        break;
      case 3:
        write_file(b.uploads() / name, "not an archive");
        break;
    }
    listing +=
        entry(name, "Old text") + continuation("Uploaded by: Sysop") + entry("GONE" + std::to_string(i) + ".ZIP", "x");
  }
  b.set_listing(listing);
}

TEST(pipeline, parallel_runs_are_the_same_run) {
  struct result {
    outcome run;
    std::string listing;
  };
  std::vector<result> results;
  for (const char* jobs : {"1", "3", "16"}) {
    board b;
    fill_board(b);
    // Later archives finish first, so that the runs end out of order.
    run_options options = b.with_extractor_standin("stagger");
    options.args = std::vector<std::string>{"--jobs", jobs, "--summary", b.config().string()};
    outcome r = b.run_notalis(options);
    ASSERT_EQ(r.status, 0) << jobs << r.out << r.err;
    // The paths of each board differ; what is said of them must not.
    auto without_board = [&](std::string text) {
      // pkunzip doubles each "\" of a path it shows.
      std::string escaped;
      for (char c : b.root().string()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      for (const std::string& root : {b.root().string(), escaped})
        for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "BOARD");
      return text;
    };
    r.out = without_board(r.out);
    r.err = without_board(r.err);
    results.push_back({r, b.listing_bytes()});
  }
  EXPECT_NE(results[0].run.out.find(
                "10 rewritten, 10 unchanged, 10 without description, 0 extractor failures, 10 non-archives"),
            std::string::npos)
      << results[0].run.out;
  for (std::size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(results[i].listing, results[0].listing) << i;
    EXPECT_EQ(results[i].run.out, results[0].run.out) << i;
    EXPECT_EQ(results[i].run.err, results[0].run.err) << i;
  }
}

// An entry of many megabytes of continuation lines is written as it is
// read: right whatever becomes of it, in little memory.
TEST(pipeline, huge_entries_stream) {
  auto filler = [] {
    std::string lines;
    for (int i = 0; i < 150000; ++i) lines += continuation("line " + std::to_string(i) + " of a very long entry");
    return lines;
  };
  const std::string marker = continuation("Uploaded by: Sysop");
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  make_zip_with_description(b.uploads() / "SAME.ZIP", "SAME TEXT\r\n");
  {
    std::string lines = filler();
    std::string listing = entry("NEW.ZIP", "Old text") + lines + marker + lines + entry("SAME.ZIP", "Same text") +
                          lines + entry("GONE.ZIP", "Gone") + lines;
    ASSERT_GT(listing.size(), std::size_t(20) << 20);
    b.set_listing(listing);
  }
  run_options options;
  options.args = std::vector<std::string>{"--jobs", "1", b.config().string()};
#if !defined(__SANITIZE_ADDRESS__)
  // Far less heap than one of the entries takes (AddressSanitizer keeps
  // memory of its own, far more than the run's).
  options.data_limit = 16L << 20;
#endif
  outcome r = b.run_notalis(options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string lines = filler();
  EXPECT_TRUE(b.listing_bytes() == entry("NEW.ZIP", "New text") + marker + entry("SAME.ZIP", "Same text") + lines +
                                       entry("GONE.ZIP", "Gone") + lines);
}

// The entries read ahead behind present archives, over a listing of many
// blocks, go out as they stood wherever the blocks end (those whose
// lines lie in one block kept as they stand, the others held as their
// own), in a run that changes nothing and in one that rewrites an entry
// halfway down.
TEST(pipeline, entries_read_ahead_go_out_as_they_stood_wherever_blocks_end) {
  auto listing_with = [](const std::string& middle) {
    std::string listing = "\xc4\xc4 Area \xc4\xc4\r\n";
    for (int i = 0; i < 24000; ++i) {
      if (i % 2500 == 0) listing += entry("SAME.ZIP", "Same text") + continuation("Uploaded by: Sysop");
      if (i == 12000) listing += middle + continuation("Uploaded by: Sysop");
      listing += entry("F" + std::to_string(i) + ".ZIP", "File " + std::to_string(i));
      for (int line = 0; line < i % 4; ++line) listing += continuation("line " + std::to_string(line));
      // A line end of LF alone now and then, and a line that is no entry.
      if (i % 7 == 0) listing += std::string(31, ' ') + "| bare\n";
      if (i % 997 == 0) listing += "\r\n";
    }
    return listing;
  };
  const std::string unchanged = listing_with(entry("NEW.ZIP", "New text"));
  const std::string old = listing_with(entry("NEW.ZIP", "Old text") + continuation("an old line"));
  ASSERT_GT(unchanged.size(), std::size_t(4) << 18);
  for (const char* jobs : {"1", "4"}) {
    board b;
    make_zip_with_description(b.uploads() / "SAME.ZIP", "SAME TEXT\r\n");
    make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
    run_options options;
    options.args = std::vector<std::string>{"--jobs", jobs, b.config().string()};
    b.set_listing(old);
    outcome r = b.run_notalis(options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(b.listing_bytes() == notalis::as_dos_text(unchanged)) << jobs;
    b.set_listing(unchanged);
    r = b.run_notalis(options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(b.listing_bytes() == notalis::as_dos_text(unchanged)) << jobs;
  }
}

// A stop signal ends every extractor running at once, and the one a run
// of one extractor at a time runs.
TEST(pipeline, a_stop_signal_ends_every_extractor) {
  SKIP_ON_WINDOWS("no signals");
#ifndef _WIN32
  for (std::size_t jobs : {4, 1}) {
    board b;
    std::string listing;
    for (int i = 0; i < 6; ++i) {
      std::string name = "H" + std::to_string(i) + ".ZIP";
      make_zip_with_description(b.uploads() / name, "New\r\n");
      listing += entry(name, "Old");
    }
    b.set_listing(listing);
    fs::path pids = b.root() / "pids";
    fs::create_directory(pids);
    run_options options = b.with_extractor_standin("child " + pids.string());
    options.args = std::vector<std::string>{"--jobs", std::to_string(jobs), b.config().string()};
    auto run = b.start_notalis(options);
    ASSERT_TRUE(wait_until([&] { return names_in(pids).size() >= jobs; }, "every extractor's child to start"));
    ASSERT_EQ(names_in(pids).size(), jobs);
    ::kill(run->pid(), SIGTERM);
    EXPECT_EQ(run->wait().status, 128 + SIGTERM) << jobs;
    EXPECT_EQ(b.listing_bytes(), listing) << jobs;
    EXPECT_TRUE(names_in(b.scratch_parent()).empty()) << jobs;
    for (const std::string& name : names_in(pids)) {
      pid_t pid = std::stoi(read_file(pids / name));
      EXPECT_TRUE(process_ends(pid)) << "extractor " << pid << " still running, " << jobs << " jobs";
    }
  }
#endif
}

#ifndef _WIN32
// Every process below `root` now, as /proc shows it.
// The parent of the process `pid`, 0 when it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
  // After the command's name in parentheses: the state, then the parent.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid_t parent = parent_of(pid)) children.emplace(parent, pid);
  }
  std::vector<pid_t> found, todo = {root};
  while (!todo.empty()) {
    pid_t next = todo.back();
    todo.pop_back();
    for (auto [at, end] = children.equal_range(next); at != end; ++at) {
      found.push_back(at->second);
      todo.push_back(at->second);
    }
  }
  return found;
}
#endif

#ifndef _WIN32
// A board of `count` uploads that the built pkunzip hands to an outside
// reader which never ends (a 7z that sleeps), and the options that run it.
run_options with_hanging_readers(const board& b, int count, int jobs) {
  fs::path readers = b.root() / "readers";
  fs::create_directory(readers);
  write_file(readers / "7z", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(readers / "7z", fs::perms::owner_all);
  std::string listing;
  for (int i = 0; i < count; ++i) {
    std::string name = "R" + std::to_string(i) + ".ZIP";
    write_file(b.uploads() / name, "not an archive that libarchive knows\r\n");
    listing += entry(name, "Old");
  }
  b.set_listing(listing);
  run_options options;
  options.env = {{"PATH", std::string(PKUNZIP_DIR) + ":" + readers.string() + ":/usr/bin:/bin"}};
  options.args = std::vector<std::string>{"--jobs", std::to_string(jobs), b.config().string()};
  return options;
}

// How many of the processes below `root` are the hanging readers.
int readers_below(pid_t root) {
  int sleeping = 0;
  for (pid_t pid : descendants(root)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    sleeping += std::getline(comm, name) && name == "sleep";
  }
  return sleeping;
}
#endif

// The built pkunzip serves the runs of a run (a server per extractor
// slot, a child of it per archive): a run killed outright while those
// children wait on their outside readers takes the servers, the children
// and the readers along, with one extractor or several.
TEST(pipeline, a_killed_run_takes_its_served_extractors_along) {
  SKIP_ON_WINDOWS("no extractor servers");
#ifndef _WIN32
  for (int jobs : {1, 3}) {
    board b;
    auto run = b.start_notalis(with_hanging_readers(b, 4, jobs));
    ASSERT_TRUE(wait_until([&] { return readers_below(run->pid()) >= jobs; }, "every extractor's reader to start"))
        << jobs;
    std::vector<pid_t> started = descendants(run->pid());
    run->kill_hard();
    run->wait();
    for (pid_t pid : started) EXPECT_TRUE(process_ends(pid)) << "process " << pid << " outlived the run, " << jobs;
  }
#endif
}

// A served extractor run past its time limit is ended alone, with what it
// started, and said so as a fresh one is; the next archive's run follows.
TEST(pipeline, a_served_extractor_is_stopped_at_its_time_limit) {
  SKIP_ON_WINDOWS("no extractor servers");
#ifndef _WIN32
  board b;
  const std::string listing = entry("R0.ZIP", "Old") + entry("R1.ZIP", "Old");
  run_options options = with_hanging_readers(b, 2, 1);
  options.args->insert(options.args->begin(), {"--extractor-timeout", "1"});
  auto run = b.start_notalis(options);
  ASSERT_TRUE(wait_until([&] { return readers_below(run->pid()) >= 1; }, "the first reader to start"));
  std::vector<pid_t> first = descendants(run->pid());
  outcome r = run->wait();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* archive : {"R0.ZIP", "R1.ZIP"})
    EXPECT_NE(r.err.find("notalis: pkunzip stopped after 1 second on " + (b.uploads() / archive).string() + "\n"),
              std::string::npos)
        << r.err;
  EXPECT_EQ(b.listing_bytes(), listing);
  for (pid_t pid : first) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "sleep") {
      EXPECT_TRUE(process_ends(pid)) << "a reader outlived its run";
    }
  }
#endif
}

// A server that goes while its child runs takes the child along; that
// archive is then read afresh by a pkunzip of its own, from an emptied
// slot, as is every later one of that slot, and the run goes on: with one
// extractor (whose children answer notalis themselves) and with several.
TEST(pipeline, an_archive_whose_server_goes_is_read_afresh) {
  SKIP_ON_WINDOWS("no extractor servers");
#ifndef _WIN32
  for (int jobs : {1, 3}) {
    board b;
    const std::string listing = entry("R0.ZIP", "Old") + entry("R1.ZIP", "Old");
    run_options options = with_hanging_readers(b, 2, jobs);
    options.args->insert(options.args->begin(), {"--extractor-timeout", "1"});
    auto run = b.start_notalis(options);
    ASSERT_TRUE(wait_until([&] { return readers_below(run->pid()) >= 1; }, "a reader to start")) << jobs;
    int servers = 0;
    for (pid_t pid : descendants(run->pid())) {
      std::ifstream command_line("/proc/" + std::to_string(pid) + "/cmdline");
      std::string words((std::istreambuf_iterator<char>(command_line)), std::istreambuf_iterator<char>());
      // Its own children have the same command line.
      if (words.find(std::string("--serve") + '\0') == std::string::npos || parent_of(pid) != run->pid()) continue;
      servers += ::kill(pid, SIGKILL) == 0;
    }
    EXPECT_GE(servers, 1) << jobs;
    outcome r = run->wait();
    EXPECT_EQ(r.status, 0) << jobs << r.out << r.err;
    for (const char* archive : {"R0.ZIP", "R1.ZIP"})
      EXPECT_NE(r.err.find("notalis: pkunzip stopped after 1 second on " + (b.uploads() / archive).string() + "\n"),
                std::string::npos)
          << jobs << r.err;
    EXPECT_EQ(b.listing_bytes(), listing) << jobs;
  }
#endif
}

}  // namespace
