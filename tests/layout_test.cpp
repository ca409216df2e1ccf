// Listings in the layouts of other tools: what a run writes takes the
// listing's own layout (counters, columns, dates, continuation lines),
// the entries it does not touch come back byte for byte, and a second run
// changes nothing.
#include <gtest/gtest.h>

#include "support/archive_maker.h"
#include "support/board.h"
#include "support/listing_text.h"

using namespace testing_support;

namespace {

// 1991-07-19 12:00 UTC: the same day in every time zone a test runs in.
constexpr std::int64_t upload_day = 679924800;

// A line of fields at the columns given (counted from 1): each text
// starts at its column, or one blank after the text before it.
std::string at_columns(const std::vector<std::pair<std::string, std::size_t>>& fields) {
  std::string line;
  for (const auto& [text, column] : fields) {
    if (!line.empty()) line.append(column > line.size() + 1 ? column - 1 - line.size() : 1, ' ');
    line += text;
  }
  return line + "\r\n";
}

std::string blanks(std::size_t n, const std::string& text) { return std::string(n, ' ') + text + "\r\n"; }

struct layout_case {
  const char* name;
  std::string listing;
  std::string rebuilt;  // what the listing becomes but for the added entry
  // The added entry's lines, given the archive's size.
  std::function<std::string(const std::string&)> added;
  std::string dry_run_layout;  // the dry run's line; empty for none
};

std::vector<layout_case> layout_cases() {
  const std::string classic_other = entry("OTHER.ZIP", "Not here") + continuation("more of it");
  std::vector<layout_case> cases;
  cases.push_back({"classic",
                   entry("REBUILT.ZIP", "Old text") + continuation("Old second") + continuation("Uploaded by: Sysop") +
                       entry("SAME.ZIP", "Same text") + continuation("kept as it is") + classic_other,
                   entry("REBUILT.ZIP", "New text") + continuation("New second") + continuation("Uploaded by: Sysop") +
                       entry("SAME.ZIP", "Same text") + continuation("kept as it is") + classic_other,
                   [](const std::string& size) {
                     return entry("NEW.ZIP", "New upload", size, "07-19-91") + continuation("Upload second");
                   },
                   ""});
  // The download counter after a DD-Mon-YY date, continuation lines
  // behind 33 blanks.
  const std::string counter_other = "OTHER.ZIP         300 02-Jan-92  [12] Not here\r\n" + blanks(33, "more of it");
  cases.push_back(
      {"counter_33_blanks_dd_mon_yy",
       "REBUILT.ZIP      7571 19-Jul-91  [03] Old text\r\n" + blanks(33, "Old second") +
           blanks(33, "Uploaded by: Sysop") + "SAME.ZIP          120 01-Aug-91  [07] Same text\r\n" + counter_other,
       "REBUILT.ZIP      7571 19-Jul-91  [03] New text\r\n" + blanks(33, "New second") +
           blanks(33, "Uploaded by: Sysop") + "SAME.ZIP          120 01-Aug-91  [07] Same text\r\n" + counter_other,
       [](const std::string& size) {
         return at_columns(
                    {{"NEW.ZIP", 1}, {size, 22 - size.size()}, {"19-Jul-91", 23}, {"[00]", 34}, {"New upload", 39}}) +
                blanks(33, "Upload second");
       },
       "layout: counter [NN] at column 34, continuation 33 blanks, dates DD-Mon-YY\n"});
  // Months of one digit right-aligned: the text stays at column 34.
  const std::string short_other = "OTHER.ZIP         300   7-04-86  Not here\r\n" + continuation("more of it");
  cases.push_back({"right_aligned_short_dates",
                   "REBUILT.ZIP      7979   5-10-85  Old text\r\n" + continuation("Old second") +
                       "SAME.ZIP          120  12-01-85  Same text\r\n" + short_other,
                   "REBUILT.ZIP      7979   5-10-85  New text\r\n" + continuation("New second") +
                       "SAME.ZIP          120  12-01-85  Same text\r\n" + short_other,
                   [](const std::string& size) {
                     return at_columns(
                                {{"NEW.ZIP", 1}, {size, 22 - size.size()}, {"7-19-91", 25}, {"New upload", 34}}) +
                            continuation("Upload second");
                   },
                   "layout: text at column 34, continuation 31 blanks and \"| \", dates M-DD-YY right-aligned\n"});
  // Continuation lines behind 34 blanks, as another package's importer
  // takes them.
  const std::string wide_other = entry("OTHER.ZIP", "Not here") + blanks(34, "more of it");
  cases.push_back({"continuation_34_blanks",
                   entry("REBUILT.ZIP", "Old text") + blanks(34, "Old second") + entry("SAME.ZIP", "Same text") +
                       blanks(34, "kept") + wide_other,
                   entry("REBUILT.ZIP", "New text") + blanks(34, "New second") + entry("SAME.ZIP", "Same text") +
                       blanks(34, "kept") + wide_other,
                   [](const std::string& size) {
                     return entry("NEW.ZIP", "New upload", size, "07-19-91") + blanks(34, "Upload second");
                   },
                   "layout: text at column 34, continuation 34 blanks, dates MM-DD-YY\n"});
  const std::string plus_other = entry("OTHER.ZIP", "Not here") + blanks(32, "+ more of it");
  cases.push_back(
      {"plus_prefixed_continuation",
       entry("REBUILT.ZIP", "Old text") + blanks(32, "+ Old second") + entry("SAME.ZIP", "Same text") + plus_other,
       entry("REBUILT.ZIP", "New text") + blanks(32, "+ New second") + entry("SAME.ZIP", "Same text") + plus_other,
       [](const std::string& size) {
         return entry("NEW.ZIP", "New upload", size, "07-19-91") + blanks(32, "+ Upload second");
       },
       "layout: text at column 34, continuation 32 blanks and \"+ \", dates MM-DD-YY\n"});
  // Four-digit years put the text at column 36.
  const std::string four_other = "OTHER.ZIP         300  01-02-1992  Not here\r\n" + continuation("more of it");
  cases.push_back({"four_digit_years",
                   "REBUILT.ZIP      7571  07-19-1991  Old text\r\n" + continuation("Old second") +
                       "SAME.ZIP          120  08-01-1991  Same text\r\n" + four_other,
                   "REBUILT.ZIP      7571  07-19-1991  New text\r\n" + continuation("New second") +
                       "SAME.ZIP          120  08-01-1991  Same text\r\n" + four_other,
                   [](const std::string& size) {
                     return at_columns(
                                {{"NEW.ZIP", 1}, {size, 22 - size.size()}, {"07-19-1991", 24}, {"New upload", 36}}) +
                            continuation("Upload second");
                   },
                   "layout: text at column 36, continuation 31 blanks and \"| \", dates MM-DD-YYYY\n"});
  // Two sections by two tools: each entry keeps the layout of its own
  // section; the entry without continuation lines takes the style of
  // the one above it. Added entries take the listing's layout and the
  // last entry's continuation style.
  const std::string first_section = entry("FIRST.ZIP", "Classic one") + continuation("more") +
                                    entry("SECOND.ZIP", "Classic two") + continuation("more") +
                                    entry("THIRD.ZIP", "Classic three") + entry("FOURTH.ZIP", "Classic four");
  const std::string above = "ABOVE.ZIP         300 02-Jan-92  [12] Above\r\n" + blanks(33, "its second line");
  cases.push_back({"mixed",
                   first_section + above + "REBUILT.ZIP      7571 19-Jul-91  [03] Old text\r\n" +
                       "SAME.ZIP          120 01-Aug-91  [07] Same text\r\n",
                   first_section + above + "REBUILT.ZIP      7571 19-Jul-91  [03] New text\r\n" +
                       blanks(33, "New second") + "SAME.ZIP          120 01-Aug-91  [07] Same text\r\n",
                   [](const std::string& size) {
                     return entry("NEW.ZIP", "New upload", size, "07-19-91") + blanks(33, "Upload second");
                   },
                   ""});
  return cases;
}

TEST(listing_layouts, each_layout_round_trips) {
  for (const layout_case& c : layout_cases()) {
    SCOPED_TRACE(c.name);
    board b;
    make_zip_with_description(b.uploads() / "REBUILT.ZIP", "New text\r\nNew second\r\n");
    make_zip_with_description(b.uploads() / "SAME.ZIP", "SAME TEXT\r\nanother second line\r\n");
    make_zip_with_description(b.uploads() / "NEW.ZIP", "New upload\r\nUpload second\r\n");
    set_mtime(b.uploads() / "NEW.ZIP", upload_day);
    b.set_listing(c.listing);
    const run_options utc{.env = {{"TZ", "UTC"}}};

    outcome preview = b.run_with({"--dry-run", "%C"}, utc);
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(preview.out.starts_with("layout: "), !c.dry_run_layout.empty()) << preview.out;
    if (!c.dry_run_layout.empty()) {
      EXPECT_TRUE(preview.out.starts_with(c.dry_run_layout)) << preview.out;
    }

    outcome first = b.run_with({"--add-new", "--settle", "0", "--summary", "%C"}, utc);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find(" 1 rewritten, 1 unchanged"), std::string::npos) << first.out;
    const std::string size = std::to_string(fs::file_size(b.uploads() / "NEW.ZIP"));
    const std::string expected = c.rebuilt + c.added(size);
    EXPECT_EQ(b.listing_bytes(), expected);

    outcome second = b.run_with({"--add-new", "--settle", "0", "--summary", "%C"}, utc);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(" 0 rewritten, 3 unchanged"), std::string::npos) << second.out;
    EXPECT_EQ(b.listing_bytes(), expected);
  }
}

