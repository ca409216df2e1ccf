// The layout of a rewritten entry, and the tests on description lines.
// Pure functions over lines as read (line end kept).
//
// An entry line: NAME.EXT, blanks until NAME.EXT, the blanks and SIZE make
// 21 characters (one blank when they make that already, so that NAME.EXT
// and SIZE stay apart), SIZE, two blanks, DATE, two blanks, the first
// description line. A continuation line: 31 blanks, "|", a blank, the
// text. Either way the text starts at column 34 when the fields fit their
// columns: NAME.EXT and SIZE in 20, DATE in 8.
#ifndef NOTALIS_FORMAT_LAYOUT_H
#define NOTALIS_FORMAT_LAYOUT_H

#include <string>
#include <string_view>

#include "format/entry.h"

namespace notalis {

// Where the entry line's description starts (column 34).
constexpr std::size_t description_column = 33;

// Where an entry line's description starts: column 34 when its fields
// fit their columns, else right after DATE and the two blanks that follow
// it, where a rebuilt entry puts it.
std::size_t description_start(std::string_view entry_line, const entry_fields& fields);

// The entry line from `start`, given a line end when it has none; empty
// when the line is shorter.
std::string old_first_part(std::string_view entry_line, std::size_t start = description_column);

std::string entry_line(std::string_view file_name, std::string_view size, std::string_view date,
                       std::string_view first_line);

// Always ends in a line end, so that nothing is joined to the next line.
std::string continuation_line(std::string_view text);

// A day as a listing's DATE: MM-DD-YY; "00-00-00" for a day not known
// (all zero).
std::string listing_date(int year, int month, int day);

// `line`, given a line end when it has none.
std::string with_line_end(std::string_view line);

// 0 when the two lines are equal, ASCII letters without regard to case
// and line ends taking part.
int compare_first_lines(std::string_view old_line, std::string_view new_line);

// True when the line records the uploader or the download count:
// "Uploaded by: " or "Downloaded: [", byte for byte.
bool has_marker(std::string_view line);

// True when a description file holds nothing but white space before its
// first 0x1A (or at all): it describes nothing.
bool blank_description(std::string_view bytes);

}  // namespace notalis

#endif
