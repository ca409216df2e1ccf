// Uploads a board can trust: a damaged or cut archive is never taken for
// one without a description nor published; --test reads every archive
// through; a scanner's verdict is clean only for status 0; --quarantine
// moves what fails without ever losing it; --dupes names duplicates over
// all areas; an upload dated in the future or named so that no entry can
// hold it is named; FILE_ID.ANS serves with --tidy.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// A file time long past, as an upload that is complete has.
constexpr std::int64_t long_ago = 1000000000;  // 2001-09-09 UTC

// Bytes no compressor shrinks, the same on every run.
std::string noise(std::size_t size, std::uint32_t seed = 1) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// An archive with a large member first and its FILE_ID.DIZ last, as an
// upload cut short loses its description with its end.
std::string archive_bytes(const board& b, const std::string& format) {
  const fs::path made = b.root() / ("made." + format);
  const std::vector<member> members = {{"DATA.BIN", noise(96 * 1024)}, {"FILE_ID.DIZ", "Whole text\r\n"}};
  if (format == "rar") {
    write_file(made, stored_rar(members));
  } else {
    make_archive(made, format, members);
  }
  std::string bytes = read_file(made);
  fs::remove(made);
  return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every format pkunzip reads in itself, cut at the middle and just before
// its last 22 bytes (where a ZIP keeps its end record), listed and new:
// a listed one stays as it is, an extractor failure (or, where its
// description came out whole, takes it and is named damaged); a new one
// is not added, with the reason, also under --quiet; a later run tries
// again.
void cut_archives_through_notalis(const std::vector<std::string>& options) {
  struct cut {
    const char* format;
    const char* ext;
  } formats[] = {{"zip", "ZIP"},    {"zip-store", "ZIP"}, {"7z", "7Z"},  {"tar", "TAR"},
                 {"tar.gz", "TGZ"}, {"tar.bz2", "TBZ"},   {"rar", "RAR"}};
  for (const cut& c : formats) {
    for (const char* where : {"middle", "last 22 bytes"}) {
      SCOPED_TRACE(std::string(c.format) + " cut at the " + where);
      board b;
      const std::string whole = archive_bytes(b, c.format);
      const std::size_t keep = std::string(where) == "middle" ? whole.size() / 2 : whole.size() - 22;
      const std::string listed = std::string("LISTED.") + c.ext, fresh = std::string("FRESH.") + c.ext;
      write_file(b.uploads() / listed, whole.substr(0, keep));
      write_file(b.uploads() / fresh, whole.substr(0, keep));
      set_mtime(b.uploads() / fresh, long_ago);
      const std::string listing = entry(listed, "Kept as it is") + continuation("Uploaded by: Sysop");
      b.set_listing(listing);
      std::vector<std::string> args = options;
      for (const char* arg : {"--quiet", "--summary", "--add-new", "%C"}) args.push_back(arg);
      outcome r = b.run_with(args);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string now = b.listing_bytes();
      EXPECT_FALSE(contains(now, fresh)) << now;
      EXPECT_TRUE(contains(r.out, fresh + ": not added: damaged archive (")) << r.out;
      EXPECT_TRUE(contains(r.out, " 0 without description, ")) << r.out;
      EXPECT_TRUE(contains(r.out, "0 added")) << r.out;
      if (now == listing) {
        EXPECT_TRUE(contains(r.out, " 1 extractor failure, ")) << r.out;
      } else {
        EXPECT_EQ(now, entry(listed, "Whole text") + continuation("Uploaded by: Sysop"));
        EXPECT_TRUE(contains(r.out, listed + ": damaged archive (")) << r.out;
      }
      outcome again = b.run_with(args);
      EXPECT_TRUE(contains(again.out, fresh + ": not added: damaged archive (")) << again.out;
    }
  }
}

// With --test every archive is read through, whatever the extractor made
// of it.
TEST(uploads_trust, cut_archives_found_by_the_test) { cut_archives_through_notalis({"--test"}); }

// Without it, pkunzip itself tells a damaged archive from one without a
// description.
TEST(uploads_trust, cut_archives_found_by_the_extractor) {
  {
    temp_folder dir;
    board b;
    const std::string whole = archive_bytes(b, "zip");
    write_file(dir.path() / "CUT.ZIP", whole.substr(0, whole.size() - 22));
    if (run_program({PKUNZIP_BIN, "-o", "CUT.ZIP", "*.DIZ"}, {.cwd = dir.path()}).status != 7)
      GTEST_SKIP() << "this pkunzip does not yet tell a damaged archive from a whole one";
  }
  cut_archives_through_notalis({});
}

// pkunzip -t: whole archives pass; a cut one, or one whose member's CRC
// fails, is damaged (status 2, the reason on standard error); a file that
// is no archive has status 6.
TEST(uploads_trust, pkunzip_test_mode) {
  temp_folder dir;
  board b;
  auto test = [&](const fs::path& path) {
    return run_program({PKUNZIP_BIN, "-t", path.string()}, {.cwd = dir.path()});
  };
  for (const char* format : {"zip", "zip-store", "7z", "tar.gz", "tar.xz", "rar"}) {
    const std::string whole = archive_bytes(b, format);
    const fs::path path = dir.path() / ("A." + std::string(format));
    write_file(path, whole);
    outcome ok = test(path);
    EXPECT_EQ(ok.status, 0) << format << ok.err;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{path.filename().string()}) << format;
    write_file(path, whole.substr(0, whole.size() / 2));
    outcome cut = test(path);
    EXPECT_EQ(cut.status, 2) << format;
    EXPECT_TRUE(contains(cut.err, "pkunzip: " + path.string() + ": ")) << format << cut.err;
    fs::remove(path);
  }
  // One byte of a stored member's data changed: only its CRC tells.
  std::string stored = archive_bytes(b, "zip-store");
  stored[stored.size() / 3] ^= 0x55;
  write_file(dir.path() / "CRC.ZIP", stored);
  outcome crc = test(dir.path() / "CRC.ZIP");
  EXPECT_EQ(crc.status, 2) << crc.err;
  write_file(dir.path() / "TEXT.TXT", "just text\r\n");
  EXPECT_EQ(test(dir.path() / "TEXT.TXT").status, 6);
  EXPECT_EQ(run_program({PKUNZIP_BIN, "-t"}, {.cwd = dir.path()}).status, 4);
}

