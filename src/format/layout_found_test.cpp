/*
 * Checks that a layout learned from a listing's lines can be used to write lines that read back
 * the same way. Tables of hand-written lines pin what layout_sample learns, how dates and new
 * entry lines are written, and what rewrite_entry keeps of an old line. Most of them go through
 * learned(), which turns a listing into a listing_layout, and the rewriting tests hand that to an
 * entry_context by pointer, so the layout must outlive the context. Two tests at the end build
 * listings from seeded random numbers and rebuild them, one of them learning the layout again from
 * the result.
 */
#include "format/layout_found.h"

#include <gtest/gtest.h>

#include <random>

#include "format/rewrite.h"

namespace notalis {
namespace {

using lines = std::vector<std::string>;

// The indent is counted in blanks from column 0, so pad(33, "more") puts its text where
// layout_summary() would say column 34.
std::string pad(std::size_t n, const std::string& text) { return std::string(n, ' ') + text + "\n"; }

// Takes a listing the way a reader would: an entry line, then the lines under it that start with
// whitespace. The inner loop does not move `i`, so the outer loop meets those lines again and
// relies on is_entry_line() to pass over them.
listing_layout learned(const lines& listing) {
  layout_sample sample;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (!is_entry_line(listing[i])) continue;
    lines continuation;
    for (std::size_t k = i + 1; k < listing.size() && starts_with_whitespace(listing[k]); ++k)
      continuation.push_back(listing[k]);
    // Adds at most one continuation style for the entry, that of the first line showing one.
    // Entries past the 64th, and lines that do not split into fields, leave the sample as it was.
    sample.add_entry(listing[i], continuation);
  }
  return sample.layout();
}

// What a listing's first entries show, as a dry run says it.
TEST(layout_found, layouts_learned_from_entries) {
  // Summaries count columns from 1, the layout from 0. In "four_digit_years" SIZE ends at 21, DATE
  // runs from 23 to 33 and the text starts at 35, hence "column 36". A counter needs more than
  // half of the entries with text: one bracket in three gives 1 * 2 > 3, which is false. Columns
  // need two entries that agree, but one continuation line is enough to set the style, as
  // "short_months_slashes" shows.
  struct {
    const char* name;
    lines listing;
    std::string summary;
    bool classic;
  } cases[] = {
      {"classic",
       {"A.ZIP             100  01-15-93  One\n", pad(31, "| more"), "B.ZIP             200  01-16-93  Two\n"},
       "text at column 34, continuation 31 blanks and \"| \", dates MM-DD-YY",
       true},
      {"counter_dd_mon_yy",
       {"GAMES.ZIP        7571 19-Jul-91  [03] Games\n", pad(33, "more"), pad(33, "Uploaded by: Sysop"),
        "TOOLS.ZIP         300 02-Jan-92  [12] Tools\n", "ART.ZIP            12 03-Jan-92  [00]\n"},
       "counter [NN] at column 34, continuation 33 blanks, dates DD-Mon-YY",
       false},
      // One entry in three with a bracket is text, not a counter.
      {"bracket_in_text_only",
       {"A.ZIP             100  01-15-93  [1] First of 3\n", "B.ZIP             200  01-16-93  Two\n",
        "C.ZIP             200  01-16-93  Three\n"},
       "text at column 34, continuation 31 blanks and \"| \", dates MM-DD-YY",
       true},
      {"short_months_slashes",
       {"A.ZIP             100   1/15/93  One\n", "B.ZIP             200  11/16/93  Two\n", pad(32, "+ more")},
       "text at column 34, continuation 32 blanks and \"+ \", dates M/DD/YY right-aligned",
       false},
      {"four_digit_years",
       {"A.ZIP             100  01-15-1993  One\n", "B.ZIP             200  01-16-1993  Two\n", pad(35, "|more")},
       "text at column 36, continuation 35 blanks and \"|\", dates MM-DD-YYYY",
       false},
      // Lines typed by hand agree on no column: the classic ones stand.
      {"hand_typed",
       {"A.ZIP 100 01-15-93 One\n", "LONGER.ZIP 2000 01-16-93 Two\n"},
       "text at column 34, continuation 31 blanks and \"| \", dates MM-DD-YY",
       true},
      {"empty", {}, "text at column 34, continuation 31 blanks and \"| \", dates MM-DD-YY", true},
  };
  for (const auto& c : cases) {
    listing_layout layout = learned(c.listing);
    // Neither the summary nor is_classic() looks at size_end or date_end; those columns show in
    // the lines that added_entry_lines expects.
    EXPECT_EQ(layout_summary(layout), c.summary) << c.name;
    EXPECT_EQ(is_classic(layout), c.classic) << c.name;
  }
}

// A prefix counts only with its blank, except "|", which also stands alone. So "+5 text" has an
// empty prefix and the plus sign belongs to the text. The lines without a style are a bookkeeping
// line, a prefix with nothing behind it, an empty line and one indented with a tab.
TEST(layout_found, continuation_styles) {
  struct {
    std::string line;
    std::optional<continuation_style> style;
  } cases[] = {
      {pad(31, "| text"), continuation_style{31, "| "}},
      {pad(33, "text"), continuation_style{33, ""}},
      {pad(34, "|text"), continuation_style{34, "|"}},
      {pad(2, "> text"), continuation_style{2, "> "}},
      {pad(31, ": text"), continuation_style{31, ": "}},
      {pad(31, "+ text"), continuation_style{31, "+ "}},
      {pad(31, "+5 text"), continuation_style{31, ""}},
      {pad(31, "| Uploaded by: Sysop"), std::nullopt},
      {pad(31, "| "), std::nullopt},
      {"\n", std::nullopt},
      {"\t text\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(continuation_style_of(c.line), c.style) << c.line;
    // The style writes the line it was read from.
    if (c.style && c.line == pad(c.style->indent, c.style->prefix + "text")) {
      // The text passed in already has its line end, so equality also shows that no second one is
      // added.
      EXPECT_EQ(continuation_line("text\n", *c.style), c.line);
    }
  }
}

// A short month drops the zero of the month alone; the day keeps two digits. date_in() adds no
// blank in its place: "7-09-91" is seven characters, and right-aligning it is left to
// added_entry_line().
TEST(layout_found, dates_in_each_form) {
  struct {
    date_form form;
    bool short_month;
    std::string written;
  } cases[] = {
      {date_form::mm_dd_yy, false, "07-09-91"},       {date_form::mm_dd_yy, true, "7-09-91"},
      {date_form::mm_dd_yy_slash, false, "07/09/91"}, {date_form::dd_mon_yy, false, "09-Jul-91"},
      {date_form::mm_dd_yyyy, false, "07-09-1991"},   {date_form::mm_dd_yyyy_slash, true, "7/09/1991"},
      {date_form::dd_mon_yyyy, false, "09-Jul-1991"},
  };
  for (const auto& c : cases) EXPECT_EQ(date_in(c.form, c.short_month, 1991, 7, 9), c.written);
  // A day of all zeros must still print as digits. Only the forms with a month name look the month
  // up, and they check its range first.
  EXPECT_EQ(date_in(date_form::mm_dd_yy, false, 0, 0, 0), "00-00-00");
}

// Added entry lines: the fields at the listing's columns, the classic
// line where they do not fit.
TEST(layout_found, added_entry_lines) {
  listing_layout classic;
  // Two entries, because a column used by one alone is not learned. Both have the counter at 33
  // and text at 38, one blank behind the "]".
  listing_layout counter =
      learned({"GAMES.ZIP        7571 19-Jul-91  [03] Games\n", "TOOLS.ZIP         300 02-Jan-92  [12] Tools\n"});
  listing_layout short_months =
      learned({"A.ZIP            7979   5-10-85  One\n", "B.ZIP             200  12-16-93  Two\n"});
  struct {
    const char* name;
    const listing_layout& layout;
    std::string file_name, size, date, line;
  } cases[] = {
      {"classic", classic, "NEW.ZIP", "1234", "07-19-91", "NEW.ZIP          1234  07-19-91  Text\n"},
      {"classic_overflow", classic, "ABCDEFGH.ZIP", "123456789", "07-19-91",
       "ABCDEFGH.ZIP 123456789  07-19-91  Text\n"},
      {"counter", counter, "NEW.ZIP", "1234", "19-Jul-91", "NEW.ZIP          1234 19-Jul-91  [00] Text\n"},
      {"counter_overflow", counter, "ABCDEFGH.ZIP", "123456789", "19-Jul-91",
       "ABCDEFGH.ZIP 123456789  19-Jul-91  Text\n"},
      {"short_months", short_months, "NEW.ZIP", "1234", "7-19-91", "NEW.ZIP          1234   7-19-91  Text\n"},
  };
  // The size decides the overflow cases: nine digits ending at column 21 would start at 12, where
  // a name of twelve characters leaves no blank before them. The line then falls back to
  // entry_line(), which also drops the counter, as "counter_overflow" expects.
  for (const auto& c : cases)
    EXPECT_EQ(added_entry_line(c.layout, c.file_name, c.size, c.date, "Text\n"), c.line) << c.name;
}

// What a rebuilt entry keeps of its entry line, and where its old text is
// compared from.
TEST(layout_found, rebuilt_entries_keep_their_own_line) {
  const listing_layout counter =
      learned({"GAMES.ZIP        7571 19-Jul-91  [03] Games\n", "TOOLS.ZIP         300 02-Jan-92  [12] Tools\n"});
  const listing_layout plain =
      learned({"A.ZIP             100   5-10-85  One\n", "B.ZIP             200  12-16-93  Two\n"});
  const std::vector<std::string> description = description_lines("New text\r\nSecond\r\n");
  // `first_part` is the old text from the column where own_prefix() says it starts, `rewritten`
  // the whole entry after the new description. With the counter ending at 37 and a gap of one
  // blank, text starts at 38 even if more blanks follow, so "[03]    Games" gives "   Games". In
  // "no_text" the line ends at 31 and gets two blanks to reach column 33.
  struct {
    const char* name;
    const listing_layout& layout;
    listing_entry entry;
    std::string first_part;
    lines rewritten;
  } cases[] = {
      {"counter_kept",
       counter,
       {"GAMES.ZIP        7571 19-Jul-91  [03] Games\n", {pad(33, "more")}},
       "Games\n",
       {"GAMES.ZIP        7571 19-Jul-91  [03] New text\n", pad(33, "Second")}},
      // A marker in the entry line's text: on a line of the entry's style.
      {"marker_in_the_text",
       counter,
       {"GAMES.ZIP        7571 19-Jul-91  [03] Downloaded: [9]\n", {pad(33, "more")}},
       "Downloaded: [9]\n",
       {"GAMES.ZIP        7571 19-Jul-91  [03] New text\n", pad(33, "Second"), pad(33, "Downloaded: [9]")}},
      {"counter_then_text_with_leading_blanks",
       counter,
       {"GAMES.ZIP        7571 19-Jul-91  [03]    Games\n", {}},
       "   Games\n",
       {"GAMES.ZIP        7571 19-Jul-91  [03] New text\n", pad(31, "| Second")}},
      {"counter_without_text",
       counter,
       {"GAMES.ZIP        7571 19-Jul-91  [03]\n", {}},
       "",
       {"GAMES.ZIP        7571 19-Jul-91  [03] New text\n", pad(31, "| Second")}},
      {"mark_glued_to_the_date",
       counter,
       {"GAMES.ZIP        7571 19-Jul-91* [03] Games\n", {}},
       "Games\n",
       {"GAMES.ZIP        7571 19-Jul-91* [03] New text\n", pad(31, "| Second")}},
      // A bracket where the listing has no counters is text.
      {"bracket_as_text",
       plain,
       {"A.ZIP             100   5-10-85  [1] First of 3\n", {pad(2, "> x")}},
       "[1] First of 3\n",
       {"A.ZIP             100   5-10-85  New text\n", pad(2, "> Second")}},
      // Text that starts elsewhere than the listing's column: laid out anew.
      {"hand_typed",
       counter,
       {"GAMES.ZIP 7571 19-Jul-91 Games\n", {}},
       "Games\n",
       {"GAMES.ZIP        7571  19-Jul-91  New text\n", pad(31, "| Second")}},
      // Blanks past the text column are the text's own.
      {"text_with_leading_blanks",
       plain,
       {"A.ZIP             100   5-10-85    One\n", {}},
       "  One\n",
       {"A.ZIP             100   5-10-85  New text\n", pad(31, "| Second")}},
      // No text, fields in the listing's columns: the text at its column.
      {"no_text",
       plain,
       {"A.ZIP             100   5-10-85\n", {}},
       "",
       {"A.ZIP             100   5-10-85  New text\n", pad(31, "| Second")}},
      {"no_text_fields_elsewhere",
       plain,
       {"A.ZIP 100 5-10-85\n", {}},
       "\n",
       {"A.ZIP             100  5-10-85  New text\n", pad(31, "| Second")}},
  };
  for (const auto& c : cases) {
    // The last member is the style for an entry with no continuation line of its own. Left empty
    // it gives 31 blanks and "| "; an entry that has such a line keeps that line's style.
    entry_context context{&c.layout, nullptr, nullptr, {}};
    EXPECT_EQ(c.entry.old_first_part(&context), c.first_part) << c.name;
    EXPECT_EQ(rewrite_entry(c.entry, description, {}, &context), c.rewritten) << c.name;
    // Once rebuilt, the entry compares equal.
    listing_entry again{rewrite_entry(c.entry, description, {}, &context)[0], {}};
    EXPECT_FALSE(first_lines_differ(again, description, &context)) << c.name;
    // A first line that starts with blanks, too.
    const std::vector<std::string> indented = description_lines("   Indented\r\n");
    listing_entry indented_again{rewrite_entry(c.entry, indented, {}, &context)[0], {}};
    // Leading blanks move the first visible character to the right, so comparing from there would
    // report a change on every run. The comparison has to start at the layout's text column
    // instead.
    EXPECT_FALSE(first_lines_differ(indented_again, indented, &context)) << c.name << indented_again.line;
  }
}

// A mixed listing: a counter counts where the nearest entry has one in
// that column, though the listing's entries mostly have none.
TEST(layout_found, nearest_entry_decides_in_a_mixed_listing) {
  const listing_layout classic;
  // Both optionals are dereferenced unchecked, which holds because the line has all its fields and
  // a counter of two digits. The text column becomes 33 + 2 + 3 = 38.
  const listing_layout section =
      *layout_of_line(*shape_of_entry_line("TOOLS.ZIP         300 02-Jan-92  [12] Tools\n"), classic);
  const listing_entry entry{"GAMES.ZIP        7571 19-Jul-91  [03] Games\n", {}};
  entry_context alone{&classic, nullptr, nullptr, {33, ""}};
  // With no counter in any layout, the bracket stands at the classic text column, 33, and is read
  // as text.
  EXPECT_EQ(entry.old_first_part(&alone), "[03] Games\n");
  // The nearest layout is tried in each of the two neighbour slots, and either must be enough to
  // make the bracket a counter.
  for (entry_context context :
       {entry_context{&classic, &section, nullptr, {33, ""}}, entry_context{&classic, nullptr, &section, {33, ""}}}) {
    EXPECT_EQ(entry.old_first_part(&context), "Games\n");
    EXPECT_EQ(rewrite_entry(entry, description_lines("New\r\nSecond\r\n"), {}, &context),
              (lines{"GAMES.ZIP        7571 19-Jul-91  [03] New\n", pad(33, "Second")}));
  }
  // Only a counter of two digits or more counts for the entries near it.
  EXPECT_FALSE(layout_of_line(*shape_of_entry_line("A.ZIP 100 01-15-93 One\n"), classic));
  // The bracket is recognised as a counter by shape_of_entry_line(), but its single digit makes
  // layout_of_line() turn it down.
  EXPECT_FALSE(layout_of_line(*shape_of_entry_line("A.ZIP             100  01-15-93  [1] First of 3\n"), classic));
}

// A new size grows to the left, its end staying at column 21 so that DATE and the counter do not
// move. Behind "GAMES.ZIP" and one blank there is room for eleven digits; thirteen do not fit.
TEST(layout_found, sizes_in_their_own_field) {
  const listing_layout counter =
      learned({"GAMES.ZIP        7571 19-Jul-91  [03] Games\n", "TOOLS.ZIP         300 02-Jan-92  [12] Tools\n"});
  entry_context context{&counter, nullptr, nullptr, {}};
  const listing_entry entry{"GAMES.ZIP        7571 19-Jul-91  [03] Games\n", {}};
  EXPECT_EQ(resized_entry_line(entry, "123456", &context), "GAMES.ZIP      123456 19-Jul-91  [03] Games\n");
  EXPECT_EQ(resized_entry_line(entry, "12345678", &context), "GAMES.ZIP    12345678 19-Jul-91  [03] Games\n");
  // Too long for the field: the classic line.
  EXPECT_EQ(resized_entry_line(entry, "1234567890123", &context), "GAMES.ZIP 1234567890123  19-Jul-91  [03] Games\n");
  // A size given to rewrite_entry() replaces the old one, while the empty one passed in the other
  // tests leaves it standing.
  EXPECT_EQ(rewrite_entry(entry, description_lines("New\r\n"), "99", &context),
            lines{"GAMES.ZIP          99 19-Jul-91  [03] New\n"});
}

}  // namespace
}  // namespace notalis

