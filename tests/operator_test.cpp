// What an operator runs beside the nightly job: a dry run, a new listing
// written elsewhere, and the summary of totals.
#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// One entry of each kind, and a line without fields: 10 lines, 6 entries,
// 4 archives present.
std::string fill_board(const board& b) {
  // The second line, "more", does not appear in the dry run's preview, which quotes just "New
  // text".
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\nmore\r\n");
  // Differs from the listing's "Same text" in case alone, and the tests expect it to count as
  // unchanged.
  make_zip_with_description(b.uploads() / "SAME.ZIP", "SAME TEXT\r\n");
  make_archive(b.uploads() / "NODESC.ZIP", "zip", {{"README.TXT", "x"}});
  // The ZIP signature makes this a damaged archive: the totals expect 1 extractor failure and 0
  // non-archives.
  write_file(b.uploads() / "BROKEN.ZIP", std::string("PK\x03\x04", 4) + "a damaged archive");
  // The ten lines: the area heading, NEW and SAME with a continuation each, NODESC, BROKEN,
  // MISSING, NOFIELDS and the blank one.
  std::string listing = "\xc4\xc4 Area \xc4\xc4\r\n" + entry("NEW.ZIP", "Old text") +
                        continuation("Uploaded by: Sysop") + entry("SAME.ZIP", "Same text") +
                        continuation("Downloaded: [2]") + entry("NODESC.ZIP", "Fonts") + entry("BROKEN.ZIP", "Broken") +
                        entry("MISSING.ZIP", "Gone") + "NOFIELDS\r\n" + "\r\n";
  b.set_listing(listing);
  return listing;
}

// Every file below the board but the scratch parent, with its bytes and
// modification time.
std::map<std::string, std::string> snapshot(const board& b) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(b.root())) {
    // rfind from position 0 is a prefix test, so the scratch parent and what lies below it are
    // left out.
    if (e.path().string().rfind(b.scratch_parent().string(), 0) == 0) continue;
    std::error_code ignored;
    // The time goes in ahead of the bytes, so a file rewritten with equal bytes still shows as
    // changed. A folder has its time alone, which moves when a name in it comes or goes.
    std::string state = std::to_string(fs::last_write_time(e.path(), ignored).time_since_epoch().count());
    if (e.is_regular_file()) state += read_file(e.path());
    files[e.path().string()] = state;
  }
  return files;
}

std::vector<std::string> notalis_with(const board& b, std::vector<std::string> options) {
  // {"-n"} becomes the program, "-n", then the configuration's path.
  options.insert(options.begin(), NOTALIS_BIN);
  options.push_back(b.config().string());
  return options;
}

run_options in_board(const board& b) {
  // Scratch folders go where the tests can look for leftovers, and the PKUNZIP_DIR folder is
  // searched before the system's.
  return {.cwd = b.work(),
          .env = {{"TMPDIR", b.scratch_parent().string()},
                  {"PATH", std::string(PKUNZIP_DIR) + path_separator + system_path_folders}}};
}

TEST(operator, dry_run_writes_nothing_and_says_what_it_would_do) {
  board b;
  fill_board(b);
  auto before = snapshot(b);
  for (const char* flag : {"--dry-run", "-n"}) {
    outcome r = run_program(notalis_with(b, {flag}), in_board(b));
    EXPECT_EQ(r.status, 0) << r.err;
    // MISSING.ZIP and NOFIELDS get no line at all.
    EXPECT_EQ(r.out,
              "NEW.ZIP: would be rewritten: \"Old text\" -> \"New text\"\n"
              "SAME.ZIP: would stay: description unchanged\n"
              "NODESC.ZIP: would stay: no description in the archive\n"
              "BROKEN.ZIP: would stay: extractor failed\n");
    EXPECT_EQ(snapshot(b), before);
    EXPECT_TRUE(names_in(b.scratch_parent()).empty());
  }
  fs::remove(b.listing());
  outcome missing = run_program(notalis_with(b, {"--dry-run"}), in_board(b));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Can't Open " + b.listing().string() + "\n" + missing_file_reason() + "\n");
}

TEST(operator, output_file_gets_the_new_listing_and_nothing_else_changes) {
  board b;
  const std::string listing = fill_board(b);
  fs::path output = b.root() / "preview" / "NEW.BBS";
  fs::create_directory(output.parent_path());
  write_file(output, "an older preview");
  auto before = snapshot(b);
  outcome r = run_program(notalis_with(b, {"--output", output.string()}), in_board(b));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(b.listing_bytes(), listing);
  EXPECT_FALSE(fs::exists(b.root() / "FILES.BAK"));
  EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"NEW.BBS"});
  auto after = snapshot(b);
  // The output and its folder's time may change, so both leave both maps; erasing a path that is
  // not there does nothing.
  for (auto* files : {&before, &after}) {
    files->erase(output.string());
    files->erase(output.parent_path().string());
  }
  EXPECT_EQ(after, before);

  // A real run on an equal board gives the bytes the preview must match.
  board real;
  fill_board(real);
  ASSERT_EQ(real.run_notalis().status, 0);
  EXPECT_EQ(read_file(output), real.listing_bytes());

  outcome onto_listing = run_program(notalis_with(b, {"--output=" + b.listing().string()}), in_board(b));
  EXPECT_EQ(onto_listing.status, 1);
  EXPECT_EQ(b.listing_bytes(), listing);
}

TEST(operator, summary_totals) {
  board b;
  fill_board(b);
  // The four archives present split into 1 rewritten, 1 unchanged, 1 without description and 1
  // extractor failure.
  const std::string totals =
      "Summary: 10 listing lines, 6 entries, 4 archives present, 1 rewritten, 1 unchanged, "
      "1 without description, 1 extractor failure, 0 non-archives, 1 missing, 0 added\n";
  outcome dry = run_program(notalis_with(b, {"--dry-run", "--summary"}), in_board(b));
  EXPECT_EQ(dry.status, 0);
  EXPECT_TRUE(dry.out.ends_with("\n" + totals)) << dry.out;

  outcome plain = b.run_notalis();
  EXPECT_EQ(plain.out.find("Summary"), std::string::npos);

  // The plain run above has already rewritten NEW.ZIP's entry; without a refill it would count as
  // unchanged.
  fill_board(b);
  outcome real = run_program(notalis_with(b, {"--summary"}), in_board(b));
  EXPECT_EQ(real.status, 0);
  // BROKEN.ZIP is the last archive present, so its messages come right before the totals.
  EXPECT_TRUE(real.out.ends_with("Found BROKEN.ZIP\nChecking for .DIZ or .SDI file\n" + totals)) << real.out;
}

}  // namespace