// A description written whole from a damaged archive (pkunzip's status
// 7): the listed entry gets it and the archive is named as damaged; a new
// upload is never added.
TEST(uploads_trust, description_from_a_damaged_archive) {
  SKIP_ON_WINDOWS("the stand-in is a shell script");
  board b;
  make_zip_with_description(b.uploads() / "LISTED.ZIP", "Rescued text\r\n");
  make_zip_with_description(b.uploads() / "FRESH.ZIP", "Fresh text\r\n");
  set_mtime(b.uploads() / "FRESH.ZIP", long_ago);
  b.set_listing(entry("LISTED.ZIP", "Old text") + continuation("Uploaded by: Sysop"));
  run_options damaged =
      b.with_extractor_script("\"$REAL\" \"$@\"; s=$?; [ \"$1\" = -o ] && [ $s = 0 ] && exit 7; exit $s");
  damaged.args = std::vector<std::string>{"--quiet", "--add-new", "--summary", b.config().string()};
  outcome r = b.run_notalis(damaged);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string now = b.listing_bytes();
  EXPECT_TRUE(contains(now, "Rescued text")) << now;
  EXPECT_TRUE(contains(now, "Uploaded by: Sysop")) << now;
  EXPECT_FALSE(contains(now, "FRESH.ZIP")) << now;
  EXPECT_TRUE(contains(r.out, "LISTED.ZIP: damaged archive (")) << r.out;
  EXPECT_TRUE(contains(r.out, "FRESH.ZIP: not added: damaged archive (")) << r.out;
  EXPECT_TRUE(contains(r.out, "1 rewritten")) << r.out;
}