// --layout=classic writes the classic layout into any listing; the entries
// it does not rebuild stay as they are.
TEST(listing_layouts, classic_layout_on_request) {
  board b;
  make_zip_with_description(b.uploads() / "REBUILT.ZIP", "New text\r\nNew second\r\n");
  const std::string other = "OTHER.ZIP         300 02-Jan-92  [12] Not here\r\n" + blanks(33, "more of it");
  b.set_listing("REBUILT.ZIP      7571 19-Jul-91  [03] Old text\r\n" + blanks(33, "Old second") + other);
  outcome preview = b.run_with({"--dry-run", "--layout=classic", "%C"});
  EXPECT_TRUE(
      preview.out.starts_with("layout: counter [NN] at column 34, continuation 33 blanks, dates DD-Mon-YY "
                              "(written in the classic layout: --layout=classic)\n"))
      << preview.out;
  outcome r = b.run_with({"--layout=classic", "%C"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.listing_bytes(),
            entry("REBUILT.ZIP", "New text", "7571", "19-Jul-91") + continuation("New second") + other);
  outcome wrong = b.run_with({"--layout=other", "%C"});
  EXPECT_NE(wrong.status, 0);
}

// A counter of an entry far above, with entries between that were never
// read whole, says nothing of the brackets that start an entry's text.
TEST(listing_layouts, a_far_counter_is_no_counter) {
  board b;
  make_zip_with_description(b.uploads() / "LAST.ZIP", "[12] Games\r\n");
  std::string listing;
  for (int i = 0; i < 63; ++i) listing += entry("F" + std::to_string(i) + ".ZIP", "Classic");
  listing += "COUNTED.ZIP       300 02-Jan-92  [12] Counted\r\n";
  for (int i = 0; i < 10; ++i) listing += entry("G" + std::to_string(i) + ".ZIP", "Classic");
  listing += entry("LAST.ZIP", "[12] Games");
  b.set_listing(listing);
  outcome r = b.run_with({"--summary", "%C"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" 0 rewritten, 1 unchanged"), std::string::npos) << r.out;
  EXPECT_EQ(b.listing_bytes(), listing);
}

// A new SIZE goes into the old one's field, right-aligned, where it fits;
// the counter and the text stay where they were.
TEST(listing_layouts, sizes_refreshed_in_their_fields) {
  board b;
  make_zip_with_description(b.uploads() / "SAME.ZIP", "Same text\r\n");
  make_zip_with_description(b.uploads() / "REBUILT.ZIP", "New text\r\n");
  const std::string size = std::to_string(fs::file_size(b.uploads() / "SAME.ZIP"));
  const std::string rebuilt_size = std::to_string(fs::file_size(b.uploads() / "REBUILT.ZIP"));
  b.set_listing("SAME.ZIP            1 01-Aug-91  [07] Same text\r\n" +
                std::string("REBUILT.ZIP         1 19-Jul-91  [03] Old text\r\n") +
                "OTHER.ZIP           1 02-Jan-92  [12] Not here\r\n");
  outcome r = b.run_with({"--refresh-sizes", "%C"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto line = [](const std::string& name, const std::string& size, const std::string& rest) {
    return name + std::string(21 - name.size() - size.size(), ' ') + size + rest;
  };
  const std::string expected = line("SAME.ZIP", size, " 01-Aug-91  [07] Same text\r\n") +
                               line("REBUILT.ZIP", rebuilt_size, " 19-Jul-91  [03] New text\r\n") +
                               "OTHER.ZIP           1 02-Jan-92  [12] Not here\r\n";
  EXPECT_EQ(b.listing_bytes(), expected);
  ASSERT_EQ(b.run_with({"--refresh-sizes", "%C"}).status, 0);
  EXPECT_EQ(b.listing_bytes(), expected);
}

// What a description brings that is not text never reaches the listing:
// a SAUCE record (with or without the 0x1A before it, with its COMNT
// block), what follows a NUL byte in a line; under --tidy the art border
// before the title is no entry text.
TEST(listing_layouts, descriptions_cleaned_of_what_is_not_text) {
  auto sauce = [](std::size_t comments) {
    std::string record = "SAUCE00" + std::string("Title") + std::string(30, ' ') + "Author";
    record.resize(104, '\0');
    record.push_back(static_cast<char>(comments));
    record.resize(128, '\0');
    return record;
  };
  const std::string comment = "COMNT" + std::string("A comment line") + std::string(50, ' ');
  struct {
    const char* name;
    std::string diz;
    bool tidy;
    std::string written;
  } cases[] = {
      {"sauce_after_1a", "Art pack\r\nby someone\r\n\x1a" + sauce(0), false,
       entry("ART.ZIP", "Art pack") + continuation("by someone")},
      {"sauce_without_1a", "Art pack\r\nby someone\r\n" + sauce(0), false,
       entry("ART.ZIP", "Art pack") + continuation("by someone")},
      {"sauce_with_comment", "Art pack\r\nby someone\r\n" + comment + sauce(1), false,
       entry("ART.ZIP", "Art pack") + continuation("by someone")},
      {"sauce_without_1a_tidied", "Art pack\r\nby someone\r\n" + comment + sauce(1), true,
       entry("ART.ZIP", "Art pack") + continuation("by someone")},
      {"nul_mid_line", std::string("Art pack\0hidden\r\nsecond\0 hidden\r\n", 32), false,
       entry("ART.ZIP", "Art pack") + continuation("second")},
      {"border_before_the_title", "\xc9\xcd\xcd\xcd\xcd\xbb\r\n\r\n  Art pack  \r\n\xc8\xcd\xcd\xcd\xcd\xbc\r\n", true,
       entry("ART.ZIP", "  Art pack") + continuation("\xc8\xcd\xcd\xcd\xcd\xbc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    make_zip_with_description(b.uploads() / "ART.ZIP", c.diz);
    b.set_listing(entry("ART.ZIP", "Old"));
    std::vector<std::string> args = {"%C"};
    if (c.tidy) args.insert(args.begin(), "--tidy");
    ASSERT_EQ(b.run_with(args).status, 0);
    EXPECT_EQ(b.listing_bytes(), c.written);
    EXPECT_EQ(b.listing_bytes().find('\0'), std::string::npos);
    EXPECT_EQ(b.listing_bytes().find("SAUCE"), std::string::npos);
  }
}

}  // namespace