namespace notalis {
namespace {

// Entries in the layouts of several tools, each rebuilt from a
// description of its own, read back as the next run reads them: every
// rebuilt entry compares equal, whatever its layout and first line.
TEST(layout_found, rebuilt_listings_read_back_equal) {
  // The seed is fixed and the numbers are reduced with %, so each run builds the same listings and
  // a failure can be repeated.
  std::mt19937 random(12345);
  auto next = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  const char* const names[] = {"A.ZIP", "GAMES.ZIP", "LONGNAME.ARJ", "ABCDEFGH.ZIP", "MobyGamer_CGA_COMP.ZIP"};
  const char* const sizes[] = {"1", "7571", "123456", "123456789"};
  // "1-5-93" matches no known form, as its day has one digit. Such entries add neither a date form
  // nor a DATE column to the sample.
  const char* const dates[] = {"19-Jul-91", "07-19-91", "7-19-91", "07/19/1991", "1-5-93", "19-Jul-91*"};
  // In a listing of counters, a first line "[1] ..." of an entry without
  // one may be read as its counter; it is tried where there are none.
  const char* const firsts[] = {"New text", "  Indented", "x", "", "[1] First of 3"};
  for (int listing_round = 0; listing_round < 100; ++listing_round) {
    const bool counters = next(2) == 0;
    const std::size_t date_at = 22 + next(3), text_gap = 1 + next(3);
    const std::string date = dates[next(6)];
    lines listing;
    // Forty entries stay below layout_sample::wanted, so none is left out of the sample.
    for (int i = 0; i < 40; ++i) {
      std::string name = names[next(5)], size = sizes[next(4)];
      std::string line = name;
      if (next(10) == 0) {
        line += " " + size + " " + date;  // typed by hand
      } else {
        // Fills up so that DATE starts at `date_at`, but keeps one blank at least. "A.ZIP" and
        // "7571" with DATE at 22 get 12 blanks. "ABCDEFGH.ZIP" and "123456789" need 22 columns
        // with their blank, so they get one and push DATE right. The test before the subtraction
        // also keeps the unsigned result from wrapping.
        line.append(name.size() + size.size() + 1 < date_at ? date_at - 1 - name.size() - size.size() : 1, ' ');
        line += size + " " + date;
      }
      if (counters && next(4) != 0) line += "  [0" + std::to_string(next(10)) + "]";
      if (next(4) != 0) line += std::string(text_gap + 1, ' ') + "Old " + std::to_string(i);
      listing.push_back(line + "\n");
    }
    const listing_layout layout = learned(listing);
    lines rebuilt;
    std::vector<lines> descriptions;
    std::optional<listing_layout> nearest;
    for (const std::string& line : listing) {
      std::string first = firsts[next(counters ? 4 : 5)];
      descriptions.push_back(description_lines(first + "\r\nSecond\r\n"));
      entry_context context{&layout, nearest ? &*nearest : nullptr, nullptr, {}};
      rebuilt.push_back(rewrite_entry(listing_entry{line, {}}, descriptions.back(), {}, &context)[0]);
      // Set only after the entry is rebuilt, so that an entry sees the counter of one before it
      // and not its own. A line that shows none leaves the earlier layout in force.
      if (std::optional<listing_layout> shown = layout_of_line(*shape_of_entry_line(line), layout)) nearest = shown;
    }
    // The next run knows only the rebuilt lines, so the layout is learned anew from them and may
    // differ from the first.
    const listing_layout again = learned(rebuilt);
    // Without this the first rebuilt entry would be compared using a counter from the end of the
    // old listing.
    nearest.reset();
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
      entry_context context{&again, nearest ? &*nearest : nullptr, nullptr, {}};
      EXPECT_FALSE(first_lines_differ(listing_entry{rebuilt[i], {}}, descriptions[i], &context))
          << listing[i] << rebuilt[i];
      if (std::optional<listing_layout> shown = layout_of_line(*shape_of_entry_line(rebuilt[i]), again))
        nearest = shown;
    }
  }
}

// Lines of any bytes, rebuilt in layouts learned from others alike:
// every rebuilt line is one line, and an entry line that reads back as
// the same entry.
TEST(layout_found, any_line_rebuilds_to_one_entry_line) {
  std::mt19937 random(777);
  // Holds no line end, so that the only one in a line is the one line_of() appends.
  const std::string alphabet = "AB.  []0123456789-/JulMay*\xfb\t";
  auto line_of = [&] {
    std::string line = "N.ZIP";
    for (std::size_t n = random() % 60; n > 0; --n) line += alphabet[random() % alphabet.size()];
    return line + "\n";
  };
  for (int round = 0; round < 2000; ++round) {
    lines listing;
    for (int i = 0; i < 8; ++i) listing.push_back(line_of());
    const listing_layout layout = learned(listing);
    for (const std::string& line : listing) {
      std::optional<entry_fields> fields = split_entry_line(line);
      // Many random lines lack a field; they still go into the sample but have no entry to
      // rebuild.
      if (!fields) continue;
      std::optional<listing_layout> nearest;
      // The first line stands in as the neighbour of all eight, which mixes its counter, if it has
      // one of two digits or more, with fields that lie elsewhere.
      if (std::optional<entry_shape> first = shape_of_entry_line(listing[0])) nearest = layout_of_line(*first, layout);
      entry_context context{&layout, nearest ? &*nearest : nullptr, nullptr, {}};
      const listing_entry entry{line, {}};
      // Three ways to write the line: new text, new text with a new size, and a new size alone.
      // The strings are copied into the list, so they outlive the vectors they are taken from.
      for (const std::string& rebuilt : {rewrite_entry(entry, description_lines("New\r\n"), {}, &context)[0],
                                         rewrite_entry(entry, description_lines("New\r\n"), "12345", &context)[0],
                                         resized_entry_line(entry, "7", &context)}) {
        // The first line end must be the last character, which rules out both a missing one and a
        // second.
        ASSERT_EQ(rebuilt.find('\n'), rebuilt.size() - 1) << line;
        std::optional<entry_fields> again = split_entry_line(rebuilt);
        ASSERT_TRUE(again) << line << rebuilt;
        // Only the name is compared, since two of the three rebuilds change the size on purpose.
        EXPECT_EQ(again->file_name(), fields->file_name()) << line << rebuilt;
      }
    }
  }
}

}  // namespace
}  // namespace notalis
