// Lines of the listing and the fields of an entry line. Pure functions
// over one line as read (line end kept).
//
// A line is classified by its first byte: a header line has a byte from
// 0x80 up (and counts as one only before any other line); a continuation
// line starts with white space, an empty line included; any other line is
// an entry line: NAME.EXT, SIZE and DATE separated by blanks, then the
// first description line.
#ifndef NOTALIS_FORMAT_ENTRY_H
#define NOTALIS_FORMAT_ENTRY_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "text/ascii.h"

namespace notalis {

// Space, tab, line feed, vertical tab, form feed, carriage return. No byte
// from 0x80 up is white space.
constexpr bool is_whitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Every line of a listing is classified here, by its first byte.
inline bool starts_with_whitespace(std::string_view line) { return !line.empty() && is_whitespace(line[0]); }
inline bool is_header_line(std::string_view line) {
  return !line.empty() && static_cast<unsigned char>(line[0]) >= 0x80;
}
inline bool is_entry_line(std::string_view line) {
  return !line.empty() && !is_header_line(line) && !is_whitespace(line[0]);
}

// Views into the line that was split.
struct entry_fields {
  std::string_view name;  // NAME: from the start, leading "." skipped, up to the next "."
  std::string_view ext;   // EXT: after that ".", leading blanks skipped, up to the next blank
  std::string_view size;  // SIZE: the next blank-separated field
  std::string_view date;  // DATE: the next one, never with the line end
  std::string file_name() const;
  // NAME.EXT into `into`, reusing its room.
  void assign_file_name(std::string& into) const;
};

// The fields of an entry line, or nothing when it lacks one of them.
std::optional<entry_fields> split_entry_line(std::string_view line);

// NAME and EXT of an entry line, as views into it, where split_entry_line()
// finds every field, else nothing; cheaper, as DATE is only looked for.
// Every entry line of a listing passes here.
struct entry_name {
  std::string_view name;
  std::string_view ext;
  // NAME.EXT into `into`, reusing its room.
  void assign_to(std::string& into) const;
};
std::optional<entry_name> entry_name_of(std::string_view line);

// True when NAME.EXT names a file of the upload folder itself: no folder
// separator, not "." or "..". Anything else is never looked up. Every
// entry name passes here: eight bytes a step, the last step the name's
// last eight bytes.
inline bool names_plain_file(std::string_view file_name) {
  // Whether the word holds a "/" or a "\\": the high bit of a zero byte
  // of the word with either pattern taken out.
  auto separators = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    std::uint64_t slash = word ^ (byte_ones * '/'), backslash = word ^ (byte_ones * '\\');
    return ((slash - byte_ones) & ~slash) | ((backslash - byte_ones) & ~backslash);
  };
  const char* p = file_name.data();
  const char* end = p + file_name.size();
  if (file_name.size() >= 8) {
    std::uint64_t found = separators(end - 8);
    for (; end - p > 8; p += 8) found |= separators(p);
    return (found & byte_highs) == 0;
  }
  for (; p != end; ++p)
    if (*p == '/' || *p == '\\') return false;
  return !(file_name.size() == 1 && file_name[0] == '.') &&
         !(file_name.size() == 2 && file_name[0] == '.' && file_name[1] == '.');
}

// True when a file's name can stand as an entry's first field and is read
// back as the same NAME.EXT: no blank or control byte, no folder
// separator, a "." between NAME and EXT, and nothing that would make the
// line anything but an entry line.
bool can_stand_as_entry_name(std::string_view file_name);

}  // namespace notalis

#endif
