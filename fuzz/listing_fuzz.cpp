// Listing text: reading in blocks cut anywhere, classifying and splitting
// lines, and the copy of a listing with no present archive, which must
// be its input as DOS text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "listing/entry.h"
#include "platform/dos_text.h"

namespace {

// CRs dropped, every LF written as CR LF, byte by byte.
std::string reference_dos_copy(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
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

  notalis::dos_line_decoder decoder(notalis::sub_rule::ordinary);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    std::string chunk(bytes.substr(at, block));
    decoder.decode(chunk);
    std::string_view in = chunk;
    while (!in.empty())
      if (notalis::dos_line_decoder::take(in, line)) {
        lines.push_back(line);
        line.clear();
      }
  }
  notalis::dos_line_decoder::drop_carriage_returns(line);
  if (!line.empty()) lines.push_back(line);
  check(lines == notalis::split_dos_lines(bytes, notalis::sub_rule::ordinary));

  std::string copy;
  for (const std::string& l : lines) {
    check(!l.empty() && l.find('\r') == std::string::npos);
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
  return 0;
}