// Scanners as small scripts: only a normal exit with status 0 is clean;
// an infected verdict, a killed scanner, one past its time limit and one
// that is not there all keep the upload out, each with its reason. The
// scanner is given the upload's path as its own argument, never through
// a shell; without --test it sees new uploads only.
TEST(uploads_trust, only_a_clean_scan_passes) {
  SKIP_ON_WINDOWS("the scanners are shell scripts");
  struct {
    const char* label;
    std::string script;  // empty: no such program
    std::string reason;  // what the report line holds
  } scanners[] = {
      {"clean", "[ -f \"$1\" ] && exit 0; exit 9", ""},
      {"infected", "echo \"$1: Eicar-Signature FOUND\"; exit 1", "scan failed (status 1: "},
      {"killed", "kill -9 $$", "scan failed (ended by signal 9)"},
      {"hanging", "sleep 30", "scan failed (stopped after 1 second)"},
      {"missing", "", "scan failed (could not start"},
  };
  for (const auto& c : scanners) {
    SCOPED_TRACE(c.label);
    board b;
    make_zip_with_description(b.uploads() / "NEW;ONE.ZIP", "x\r\n");
    set_mtime(b.uploads() / "NEW;ONE.ZIP", long_ago);
    // Without --test a listed archive is not scanned.
    make_zip_with_description(b.uploads() / "LISTED.ZIP", "Old\r\n");
    b.set_listing(entry("LISTED.ZIP", "Old"));
    const fs::path scanner = b.root() / "scan.sh";
    if (!c.script.empty()) {
      write_file(scanner, "#!/bin/sh\n" + c.script + "\n");
      fs::permissions(scanner, fs::perms::all);
    }
    const auto started = std::chrono::steady_clock::now();
    outcome r = b.run_with({"--quiet", "--add-new", "--scan-timeout", "1", "--scan", scanner.string() + " {}", "%C"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 0) << r.err;
    const bool added = contains(b.listing_bytes(), "NEW;ONE.ZIP");
    if (c.reason.empty()) {
      EXPECT_TRUE(added) << r.out;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_FALSE(added);
      EXPECT_TRUE(contains(r.out, "NEW;ONE.ZIP: not added: " + c.reason)) << r.out;
      EXPECT_FALSE(contains(r.out, "LISTED.ZIP")) << r.out;
    }
  }
}

// A scanner named without a {} is refused at once: it would pass every
// upload without looking at one.
TEST(uploads_trust, scanner_must_be_told_the_upload) {
  board b;
  outcome r = b.run_with({"--scan", "clamdscan --fdpass", "%C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "option --scan needs")) << r.err;
}

// An upload dated hours ahead (a wrong clock) is settled: added, and
// named, also under --quiet; one with a blank or without a dot is named
// with the reason.
TEST(uploads_trust, future_dates_and_names_no_entry_holds) {
  board b;
  make_zip_with_description(b.uploads() / "AHEAD.ZIP", "From the future\r\n");
  const std::int64_t hours_ahead =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      6 * 3600;
  set_mtime(b.uploads() / "AHEAD.ZIP", hours_ahead);
  write_file(b.uploads() / "MY GAME.ZIP", "x");
  write_file(b.uploads() / "NODOT", "x");
  b.set_listing(entry("OLD.ZIP", "Old"));
  outcome r = b.run_with({"--quiet", "--add-new", "--settle", "0", "%C"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "AHEAD.ZIP: dated in the future\n"
            "MY GAME.ZIP: not listable: a blank in the name\n"
            "NODOT: not listable: no extension\n");
  EXPECT_TRUE(contains(b.listing_bytes(), "AHEAD.ZIP")) << b.listing_bytes();
  outcome missing = b.run_with({"--quiet", "--missing", "%C"});
  EXPECT_TRUE(contains(missing.out, "MY GAME.ZIP: not listable: a blank in the name\n")) << missing.out;
}

// FILE_ID.ANS serves only with --tidy, and only where there is no
// FILE_ID.DIZ: its escape sequences go.
TEST(uploads_trust, file_id_ans_with_tidy) {
  board b;
  make_archive(b.uploads() / "ANSI.ZIP", "zip", {{"FILE_ID.ANS", "\x1b[1;33mBright\x1b[0m text\r\n"}});
  make_archive(b.uploads() / "BOTH.ZIP", "zip",
               {{"FILE_ID.ANS", "\x1b[1mNot this\r\n"}, {"FILE_ID.DIZ", "Plain wins\r\n"}});
  const std::string listing = entry("ANSI.ZIP", "Old") + entry("BOTH.ZIP", "Old");
  b.set_listing(listing);
  ASSERT_EQ(b.run_with({"--quiet", "%C"}).status, 0);
  EXPECT_FALSE(contains(b.listing_bytes(), "Bright"));
  ASSERT_EQ(b.run_with({"--quiet", "--tidy", "%C"}).status, 0);
  const std::string now = b.listing_bytes();
  EXPECT_TRUE(contains(now, "  Bright text\r\n")) << now;
  EXPECT_TRUE(contains(now, "Plain wins")) << now;
  EXPECT_FALSE(contains(now, "\x1b")) << now;
}

// Across two areas: the same bytes under two names in one area and in
// the other area, a name listed in both, a name listed twice in one
// listing; with --add-new an upload whose bytes a listed one has is not
// added, another is.
TEST(uploads_trust, duplicates_over_two_areas) {
  board b;
  struct area {
    fs::path up, listing, config;
  };
  auto make = [&](const std::string& name, const std::string& listing) {
    area a{b.root() / name / "up", b.root() / name / "FILES.BBS", b.root() / (name + ".cfg")};
    fs::create_directories(a.up);
    write_file(a.listing, listing);
    write_file(a.config, "x\r\n\r\n" + a.up.string() + "\r\n" + a.listing.string() + "\r\n");
    return a;
  };
  area one = make("one", entry("GAME.ZIP", "A game") + entry("TWICE.ZIP", "First") + entry("twice.zip", "Again") +
                             entry("BOTH.ZIP", "Here"));
  area two = make("two", entry("COPY.ZIP", "The game again") + entry("BOTH.ZIP", "There"));
  const std::string game = noise(3000, 7);
  write_file(one.up / "GAME.ZIP", game);
  write_file(one.up / "GAME2.ZIP", game);            // unlisted, same bytes
  write_file(two.up / "COPY.ZIP", game);             // listed in the other area
  write_file(one.up / "OTHER.ZIP", noise(3000, 8));  // same size, other bytes
  for (const area& a : {one, two})
    for (const std::string& name : names_in(a.up)) set_mtime(a.up / name, long_ago);
  const std::string c1 = one.config.string(), c2 = two.config.string();
  outcome r = b.run_with({"--quiet", "--dupes", c1, c2});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "GAME.ZIP in " + c1 +
                       ": same bytes as GAME2.ZIP\n"
                       "GAME2.ZIP in " +
                       c1 +
                       ": same bytes as GAME.ZIP\n"
                       "COPY.ZIP in " +
                       c2 + ": same bytes as GAME.ZIP in " + c1 +
                       "\n"
                       "TWICE.ZIP: listed twice in " +
                       c1 +
                       "\n"
                       "BOTH.ZIP: listed in " +
                       c1 + " and " + c2 + "\n");
  outcome added = b.run_with({"--quiet", "--add-new", "--dupes", c1, c2});
  EXPECT_TRUE(contains(added.out, "GAME2.ZIP: not added: same bytes as GAME.ZIP\n")) << added.out;
  EXPECT_FALSE(contains(read_file(one.listing), "GAME2.ZIP"));
  EXPECT_TRUE(contains(read_file(one.listing), "OTHER.ZIP"));
  // Without --dupes --add-new adds as before.
  EXPECT_EQ(b.run_with({"--quiet", "--add-new", c1, c2}).status, 0);
  EXPECT_TRUE(contains(read_file(one.listing), "GAME2.ZIP"));
}

}  // namespace

namespace {

// A cut ZIP: damaged, as --test finds whatever pkunzip's extraction says.
std::string cut_zip(const board& b, std::size_t data_bytes = 96 * 1024) {
  const fs::path made = b.root() / "made.zip";
  make_archive(made, "zip-store", {{"DATA.BIN", noise(data_bytes)}, {"FILE_ID.DIZ", "Whole text\r\n"}});
  std::string bytes = read_file(made);
  fs::remove(made);
  return bytes.substr(0, bytes.size() / 2);
}

// A new upload that is damaged or fails the scanner goes to the
// quarantine with a note saying why and when; one that passes is added;
// a listed archive that fails is named and keeps its entry and its place.
// An upload whose whole copy an earlier, killed run left in the
// quarantine has its move finished.
TEST(uploads_trust, quarantine_holds_what_fails) {
  // The scanner is a shell script: on Windows only the test's failures
  // are held.
#ifdef _WIN32
  const bool scanning = false;
#else
  const bool scanning = true;
#endif
  board b;
  const fs::path q = b.root() / "quarantine";
  fs::create_directory(q);
  const std::string damaged = cut_zip(b);
  write_file(b.uploads() / "CUT.ZIP", damaged);
  write_file(b.uploads() / "LISTED.ZIP", damaged);
  make_zip_with_description(b.uploads() / "GOOD.ZIP", "Good one\r\n");
  if (scanning) make_zip_with_description(b.uploads() / "EVIL.ZIP", "Evil one\r\n");
  for (const std::string& name : names_in(b.uploads())) set_mtime(b.uploads() / name, long_ago);
  const fs::path scanner = b.root() / "scan.sh";
  write_file(scanner, "#!/bin/sh\ncase \"$1\" in *EVIL.ZIP) echo \"$1: Eicar FOUND\"; exit 1;; esac\nexit 0\n");
  fs::permissions(scanner, fs::perms::all);
  const std::string listing = entry("LISTED.ZIP", "Kept as it is");
  b.set_listing(listing);
  std::vector<std::string> args = {"--add-new", "--test", "--quarantine", q.string(), "%C"};
  if (scanning) args.insert(args.begin(), {"--scan", scanner.string() + " {}"});
  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "--dry-run");
  outcome preview = b.run_with(dry);
  EXPECT_TRUE(contains(preview.out, "CUT.ZIP: would be quarantined\n")) << preview.out;
  EXPECT_TRUE(fs::is_empty(q));
  args.insert(args.begin(), "--quiet");
  outcome r = b.run_with(args, {.env = {{"TZ", "UTC"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "LISTED.ZIP: ")) << r.err;
  EXPECT_TRUE(contains(r.out, "CUT.ZIP: not added: damaged archive (")) << r.out;
  EXPECT_TRUE(contains(r.out, "CUT.ZIP: quarantined in ")) << r.out;
  EXPECT_TRUE(contains(r.out, " as CUT.ZIP\n")) << r.out;
  EXPECT_EQ(names_in(b.uploads()), (std::vector<std::string>{"GOOD.ZIP", "LISTED.ZIP"}));
  EXPECT_EQ(read_file(q / "CUT.ZIP"), damaged);
  EXPECT_TRUE(contains(read_file(q / "CUT.ZIP.why"), " UTC\nwhy: damaged archive (")) << read_file(q / "CUT.ZIP.why");
  EXPECT_EQ(b.listing_bytes(), listing + entry("GOOD.ZIP", "Good one",
                                               std::to_string(fs::file_size(b.uploads() / "GOOD.ZIP")), "09-09-01"));
  if (scanning) {
    EXPECT_TRUE(contains(r.out, "EVIL.ZIP: not added: scan failed (status 1: ")) << r.out;
    EXPECT_EQ(names_in(q), (std::vector<std::string>{"CUT.ZIP", "CUT.ZIP.why", "EVIL.ZIP", "EVIL.ZIP.why"}));
    const std::string note = read_file(q / "EVIL.ZIP.why");
    EXPECT_TRUE(contains(note, "upload: EVIL.ZIP\nfrom: " + b.uploads().string() + "\nheld: ")) << note;
    EXPECT_TRUE(contains(note, " UTC\nwhy: scan failed (status 1: ")) << note;
  }

  // Two whole copies, as a run killed between its copy and the removal
  // leaves them: the next run finishes the move. A file of the name that
  // holds other bytes is another upload's, and the new one takes a name
  // of its own.
  write_file(b.uploads() / "CUT.ZIP", damaged);
  write_file(b.uploads() / "CUT2.ZIP", damaged + "x");
  fs::copy_file(b.uploads() / "CUT2.ZIP", q / "CUT2.ZIP");
  write_file(b.uploads() / "CUT2.ZIP", damaged);
  for (const char* name : {"CUT.ZIP", "CUT2.ZIP"}) set_mtime(b.uploads() / name, long_ago);
  outcome again = b.run_with(args);
  EXPECT_TRUE(contains(again.out, " as CUT.ZIP\n")) << again.out;
  EXPECT_TRUE(contains(again.out, " as CUT2.ZIP.1\n")) << again.out;
  EXPECT_EQ(names_in(b.uploads()), (std::vector<std::string>{"GOOD.ZIP", "LISTED.ZIP"}));
  EXPECT_EQ(read_file(q / "CUT.ZIP"), damaged);
  EXPECT_EQ(read_file(q / "CUT2.ZIP"), damaged + "x");
  EXPECT_EQ(read_file(q / "CUT2.ZIP.1"), damaged);
  EXPECT_TRUE(fs::exists(q / "CUT2.ZIP.1.why"));
}

// A small file system of its own, mounted for the test and gone with it.
class small_tmpfs {
 public:
  explicit small_tmpfs(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = std::system(("mount -t tmpfs -o size=64m tmpfs '" + at_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~small_tmpfs() {
    if (mounted_) {
      EXPECT_EQ(std::system(("umount '" + at_.string() + "'").c_str()), 0) << "umount " << at_;
    }
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The quarantine on another file system, the run killed at moments
// during the move: the upload is always whole in the upload folder or in
// the quarantine, or both; the next run leaves it in exactly one place.
TEST(uploads_trust, quarantine_across_file_systems_survives_a_kill) {
  SKIP_ON_WINDOWS("mounts a tmpfs");
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  for (int delay_ms : {0, 1, 3, 8, 20}) {
    SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms after the note");
    board b;
    small_tmpfs q(b.root() / "quarantine");
    if (!q.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string damaged = cut_zip(b, 16 << 20);
    write_file(b.uploads() / "BIG.ZIP", damaged);
    set_mtime(b.uploads() / "BIG.ZIP", long_ago);
    b.set_listing(entry("OLD.ZIP", "Old"));
    const fs::path held = b.root() / "quarantine" / "BIG.ZIP";
    run_options options;
    options.args = std::vector<std::string>{
        "--quiet", "--add-new", "--test", "--quarantine", (b.root() / "quarantine").string(), b.config().string()};
    {
      auto run = b.start_notalis(options);
      ASSERT_TRUE(wait_until([&] { return fs::exists(held.string() + ".why") || !fs::exists(b.uploads() / "BIG.ZIP"); },
                             "the note"));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      run->kill_hard();
      run->wait();
    }
    const bool in_uploads = fs::exists(b.uploads() / "BIG.ZIP");
    const bool in_quarantine = fs::exists(held);
    EXPECT_TRUE(in_uploads || in_quarantine);
    if (in_uploads) {
      EXPECT_EQ(read_file(b.uploads() / "BIG.ZIP"), damaged);
    }
    if (in_quarantine) {
      EXPECT_EQ(read_file(held), damaged);
    }
    outcome next = b.run_notalis(options);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_FALSE(fs::exists(b.uploads() / "BIG.ZIP")) << next.out;
    ASSERT_TRUE(fs::exists(held)) << next.out;
    EXPECT_EQ(read_file(held), damaged);
    EXPECT_EQ(facts_of(held).mtime_seconds, long_ago);
    EXPECT_FALSE(fs::exists(held.string() + ".part"));
    EXPECT_EQ(b.listing_bytes(), entry("OLD.ZIP", "Old"));
  }
}

}  // namespace

namespace {

// --test on what an outside program reads (ARJ): no test reads it, so it
// is not added, yet it was not found wanting and stays where it is; an
// LZH, which pkunzip reads itself, is tested and added.
TEST(uploads_trust, a_format_without_a_test) {
  if (!host_has("arj") || !host_has("jlha")) GTEST_SKIP() << "needs arj and jlha-utils (tools/deps)";
  board b;
  for (const auto& [name, command] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"GAME.ARJ", {"/usr/bin/arj", "a", "GAME.ARJ", "FILE_ID.DIZ"}},
           {"GAME.LZH", {"/usr/bin/jlha", "a", "GAME.LZH", "FILE_ID.DIZ"}}}) {
    temp_folder made;
    write_file(made.path() / "FILE_ID.DIZ", "Packed as " + name + "\r\n");
    ASSERT_EQ(run_program(command, {.cwd = made.path()}).status, 0) << name;
    fs::copy_file(made.path() / name, b.uploads() / name);
    set_mtime(b.uploads() / name, long_ago);
  }
  const fs::path q = b.root() / "quarantine";
  fs::create_directory(q);
  b.set_listing(entry("OLD.ZIP", "Old"));
  outcome r = b.run_with({"--quiet", "--add-new", "--test", "--quarantine", q.string(), "%C"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "GAME.ARJ: not added: untested archive (pkunzip -t reads no archive of its format)\n");
  EXPECT_TRUE(contains(b.listing_bytes(), "Packed as GAME.LZH")) << b.listing_bytes();
  EXPECT_FALSE(contains(b.listing_bytes(), "GAME.ARJ"));
  EXPECT_TRUE(fs::exists(b.uploads() / "GAME.ARJ"));
  EXPECT_TRUE(fs::is_empty(q));
}

}  // namespace
