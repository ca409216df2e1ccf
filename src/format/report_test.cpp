/*
 * Holds the report's text functions to exact strings, so a changed blank or plural fails. Escaping
 * is tested from two sides: tables give the expected bytes for chosen inputs, and a predicate
 * looks for controls in what becomes of all 256 byte values. The predicate takes the same terminal
 * flag as the functions it judges, because 0x9B is a control on an 8-bit terminal but can be part
 * of a character on a UTF-8 one.
 */
#include "format/report.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

// True when a terminal would take a byte of `text` for a control: C0 but
// tab and line feed, DEL, and the C1 bytes an 8-bit terminal obeys, raw
// or (on a UTF-8 terminal) as UTF-8 characters U+0080 to U+009F.
bool reaches_a_terminal_as_control(std::string_view text, bool utf8) {
  // The scan goes by bytes and stops at the first control it finds; empty text holds none and
  // gives false.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, 0x9B would be negative without the cast and count as less than 0x20.
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return true;
    // On a UTF-8 terminal these bytes also occur inside ordinary characters, such as the 0x82 of
    // 0xD1 0x82, so they count here only for the other kind.
    if (!utf8 && byte >= 0x80 && byte < 0xa0) return true;
    // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F, so 0xC2 0x9B is a control and 0xC2 0xA0,
    // the no-break space, is not. The size test keeps a 0xC2 at the very end from reading past the
    // text.
    if (utf8 && byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
  }
  return false;
}

