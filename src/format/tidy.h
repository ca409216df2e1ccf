// The opt-in tidy of what an archive's description brings, before it is
// compared with the entry and written: a fixed, documented set of rules
// that make the description fit a CP437 listing shown in fixed columns.
// Pure functions over description lines (see description_lines()).
#ifndef NOTALIS_FORMAT_TIDY_H
#define NOTALIS_FORMAT_TIDY_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace notalis {

struct tidy_rules {
  bool tidy = false;          // --tidy: the cleaning rules below
  std::size_t width = 0;      // --width N: wrap lines longer than N; 0 is no wrap
  std::size_t max_lines = 0;  // --max-lines N: keep the first N lines; 0 is all

  bool any() const { return tidy || width > 0 || max_lines > 0; }
};

// The description's lines (each ending in a line feed) after the rules,
// in this order:
// - tidy: a description that is valid UTF-8 and holds a character beyond
//   ASCII is converted to CP437 (a character CP437 lacks becomes "?");
//   any other is CP437 as it is;
// - tidy: escape sequences go (ESC and what ECMA-48 makes part of it: a
//   CSI with its parameters and final byte, an OSC, DCS, SOS, PM or APC
//   up to its terminator, BEL or ST, or the line's end; a two-byte
//   escape), then every other control byte (0x00 to 0x1F, 0x7F) but TAB,
//   and TAB becomes blanks to the next multiple of 8 columns;
// - tidy: blanks at the end of each line go, blank lines at the top and
//   the end go, and a run of blank lines inside becomes one; the lines
//   before the first that holds a letter or a digit (ASCII, or a CP437
//   accented letter) go, so that an art border is not the entry's text;
// - width: a line of more than `width` columns breaks at its last blank
//   that leaves at most `width` columns before it (that blank and those
//   before it going), else is cut at `width`, the rest on the next line;
// - max_lines: lines past the `max_lines`-th are dropped.
// The rules work on what the archive brings, so that each run gives the
// same lines for the same description. Applied to their own result they
// give it again, but for the rare CP437 text that is also valid UTF-8
// beyond ASCII, which is taken for UTF-8.
std::vector<std::string> tidied_description(const std::vector<std::string>& lines, const tidy_rules& rules);

}  // namespace notalis

#endif
