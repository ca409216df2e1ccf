/*
 * Lays out the lines of a rewritten entry, finds where an existing entry's description begins, and
 * tests description text. The functions share only the column constants and no state. Each line
 * built here passes through with_line_end, and description_start yields an offset that
 * old_first_part can cut at.
 */
#include "format/layout.h"

#include <cstdio>

#include "format/entry.h"
#include "text/ascii.h"

namespace notalis {

namespace {

constexpr std::size_t size_column_end = 21;
// With "| " this makes 33 characters, the same as 21 + 2 + 8 + 2 on an entry line, so both texts
// line up.
constexpr std::size_t continuation_indent = 31;

}  // namespace

std::size_t description_start(std::string_view entry_line, const entry_fields& fields) {
  if (fields.name.size() + 1 + fields.ext.size() + fields.size.size() < size_column_end && fields.date.size() == 8)
    return description_column;
  // Works only when fields are views into entry_line itself, as it subtracts their pointers. In
  // "A.ZIP 1 2  x" DATE ends at offset 9 and the text starts at 11.
  std::size_t at = static_cast<std::size_t>(fields.date.data() + fields.date.size() - entry_line.data());
  for (int blank = 0; blank < 2 && at < entry_line.size() && entry_line[at] == ' '; ++blank) ++at;
  return at;
}

std::string old_first_part(std::string_view entry_line, std::size_t start) {
  if (entry_line.size() <= start) return {};
  return with_line_end(entry_line.substr(start));
}

std::string entry_line(std::string_view file_name, std::string_view size, std::string_view date,
                       std::string_view first_line) {
  std::string line(file_name);
  // Tested before subtracting, since the unsigned sizes would wrap. DEMO.ZIP and 985 get 21 - 8 -
  // 3 = 10 blanks.
  line.append(file_name.size() + size.size() < size_column_end ? size_column_end - file_name.size() - size.size() : 1,
              ' ');
  line.append(size);
  line.append("  ");
  line.append(date);
  line.append("  ");
  line.append(first_line);
  return with_line_end(line);
}

std::string continuation_line(std::string_view text) {
  std::string line(continuation_indent, ' ');
  line.append("| ");
  line.append(text);
  return with_line_end(line);
}

std::string with_line_end(std::string_view line) {
  std::string complete(line);
  if (complete.empty() || complete.back() != '\n') complete.push_back('\n');
  return complete;
}

int compare_first_lines(std::string_view old_line, std::string_view new_line) {
  std::size_t n = std::min(old_line.size(), new_line.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up order after ASCII.
    int a = static_cast<unsigned char>(ascii_upper(old_line[i]));
    int b = static_cast<unsigned char>(ascii_upper(new_line[i]));
    if (a != b) return a - b;
  }
  return old_line.size() == new_line.size() ? 0 : (old_line.size() < new_line.size() ? -1 : 1);
}

bool has_marker(std::string_view line) {
  return line.find("Uploaded by: ") != std::string_view::npos || line.find("Downloaded: [") != std::string_view::npos;
}

bool blank_description(std::string_view bytes) {
  for (char c : bytes) {
    // Tested first, as 0x1A is not white space and would otherwise count as text.
    if (c == '\x1a') return true;
    if (!is_whitespace(c)) return false;
  }
  return true;
}

std::string listing_date(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", month, day, year % 100);
  return text;
}

}  // namespace notalis
