#include "format/entry.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/ascii.h"

namespace notalis {

namespace {

// Every entry line of a listing is split here, and entry names checked:
// on a little-endian machine bytes are looked at eight a step where the
// line is long enough, and these small scans are always inlined.
//
// The high bit of each byte of `word` that is zero. The lowest such bit is
// always right; above it a borrow may set others.
[[gnu::always_inline]] inline std::uint64_t zero_bytes(std::uint64_t word) {
  return (word - byte_ones) & ~word & byte_highs;
}

// The first byte of [p, end) that is `c` (`equal`) or is not, or `end`.
template <bool equal>
[[gnu::always_inline]] inline const char* find_first(const char* p, const char* end, char c) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = byte_ones * static_cast<unsigned char>(c);
    for (; end - p >= 8; p += 8) {
      std::uint64_t differ = word_at(p) ^ pattern;
      std::uint64_t found = equal ? zero_bytes(differ) : differ;
      if (found != 0) return p + (std::countr_zero(found) >> 3);
    }
  }
  while (p != end && (*p == c) != equal) ++p;
  return p;
}

// The next token of [p, end) as the classic tokeniser cuts it: leading
// delimiters skipped, the token ending at the next delimiter, which is
// consumed. Empty when only delimiters are left.
[[gnu::always_inline]] inline std::string_view next_token(const char*& p, const char* end, char delimiter) {
  // Most often no delimiter comes first.
  if (p != end && *p == delimiter) p = find_first<false>(p, end, delimiter);
  const char* start = p;
  p = find_first<true>(p, end, delimiter);
  std::string_view token(start, static_cast<std::size_t>(p - start));
  if (p != end) ++p;
  return token;
}

// The fields of an entry line into `fields`; false when it lacks one. Of
// DATE, unless `whole_date`, only its first byte is looked for: enough to
// know the line has it.
template <bool whole_date>
[[gnu::always_inline]] inline bool split(std::string_view line, entry_fields& fields) {
  const char* p = line.data();
  const char* end = p + line.size();
  fields.name = next_token(p, end, '.');
  // NAME must end at a ".", not at the end of the line.
  if (fields.name.empty() || fields.name.data() + fields.name.size() == end) return false;
  fields.ext = next_token(p, end, ' ');
  if (fields.ext.empty()) return false;
  if constexpr (whole_date) {
    fields.size = next_token(p, end, ' ');
    fields.date = next_token(p, end, ' ');
  } else {
    // SIZE: the blanks before it, then it, up to the blanks before DATE.
    p = find_first<false>(p, end, ' ');
    const char* size = p;
    p = find_first<true>(p, end, ' ');
    fields.size = {size, static_cast<std::size_t>(p - size)};
    p = find_first<false>(p, end, ' ');
    // A DATE that is only the line end is none.
    bool only_line_end = p != end && *p == '\n' && (p + 1 == end || p[1] == ' ');
    fields.date = {p, p == end || only_line_end ? 0 : std::size_t(1)};
    return !fields.size.empty() && !fields.date.empty();
  }
  if (fields.date.ends_with('\n')) fields.date.remove_suffix(1);
  return !fields.size.empty() && !fields.date.empty();
}

}  // namespace

std::optional<entry_fields> split_entry_line(std::string_view line) {
  entry_fields fields;
  if (!split<true>(line, fields)) return std::nullopt;
  return fields;
}

std::optional<entry_name> entry_name_of(std::string_view line) {
  entry_fields fields;
  if (!split<false>(line, fields)) return std::nullopt;
  return entry_name{fields.name, fields.ext};
}

void entry_name::assign_to(std::string& into) const {
  into.resize(name.size() + 1 + ext.size());
  char* out = into.data();
  // Names are short: a plain copy beats a call.
  for (char c : name) *out++ = c;
  *out++ = '.';
  for (char c : ext) *out++ = c;
}

std::string entry_fields::file_name() const {
  std::string joined;
  assign_file_name(joined);
  return joined;
}

void entry_fields::assign_file_name(std::string& into) const { entry_name{name, ext}.assign_to(into); }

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
