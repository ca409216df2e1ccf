// Description files: reading them (0x1A ends the text, a last line gets
// its line end) and the entry rebuilt from them, whose every line must
// end in exactly one line end and put the text at column 34.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/dos_text.h"
#include "format/layout.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_one_line(const std::string& line) {
  check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = notalis::split_dos_lines(bytes, notalis::text_rule::dos);
  if (notalis::blank_description(bytes)) return 0;
  check(!lines.empty());
  std::string first = notalis::with_line_end(lines.front());
  std::string entry = notalis::entry_line("GAME.ZIP", "12345", "01-15-93", first);
  check_one_line(entry);
  check(notalis::old_first_part(entry) == first);
  check(notalis::compare_first_lines(first, first) == 0);
  check(notalis::compare_first_lines(upper(first), first) == 0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string continuation = notalis::continuation_line(lines[i]);
    check_one_line(continuation);
    check(notalis::old_first_part(continuation) == notalis::with_line_end(lines[i]));
  }
  return 0;
}
