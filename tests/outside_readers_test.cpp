// Hostile uploads against pkunzip's bounds where libarchive alone does not
// hold them: archives that go to the outside readers, and archives that
// libarchive reads but does not check. One row per way of breaking a
// bound, run through pkunzip and through notalis.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// Bytes of the regular files below `folder`, links not followed.
std::uintmax_t bytes_below(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    // A file removed in the moment between the look and its size has none.
    std::error_code gone;
    std::uintmax_t size = it->file_size(gone);
    if (!gone) bytes += size;
  }
  return bytes;
}

// The most that `folder` held at any moment (looked at every 2 ms) while
// `run` ran.
template <typename Run>
std::uintmax_t peak_bytes_while(const fs::path& folder, Run run) {
  std::atomic<bool> running = true;
  std::atomic<std::uintmax_t> peak = 0;
  std::thread watcher([&] {
    while (running) {
      peak = std::max<std::uintmax_t>(peak, bytes_below(folder));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  run();
  running = false;
  watcher.join();
  return std::max<std::uintmax_t>(peak, bytes_below(folder));
}

// A ZIP whose members' names are marked UTF-8 (general purpose bit 11).
std::string utf8_named_zip(const fs::path& path, const std::vector<member>& members) {
  make_archive(path, "zip-store", members);
  std::string bytes = read_file(path);
  for (const char* signature : {"PK\x03\x04", "PK\x01\x02"})
    for (std::size_t at = 0; (at = bytes.find(signature, at)) != std::string::npos; at += 4)
      bytes[at + (signature[2] == 3 ? 6 : 8)] |= 0x08;
  return bytes;
}

struct extractor_run {
  temp_folder dir;
  fs::path work() const { return dir.path() / "work"; }
  fs::path archive() const { return dir.path() / "UPLOAD.ARC"; }
  extractor_run() { fs::create_directory(work()); }
  outcome run(const std::map<std::string, std::string>& env = {}) const {
    return run_program({PKUNZIP_BIN, "-o", archive().string(), "*.DIZ", "*.SDI"}, {.cwd = work(), .env = env});
  }
};

TEST(outside_readers, hostile_uploads_hold_the_bounds) {
  SKIP_ON_WINDOWS("the outside readers are Debian's programs");
  if (!host_has("unar") || !host_has("lsar")) GTEST_SKIP() << "needs unar and lsar";
  const std::string diz = "The description\r\n";
  const std::string big(std::size_t(3) << 19, 'B');  // 1.5 MiB
  temp_folder made;
  std::string flipped = stored_rar({{"FILE_ID.DIZ", diz}});
  flipped[flipped.find("The description")] = 't';
  std::string tar_gz;
  {
    make_archive(made.path() / "t.tar.gz", "tar.gz", {{"FILE_ID.DIZ", diz}, {"BIG.DIZ", big}});
    tar_gz = read_file(made.path() / "t.tar.gz");
  }
  std::string nested = tar_gz;
  for (int layer = 0; layer < 30; ++layer) {
    make_archive(made.path() / "n.gz", "gz", {{"data", nested}});
    nested = read_file(made.path() / "n.gz");
  }
  const std::string utf8_zip =
      utf8_named_zip(made.path() / "u.zip", {{"Spiele f\xc3\xbcr Kinder/FILE_ID.DIZ", diz}, {"README", "x"}});
  struct {
    const char* name;
    std::string archive;
    int status;
    std::string written;  // FILE_ID.DIZ's bytes; empty: nothing written
  } cases[] = {
      // Over the bound: skipped, and the archive's other members written.
      {"member_over_the_bound_beside_a_description", tar_gz, 0, diz},
      // A stored RAR member: libarchive checks no CRC of it. Its failing
      // CRC makes the archive a damaged one.
      {"stored_rar_member_with_a_flipped_byte", flipped, 2, ""},
      {"stored_rar_member_whole", stored_rar({{"FILE_ID.DIZ", diz}}), 0, diz},
      // Refused before libarchive finds layer after layer.
      {"compressed_thirty_times", nested, 2, ""},
      // Matched by its name, whatever the locale can show of its folders.
      {"utf8_folder_name_in_the_c_locale", utf8_zip, 0, diz},
  };
  for (const auto& c : cases) {
    extractor_run x;
    write_file(x.archive(), c.archive);
    outcome r;
    auto start = std::chrono::steady_clock::now();
    std::uintmax_t peak = peak_bytes_while(x.work(), [&] { r = x.run({{"LC_ALL", "C"}}); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_LE(peak, (std::uintmax_t(1) << 20) + (std::uintmax_t(1) << 17)) << c.name;
    if (c.written.empty()) {
      EXPECT_TRUE(names_in(x.work()).empty()) << c.name;
    } else {
      EXPECT_EQ(names_in(x.work()), std::vector<std::string>{"FILE_ID.DIZ"}) << c.name;
      EXPECT_EQ(read_file(x.work() / "FILE_ID.DIZ"), c.written) << c.name;
    }
  }
}

// Stand-ins named lsar and unar, as a hostile reader might behave: lsar
// lists one FILE_ID.DIZ of 100 bytes; with `sleeping` both record their
// process ids and sleep, else unar writes 50 MiB for that member,
// whatever it declared.
fs::path stand_in_readers(const fs::path& folder, const fs::path& pids, bool sleeping) {
  fs::create_directories(folder);
  fs::create_directories(pids);
  const std::string listing =
      R"({"lsarContents": [{"XADFileName": "FILE_ID.DIZ", "XADIndex": 0, "XADFileSize": 100}]})";
  for (const char* name : {"lsar", "unar"}) {
    std::string script = "#!/bin/sh\necho $$ > " + (pids / name).string() + "\n";
    if (sleeping) {
      script += "exec sleep 60\n";
    } else if (std::string(name) == "lsar") {
      script += "echo '" + listing + "'\n";
    } else {
      script += "while [ \"$1\" != -o ]; do shift; done\nexec head -c 52428800 /dev/zero > \"$2/FILE_ID.DIZ\"\n";
    }
    write_file(folder / name, script);
    fs::permissions(folder / name, fs::perms::all);
  }
  return folder;
}

TEST(outside_readers, a_reader_that_writes_past_the_bound_is_stopped_there) {
  SKIP_ON_WINDOWS("the readers are shell scripts");
  extractor_run x;
  fs::path readers = stand_in_readers(x.dir.path() / "readers", x.dir.path() / "pids", false);
  write_file(x.archive(), "not an archive that libarchive knows\r\n");
  outcome r;
  std::uintmax_t peak = peak_bytes_while(x.work(), [&] { r = x.run({{"PATH", readers.string() + ":/bin"}}); });
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_LE(peak, (std::uintmax_t(1) << 20) + (std::uintmax_t(1) << 17));
  EXPECT_TRUE(names_in(x.work()).empty());
}

TEST(outside_readers, end_with_pkunzip_however_it_ends) {
  SKIP_ON_WINDOWS("no signals, and the readers are Debian's programs");
#ifndef _WIN32
  const std::string path = std::string(PKUNZIP_DIR) + ":";
  // pkunzip itself stopped while a reader runs: no reader left, nothing
  // left in its working directory.
  {
    extractor_run x;
    fs::path pids = x.dir.path() / "pids";
    fs::path readers = stand_in_readers(x.dir.path() / "readers", pids, true);
    write_file(x.archive(), "not an archive that libarchive knows\r\n");
    started_program run({PKUNZIP_BIN, "-o", x.archive().string(), "*.DIZ"},
                        {.cwd = x.work(), .env = {{"PATH", readers.string() + ":/usr/bin:/bin"}}});
    ASSERT_TRUE(wait_until([&] { return fs::exists(pids / "lsar") && !read_file(pids / "lsar").empty(); },
                           "pkunzip to start lsar"));
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait().status, 128 + SIGTERM);
    EXPECT_TRUE(process_ends(std::stoi(read_file(pids / "lsar")))) << "lsar outlived pkunzip";
    EXPECT_TRUE(names_in(x.work()).empty());
  }
  // notalis's time limit for its extractor ends the reader too.
  {
    board b;
    fs::path pids = b.root() / "pids";
    fs::path readers = stand_in_readers(b.root() / "readers", pids, true);
    write_file(b.uploads() / "SLOW.ARJ", "not an archive that libarchive knows\r\n");
    b.set_listing(entry("SLOW.ARJ", "Old text"));
    outcome r = b.run_notalis({.env = {{"PATH", path + readers.string() + ":/usr/bin:/bin"}},
                               .args = std::vector<std::string>{"--extractor-timeout", "2", b.config().string()}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("pkunzip stopped after 2 seconds"), std::string::npos) << r.err;
    ASSERT_TRUE(fs::exists(pids / "lsar"));
    EXPECT_TRUE(process_ends(std::stoi(read_file(pids / "lsar")))) << "lsar outlived the run";
    EXPECT_EQ(b.listing_bytes(), entry("SLOW.ARJ", "Old text"));
    EXPECT_TRUE(names_in(b.scratch_parent()).empty());
  }
#endif
}

}  // namespace