// The caret form adds 0x40 to the control's value: 0x1B becomes "^[" and 0x07 "^G". A C1 byte
// first loses 0x80, so 0x9F is 0x1F and shows as "M-^_". From 0xA0 on, bytes must come through
// untouched, as CP437 has characters there.
TEST(report, controls_shown_as_cat_v_shows_them) {
  struct {
    const char* name;
    // Strings rather than char pointers, since one input holds a NUL and needs its length given.
    // "\x9b" and "2J" are separate literals because a hex escape takes in every hex digit that
    // follows, here the 2.
    std::string in, out;
  } cases[] = {
      {"plain text stays", "Space game v1.0", "Space game v1.0"},
      {"tab and line feed stay", "a\tb\n", "a\tb\n"},
      {"escape sequence", "\x1b[2J\x1b]0;owned\x07", "^[[2J^[]0;owned^G"},
      {"carriage return and backspace", "ok\r\bX", "ok^M^HX"},
      {"nul and delete", std::string("a\0b\x7f", 4), "a^@b^?"},
      {"ctrl-z at the end", "end\x1a", "end^Z"},
      {"c1 csi",
       "\x9b"
       "2J",
       "M-^[2J"},
      {"c1 bounds", "\x80\x9f", "M-^@M-^_"},
      {"cp437 above c1 stays", "\xa0\xc4\xff", "\xa0\xc4\xff"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(with_controls_shown(c.in), c.out) << c.name;
}

TEST(report, no_byte_reaches_a_terminal_as_a_control) {
  std::string every_byte;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  for (bool utf8 : {false, true}) {
    // The flag goes to the function and to the predicate alike; output meant for one kind of
    // terminal proves nothing about the other.
    EXPECT_FALSE(reaches_a_terminal_as_control(shown_text(every_byte, utf8), utf8)) << "utf8 " << utf8;
    EXPECT_FALSE(reaches_a_terminal_as_control(utf8_text_shown(every_byte, utf8), utf8)) << "utf8 " << utf8;
  }
}

TEST(report, text_from_outside_on_each_terminal) {
  struct {
    const char* name;
    // The two expectations part where a character holds a byte from 0x80 to 0x9F: 0xD1 0x82 stays
    // whole on UTF-8, while elsewhere 0x82 becomes "M-^B". Malformed input such as a lone 0xC3
    // passes unchanged on both.
    std::string in, on_utf8, on_other;
  } cases[] = {
      {"ascii", "A.ZIP: damaged", "A.ZIP: damaged", "A.ZIP: damaged"},
      // Elsewhere a UTF-8 byte in the C1 range is escaped like any other.
      {"letters beyond ascii", "J\xc3\xbcrgen \xd0\xa9\xd0\xb8\xd1\x82", "J\xc3\xbcrgen \xd0\xa9\xd0\xb8\xd1\x82",
       "J\xc3\xbcrgen \xd0\xa9\xd0\xb8\xd1M-^B"},
      {"c1 csi as utf-8",
       "\xc2\x9b"
       "2J",
       "\xc2M-^[2J", "\xc2M-^[2J"},
      {"no-break space is text",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"escape", "\x1b[31mred", "^[[31mred", "^[[31mred"},
      {"overlong slash", "\xc0\xaf", "\xc0\xaf", "\xc0\xaf"},
      {"cut character", "caf\xc3", "caf\xc3", "caf\xc3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_text_shown(c.in, true), c.on_utf8) << c.name;
    EXPECT_EQ(utf8_text_shown(c.in, false), c.on_other) << c.name;
  }
}

TEST(report, listing_text_on_each_terminal) {
  // CP437 box drawing and umlauts become their characters on a UTF-8
  // terminal; elsewhere they pass as bytes, but those in the C1 range
  // (the 0x81 of an umlaut) are escaped.
  EXPECT_EQ(shown_text("\xc4\xc4 M\x81nchen \xc4\xc4", true),
            "\xe2\x94\x80\xe2\x94\x80 M\xc3\xbcnchen \xe2\x94\x80\xe2\x94\x80");
  // The first M is the letter of the text; "M-^A" after it stands for the byte 0x81.
  EXPECT_EQ(shown_text("\xc4\xc4 M\x81nchen \xc4\xc4", false), "\xc4\xc4 MM-^Anchen \xc4\xc4");
  EXPECT_EQ(shown_text("\x1b[2J", false), "^[[2J");
  EXPECT_EQ(shown_text("\x9b"
                       "2J",
                       false),
            "M-^[2J");
}

TEST(report, preview_lines) {
  struct {
    entry_outcome outcome;
    std::string line;
  } cases[] = {
      {entry_outcome::rewritten, "A.ZIP: would be rewritten: \"Old\" -> \"New\"\n"},
      {entry_outcome::unchanged, "A.ZIP: would stay: description unchanged\n"},
      {entry_outcome::no_description, "A.ZIP: would stay: no description in the archive\n"},
      {entry_outcome::extractor_failed, "A.ZIP: would stay: extractor failed\n"},
      {entry_outcome::not_an_archive, "A.ZIP: would stay: not an archive\n"},
      {entry_outcome::added, "A.ZIP: would be added: \"New\"\n"},
  };
  // First lines come with or without their line feed.
  for (const auto& c : cases) {
    // Both first lines are passed for each outcome, so a row also shows which of them the outcome
    // quotes: both when rewritten, the new one when added, neither otherwise.
    EXPECT_EQ(preview_line("A.ZIP", c.outcome, "Old\n", "New\n"), c.line);
    EXPECT_EQ(preview_line("A.ZIP", c.outcome, "Old", "New"), c.line);
  }
  // A missing first line still shows as a pair of quotes, whether it is empty or a bare line feed.
  EXPECT_EQ(quoted_first_line(""), "\"\"");
  EXPECT_EQ(quoted_first_line("\n"), "\"\"");
}

TEST(report, totals_and_summary) {
  run_totals one;
  // "unchanged" is counted twice, so that its total differs from its neighbours' and a mix-up of
  // the two would show.
  for (entry_outcome o :
       {entry_outcome::rewritten, entry_outcome::unchanged, entry_outcome::unchanged, entry_outcome::no_description,
        entry_outcome::extractor_failed, entry_outcome::not_an_archive, entry_outcome::added})
    one.count(o);
  // Set after the loop, so these four hold the values below whatever count() did to them. The ones
  // bring out the singular nouns, as in "1 entry".
  one.lines = 12;
  one.entries = 1;
  one.present = 1;
  one.missing = 1;
  EXPECT_EQ(summary_line(one),
            "Summary: 12 listing lines, 1 entry, 1 archive present, 1 rewritten, 2 unchanged, 1 without description, "
            "1 extractor failure, 1 non-archive, 1 missing, 1 added\n");
  // Adding the totals to a copy doubles each number, 12 lines to 24 and 2 unchanged to 4, and
  // turns the nouns to their plurals.
  run_totals all = one;
  all += one;
  EXPECT_EQ(summary_line(all, "all areas"),
            "Summary of all areas: 24 listing lines, 2 entries, 2 archives present, 2 rewritten, 4 unchanged, "
            "2 without description, 2 extractor failures, 2 non-archives, 2 missing, 2 added\n");
  // Zero takes the plural, and a zero total is still printed rather than left out.
  EXPECT_EQ(summary_line(run_totals{}),
            "Summary: 0 listing lines, 0 entries, 0 archives present, 0 rewritten, 0 unchanged, 0 without "
            "description, 0 extractor failures, 0 non-archives, 0 missing, 0 added\n");
}

}  // namespace
}  // namespace notalis
