// Listing text: reading in blocks cut anywhere, classifying and splitting
// lines, and the copy of a listing with no present archive, which must
// be its input as DOS text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/dos_text.h"
#include "format/entry.h"
#include "text/line_splitter.h"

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

  // Read in blocks cut anywhere by the splitter the run reads its
  // listing with, runs of continuation lines taken where they stand as
  // the run takes them; the raw lines put together again are the bytes.
  notalis::line_splitter splitter;
  std::size_t at = 0;
  auto next_block = [&]() -> std::string_view {
    std::string_view in = bytes.substr(std::min(at, bytes.size()), block);
    at += block;
    return in;
  };
  std::vector<std::string> lines;
  std::string rejoined;
  std::string_view raw;
  for (bool runs = false; splitter.read_line(raw, next_block); runs = !runs) {
    check(!raw.empty());
    check(raw.find('\n') == std::string_view::npos || raw.find('\n') == raw.size() - 1);
    rejoined.append(raw);
    lines.push_back(notalis::listing_line_text(raw));
    if (!runs) continue;
    long count = 0;
    splitter.read_indented_run(raw, count);
    rejoined.append(raw);
    for (; count > 0; --count) {
      std::size_t n = notalis::listing_line_length(raw);
      check(n > 0 && raw[n - 2] == '\r' && notalis::is_whitespace(raw[0]));
      lines.push_back(notalis::listing_line_text(raw.substr(0, n)));
      raw.remove_prefix(n);
    }
    check(raw.empty());
  }
  check(rejoined == bytes);
  // Each raw line up to and including its LF.
  std::vector<std::string> reference;
  for (std::string_view rest = bytes; !rest.empty();) {
    std::size_t lf = rest.find('\n');
    std::size_t n = lf == std::string_view::npos ? rest.size() : lf + 1;
    reference.push_back(notalis::listing_line_text(rest.substr(0, n)));
    rest.remove_prefix(n);
  }
  check(lines == reference);
  check(lines == notalis::split_dos_lines(bytes, notalis::text_rule::exact));

  std::string copy;
  for (const std::string& l : lines) {
    check(!l.empty());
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
