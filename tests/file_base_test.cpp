// A board's whole file base in one run: several areas, each as a run of
// it alone; --add-new that adds nothing but uploads, before the end-of-
// text mark, and nothing still being written; sizes made true; the lines
// that part entries and sections kept through a rebuild.
#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// A file time long past, as an upload that is complete has.
constexpr std::int64_t long_ago = 1000000000;  // 2001-09-09 UTC

// An area of its own below the board's folder: its uploads, its listing,
// its configuration.
struct area {
  fs::path folder, uploads, listing, config;
};

area make_area(const board& b, const std::string& name, const std::string& listing) {
  area a{b.root() / name, b.root() / name / "up", b.root() / name / "FILES.BBS", b.root() / (name + ".cfg")};
  fs::create_directories(a.uploads);
  write_file(a.listing, listing);
  write_file(a.config, name + "\r\n\r\n" + a.uploads.string() + "\r\n" + a.listing.string() + "\r\n");
  return a;
}

// Two and three areas in one run give each area exactly what a run of it
// alone gives it, the same lines in the same order; an area that cannot
// go on is named, left as it was, and the others are done.
TEST(file_base, several_areas_in_one_run) {
  board b;
  const std::string one = entry("ONE.ZIP", "Old one") + continuation("Uploaded by: Sysop");
  const std::string two = entry("TWO.ZIP", "Old two");
  const std::string three = entry("THREE.ZIP", "Old three");
  auto fresh = [&] {
    for (const char* name : {"a1", "a2", "a3"}) fs::remove_all(b.root() / name);
    std::vector<area> areas = {make_area(b, "a1", one), make_area(b, "a2", two), make_area(b, "a3", three)};
    make_zip_with_description(areas[0].uploads / "ONE.ZIP", "Area one text\r\n");
    make_zip_with_description(areas[1].uploads / "TWO.ZIP", "Area two text\r\n");
    make_zip_with_description(areas[2].uploads / "THREE.ZIP", "Area three text\r\n");
    return areas;
  };
  // Each alone first: what the run of all must match.
  std::vector<area> areas = fresh();
  std::string alone_out;
  std::vector<std::string> alone_listings;
  for (const area& a : areas) {
    outcome r = b.run_with({"--summary", a.config.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    alone_out += r.out;
    alone_listings.push_back(read_file(a.listing));
  }
  for (std::size_t count : {2u, 3u}) {
    areas = fresh();
    std::vector<std::string> args;
    for (std::size_t i = 0; i < count; ++i) args.push_back(areas[i].config.string());
    outcome all = b.run_with(args);
    EXPECT_EQ(all.status, 0) << all.out;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(read_file(areas[i].listing), alone_listings[i]) << count;
  }
  // Status lines and summaries: one summary line per area, then a total.
  areas = fresh();
  outcome summed =
      b.run_with({"--summary", areas[0].config.string(), areas[1].config.string(), areas[2].config.string()});
  std::string want = alone_out;
  for (const area& a : areas) {
    std::size_t at = want.find("Summary: ");
    want.replace(at, 9, "Summary of " + a.config.string() + ": ");
  }
  EXPECT_EQ(summed.out,
            want +
                "Summary of 3 areas: 4 listing lines, 3 entries, 3 archives present, 3 rewritten, "
                "0 unchanged, 0 without description, 0 extractor failures, 0 non-archives, 0 missing, 0 added\n");

  // The middle area cannot go on: it is named, left as it was, and the
  // run goes on.
  areas = fresh();
  fs::remove_all(areas[1].uploads);
  outcome stopped = b.run_with({areas[0].config.string(), areas[1].config.string(), areas[2].config.string()});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.out.find("Area " + areas[1].config.string() + ":\nCan't Open Upload Folder "), std::string::npos)
      << stopped.out;
  EXPECT_EQ(read_file(areas[0].listing), alone_listings[0]);
  EXPECT_EQ(read_file(areas[1].listing), two);
  EXPECT_FALSE(fs::exists(areas[1].folder / "FILES.BAK"));
  EXPECT_EQ(read_file(areas[2].listing), alone_listings[2]);
}

// Two configurations that name one listing: the second works on what the
// first left, as a second run would.
TEST(file_base, two_configurations_of_one_listing) {
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\n");
  const std::string listing = entry("NEW.ZIP", "Old text");
  b.set_listing(listing);
  const fs::path again = b.root() / "again.cfg";
  fs::copy_file(b.config(), again);
  outcome r = b.run_with({"--summary", "%C", again.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.listing_bytes(), entry("NEW.ZIP", "New text"));
  EXPECT_EQ(read_file(b.root() / "FILES.BAK"), entry("NEW.ZIP", "New text"));
  EXPECT_NE(r.out.find("Summary of " + again.string() +
                       ": 1 listing line, 1 entry, 1 archive present, "
                       "0 rewritten, 1 unchanged"),
            std::string::npos)
      << r.out;
}

// With the listing, its backup, a stale new listing, the configuration
// and another area's listing and backup in the upload folder, --add-new
// adds only the upload, in a dry run and a real run alike, and a second
// run adds nothing; --output, of one area, adds none of its own files.
TEST(file_base, add_new_adds_only_uploads) {
  board b;
  const fs::path up = b.uploads();
  const fs::path listing = up / "FILES.BBS";
  const fs::path config = up / "AREA.CFG";
  const fs::path other_config = b.root() / "other.cfg";
  write_file(listing, entry("OLD.ZIP", "Gone"));
  write_file(config, "x\r\n\r\n" + up.string() + "\r\n" + listing.string() + "\r\n");
  fs::create_directory(b.root() / "elsewhere");
  write_file(other_config,
             "x\r\n\r\n" + (b.root() / "elsewhere").string() + "\r\n" + (up / "ELSE.BBS").string() + "\r\n");
  write_file(up / "ELSE.BBS", "");
  write_file(up / "ELSE.BAK", "");
  make_zip_with_description(up / "UPLOAD.ZIP", "An upload\r\n");
  write_file(up / "FILES.BAK", "a backup of before");
  write_file(up / "FILES.tmp", "a stale new listing");
  write_file(up / "FILES.BAK.1234-0", "a dead run's backup name");
  for (const std::string& name : names_in(up)) set_mtime(up / name, long_ago);
  const std::string before = read_file(listing);

  outcome dry = b.run_with({"--dry-run", "--add-new", config.string(), other_config.string()});
  EXPECT_EQ(dry.out, "UPLOAD.ZIP: would be added: \"An upload\"\n") << dry.out;
  EXPECT_EQ(read_file(listing), before);

  const fs::path output = b.root() / "NEW.BBS";
  outcome out = b.run_with({"--add-new", "-o", output.string(), config.string()});
  EXPECT_EQ(out.status, 0) << out.out;
  const std::string written = read_file(output);
  EXPECT_EQ(written.find("FILES"), std::string::npos) << written;
  EXPECT_EQ(written.find("AREA.CFG"), std::string::npos) << written;
  EXPECT_NE(written.find("UPLOAD.ZIP"), std::string::npos) << written;

  outcome real = b.run_with({"--add-new", config.string(), other_config.string()}, {.env = {{"TZ", "UTC"}}});
  EXPECT_EQ(real.status, 0) << real.out;
  const std::string added = read_file(listing);
  EXPECT_EQ(added,
            before + entry("UPLOAD.ZIP", "An upload", std::to_string(fs::file_size(up / "UPLOAD.ZIP")), "09-09-01"));
  outcome second = b.run_with({"--add-new", "--summary", config.string(), other_config.string()});
  EXPECT_EQ(read_file(listing), added);
  EXPECT_NE(second.out.find(", 0 added\nSummary of " + other_config.string()), std::string::npos) << second.out;
}

// New entries go before the mark that ends the listing's text, and what
// follows the mark stays after them, byte for byte; a 0x1A with text
// after it is an ordinary byte. (The one table of the end of text with
// --add-new: the update's own test and operator_habits' had its cases.)
TEST(file_base, added_entries_go_before_the_end_of_text) {
  const std::string text = entry("OLD.ZIP", "Old");
  struct {
    const char* label;
    std::string listing;
    std::string before_new;  // the listing's bytes before the new entries
    std::string after_new;   // and after them
  } cases[] = {
      {"0x1A alone after the last line", text + "\x1a", text, "\x1a"},
      {"CR LF 0x1A CR LF", text + "\x1a\r\n", text, "\x1a\r\n"},
      {"0x1A and line ends", text + "\x1a\r\n\r\n", text, "\x1a\r\n\r\n"},
      {"0x1A 0x1A", text + "\x1a\x1a", text, "\x1a\x1a"},
      {"0x1A and a blank tail", text + "\x1a\r\n  \r\n\x1a", text, "\x1a\r\n  \r\n\x1a"},
      {"mark on the last line", text + "LAST\x1a", text + "LAST\r\n", "\x1a"},
      {"0x1A followed by text",
       text + "\x1a"
              "old text\r\n",
       text + "\x1a"
              "old text\r\n",
       ""},
      {"no mark", text, text, ""},
  };
  for (const auto& c : cases) {
    board b;
    make_zip_with_description(b.uploads() / "NEW.ZIP", "Brand new\r\n");
    set_mtime(b.uploads() / "NEW.ZIP", long_ago);
    b.set_listing(c.listing);
    outcome r = b.run_with({"--add-new", "--summary", "%C"}, {.env = {{"TZ", "UTC"}}});
    ASSERT_EQ(r.status, 0) << c.label << r.out;
    EXPECT_NE(r.out.find(", 1 added\n"), std::string::npos) << c.label << r.out;
    const std::string size = std::to_string(fs::file_size(b.uploads() / "NEW.ZIP"));
    EXPECT_EQ(b.listing_bytes(), c.before_new + entry("NEW.ZIP", "Brand new", size, "09-09-01") + c.after_new)
        << c.label;
    const std::string once = b.listing_bytes();
    outcome again = b.run_with({"--add-new", "--summary", "%C"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find(", 0 added\n"), std::string::npos) << c.label << again.out;
    EXPECT_EQ(b.listing_bytes(), once) << c.label;
  }
}

// A file modified a moment ago may still be uploading: it is left for
// the next run, with a line that says so; an older one is added.
TEST(file_base, uploads_still_being_written_wait) {
  board b;
  b.set_listing(entry("OLD.ZIP", "Old"));
  make_zip_with_description(b.uploads() / "DONE.ZIP", "Complete\r\n");
  set_mtime(b.uploads() / "DONE.ZIP", long_ago);
  make_zip_with_description(b.uploads() / "UPLOAD.ZIP", "Half there\r\n");
  outcome r = b.run_with({"--add-new", "%C"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("UPLOAD.ZIP: left for the next run: modified "), std::string::npos) << r.out;
  std::string now = b.listing_bytes();
  EXPECT_NE(now.find("DONE.ZIP"), std::string::npos);
  EXPECT_EQ(now.find("UPLOAD.ZIP"), std::string::npos);
  outcome settled = b.run_with({"--add-new", "--settle", "0", "%C"});
  EXPECT_EQ(settled.status, 0);
  EXPECT_NE(b.listing_bytes().find("UPLOAD.ZIP"), std::string::npos);
  EXPECT_EQ(settled.out.find("left for the next run"), std::string::npos) << settled.out;
}

// --refresh-sizes: an entry whose description is unchanged gets only a
// new entry line; one whose description changes is rebuilt with the
// true size; a dry run says what would change; a second run changes
// nothing. Without the option sizes stay.
TEST(file_base, sizes_made_true) {
  board b;
  make_zip_with_description(b.uploads() / "SAME.ZIP", "Same text\r\n");
  make_zip_with_description(b.uploads() / "DIFF.ZIP", "New text\r\n");
  const std::string same_size = std::to_string(fs::file_size(b.uploads() / "SAME.ZIP"));
  const std::string diff_size = std::to_string(fs::file_size(b.uploads() / "DIFF.ZIP"));
  const std::string listing = entry("SAME.ZIP", "Same text", "20000") + continuation("second line stays") +
                              continuation("Uploaded by: Sysop") + entry("DIFF.ZIP", "Old text", "20000") +
                              continuation("old second line") + entry("GONE.ZIP", "Not here", "20000");
  b.set_listing(listing);
  ASSERT_EQ(b.run_with({"%C"}).status, 0);
  EXPECT_NE(b.listing_bytes().find(entry("SAME.ZIP", "Same text", "20000")), std::string::npos);

  b.set_listing(listing);
  outcome dry = b.run_with({"--dry-run", "--refresh-sizes", "%C"});
  EXPECT_NE(dry.out.find("SAME.ZIP: size would become " + same_size + "\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("DIFF.ZIP: size would become " + diff_size + "\n"), std::string::npos) << dry.out;
  EXPECT_EQ(b.listing_bytes(), listing);

  outcome r = b.run_with({"--refresh-sizes", "%C"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected = entry("SAME.ZIP", "Same text", same_size) + continuation("second line stays") +
                               continuation("Uploaded by: Sysop") + entry("DIFF.ZIP", "New text", diff_size) +
                               entry("GONE.ZIP", "Not here", "20000");
  EXPECT_EQ(b.listing_bytes(), expected);
  outcome again = b.run_with({"--dry-run", "--refresh-sizes", "%C"});
  EXPECT_EQ(again.out.find("size would become"), std::string::npos) << again.out;
  EXPECT_EQ(b.run_with({"--refresh-sizes", "%C"}).status, 0);
  EXPECT_EQ(b.listing_bytes(), expected);
}

// The lines that end a rebuilt entry holding no text (a blank line, a
// form feed, blanks and tabs) stay where they were, before the next
// section's header; the old description's text lines go.
TEST(file_base, section_lines_survive_a_rebuild) {
  board b;
  make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\nNew second\r\n");
  const std::string after = "\r\n\f\r\n \t \r\n";
  const std::string header = "\xcd\xcd DIR-4 \xcd\xcd\r\n";
  const std::string listing = entry("NEW.ZIP", "Old text") + continuation("old second") +
                              continuation("Uploaded by: Sysop") + after + header + entry("NEXT.ZIP", "Next");
  b.set_listing(listing);
  outcome r = b.run_with({"%C"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected = entry("NEW.ZIP", "New text") + continuation("New second") +
                               continuation("Uploaded by: Sysop") + after + header + entry("NEXT.ZIP", "Next");
  EXPECT_EQ(b.listing_bytes(), expected);
  EXPECT_EQ(b.run_with({"%C"}).status, 0);
  EXPECT_EQ(b.listing_bytes(), expected);
}

// A board under folders whose names hold Ü, é and Cyrillic, an upload of
// such a name, the configuration beside them: the run is the same on
// every platform (on Windows, through the wide command line and calls).
TEST(file_base, names_beyond_ascii) {
  auto utf8 = [](const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  board b;
  const fs::path root = b.root() / fs::path(u8"BBS Ü é Жук");
  const fs::path uploads = root / fs::path(u8"UPLOAD Ω");
  fs::create_directories(uploads);
  const fs::path listing = root / "FILES.BBS";
  const fs::path config = root / fs::path(u8"área.cfg");
  make_zip_with_description(uploads / "GAME.ZIP", "New text\r\n");
  const fs::path upload = uploads / fs::path(u8"Jürgen.zip");
  make_zip_with_description(upload, "J\x81rgen's door\r\n");
  set_mtime(upload, long_ago);
  write_file(listing, entry("GAME.ZIP", "Old text"));
  write_file(config, "x\r\n\r\n" + utf8(uploads) + "\r\n" + utf8(listing) + "\r\n");
  outcome r = b.run_notalis({.env = {{"TZ", "UTC"}}, .args = std::vector<std::string>{"--add-new", utf8(config)}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string name = utf8(fs::path(u8"Jürgen.zip"));
  EXPECT_EQ(read_file(listing), entry("GAME.ZIP", "New text") +
                                    entry(name, "J\x81rgen's door", std::to_string(fs::file_size(upload)), "09-09-01"));
  EXPECT_EQ(read_file(root / "FILES.BAK"), entry("GAME.ZIP", "Old text"));
}

}  // namespace
