// Listing text: reading in blocks cut anywhere, classifying and splitting
// lines, and the copy of a listing with no present archive, which must
// be its input as DOS text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/entry.h"
#include "format/dos_text.h"

namespace {

// Every LF that no CR comes before written as CR LF, byte by byte.
std::string reference_dos_copy(std::string_view bytes) {
  std::string out;
  char previous = 0;
  for (char c : bytes) {
    if (c == '\n' && previous != '\r') out += '\r';
    out += c;
    previous = c;
  }
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t block = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Read in blocks by raw lines, as the listing is read.
  std::vector<std::string> lines;
  std::string joined;
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    std::string_view in = bytes.substr(at, block);
    while (std::size_t n = notalis::listing_line_length(in)) {
      joined.append(in.substr(0, n));
      lines.push_back(notalis::listing_line_text(joined));
      joined.clear();
      in.remove_prefix(n);
    }
    joined.append(in);
  }
  if (!joined.empty()) lines.push_back(notalis::listing_line_text(joined));
  check(lines == notalis::split_dos_lines(bytes, notalis::text_rule::exact));

  std::string copy;
  for (const std::string& l : lines) {
    check(!l.empty());
    check(l.find('\n') == std::string::npos || l.find('\n') == l.size() - 1);
    notalis::append_one_dos_line(copy, l);
    if (notalis::is_entry_line(l)) {
      if (auto fields = notalis::split_entry_line(l)) {
        check(!fields->name.empty() && !fields->ext.empty() && !fields->size.empty() && !fields->date.empty());
        check(fields->date.find('\n') == std::string_view::npos);
        check(fields->file_name().find('\n') == std::string::npos);
        (void)notalis::names_plain_file(fields->file_name());
      }
    }
  }
  check(copy == reference_dos_copy(bytes));
  check(notalis::as_dos_text(bytes) == copy);
  return 0;
}
