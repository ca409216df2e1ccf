/*
 * Tells the kinds of listing line apart by their first byte, and splits an entry line into name,
 * extension, size and date. A first byte of 0x80 or more makes a header line, whitespace makes
 * neither header nor entry, and anything else makes an entry; an empty line is none of these.
 */
#include "listing/entry.h"

namespace notalis {

namespace {

// The next token of `rest` as the classic tokeniser cuts it: leading
// delimiters skipped, the token ending at the next delimiter, which is
// consumed. Nothing when only delimiters are left.
std::optional<std::string_view> next_token(std::string_view& rest, char delimiter) {
  std::size_t start = rest.find_first_not_of(delimiter);
  if (start == std::string_view::npos) {
    rest = {};
    return std::nullopt;
  }
  std::size_t end = rest.find(delimiter, start);
  std::string_view token = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return token;
}

}  // namespace

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool starts_with_whitespace(std::string_view line) { return !line.empty() && is_whitespace(line[0]); }

bool is_header_line(std::string_view line) {
  // Where char is signed, bytes from 0x80 up are negative, and without the cast this comparison
  // would never hold.
  return !line.empty() && static_cast<unsigned char>(line[0]) >= 0x80;
}

bool is_entry_line(std::string_view line) {
  return !line.empty() && !is_header_line(line) && !is_whitespace(line[0]);
}

std::optional<entry_fields> split_entry_line(std::string_view line) {
  std::string_view rest = line;
  std::size_t name_start = rest.find_first_not_of('.');
  if (name_start == std::string_view::npos) return std::nullopt;
  // The name ends at the first dot after any leading ones, and the extension runs on to a blank:
  // "A.B.ZIP 10 01-02-95" gives "A" and "B.ZIP", which file_name() joins to "A.B.ZIP" again.
  std::size_t dot = rest.find('.', name_start);
  if (dot == std::string_view::npos) return std::nullopt;
  entry_fields fields;
  fields.name = rest.substr(name_start, dot - name_start);
  rest.remove_prefix(dot + 1);
  auto ext = next_token(rest, ' ');
  auto size = next_token(rest, ' ');
  auto date = next_token(rest, ' ');
  if (!ext || !size || !date) return std::nullopt;
  // A line with nothing after its date has the line feed stuck to that token; if the token was
  // only the line feed, the date is missing.
  if (date->ends_with('\n')) date->remove_suffix(1);
  if (date->empty()) return std::nullopt;
  fields.ext = *ext;
  fields.size = *size;
  fields.date = *date;
  return fields;
}

std::string entry_fields::file_name() const {
  std::string joined;
  joined.reserve(name.size() + 1 + ext.size());
  joined.append(name);
  joined.push_back('.');
  joined.append(ext);
  return joined;
}

bool names_plain_file(std::string_view file_name) {
  for (char c : file_name)
    if (c == '/' || c == '\\') return false;
  return file_name != "." && file_name != "..";
}

}  // namespace notalis
