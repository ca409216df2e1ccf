#include "format/entry.h"

#include <cstring>

namespace notalis {

namespace {

// The next token of [p, end) as the classic tokeniser cuts it: leading
// delimiters skipped, the token ending at the next delimiter, which is
// consumed. Empty when only delimiters are left. Every entry line of a
// listing passes here, so it is a plain scan.
std::string_view next_token(const char*& p, const char* end, char delimiter) {
  while (p != end && *p == delimiter) ++p;
  const char* start = p;
  const void* found = std::memchr(p, delimiter, static_cast<std::size_t>(end - p));
  p = found == nullptr ? end : static_cast<const char*>(found);
  std::string_view token(start, static_cast<std::size_t>(p - start));
  if (p != end) ++p;
  return token;
}

}  // namespace

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool starts_with_whitespace(std::string_view line) { return !line.empty() && is_whitespace(line[0]); }

bool is_header_line(std::string_view line) {
  return !line.empty() && static_cast<unsigned char>(line[0]) >= 0x80;
}

bool is_entry_line(std::string_view line) {
  return !line.empty() && !is_header_line(line) && !is_whitespace(line[0]);
}

std::optional<entry_fields> split_entry_line(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  entry_fields fields;
  fields.name = next_token(p, end, '.');
  // NAME must end at a ".", not at the end of the line.
  if (fields.name.empty() || fields.name.data() + fields.name.size() == end) return std::nullopt;
  fields.ext = next_token(p, end, ' ');
  fields.size = next_token(p, end, ' ');
  fields.date = next_token(p, end, ' ');
  if (fields.date.ends_with('\n')) fields.date.remove_suffix(1);
  if (fields.ext.empty() || fields.size.empty() || fields.date.empty()) return std::nullopt;
  return fields;
}

std::string entry_fields::file_name() const {
  std::string joined;
  assign_file_name(joined);
  return joined;
}

void entry_fields::assign_file_name(std::string& into) const {
  into.assign(name);
  into.push_back('.');
  into.append(ext);
}

bool names_plain_file(std::string_view file_name) {
  if (std::memchr(file_name.data(), '/', file_name.size()) != nullptr ||
      std::memchr(file_name.data(), '\\', file_name.size()) != nullptr)
    return false;
  return file_name != "." && file_name != "..";
}

bool can_stand_as_entry_name(std::string_view file_name) {
  for (char c : file_name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  std::string line(file_name);
  line += " 0 01-01-90\n";
  if (!is_entry_line(line)) return false;
  std::optional<entry_fields> fields = split_entry_line(line);
  return fields && fields->file_name() == file_name && names_plain_file(file_name);
}

}  // namespace notalis
