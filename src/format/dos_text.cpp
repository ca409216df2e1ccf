/*
 * Moves text between the DOS form, with lines ending in "\r\n", and the form used inside the
 * program, where a line ends in "\n" alone. Further functions recognise valid UTF-8, turn CP437
 * bytes into UTF-8 for display, and find the 0x1A that ends a DOS text. They keep no state between
 * calls; as_dos_text lets its caller carry the one bit it needs from one piece of text to the
 * next.
 */
#include "format/dos_text.h"

#include <cstring>

namespace notalis {

namespace {

// Drops each "\r" wherever it stands, not just before the line end. The line is packed in place,
// which works because the write position never passes the read position.
void drop_carriage_returns(std::string& line) {
  std::size_t out = 0;
  for (char c : line)
    if (c != '\r') line[out++] = c;
  line.resize(out);
}

}  // namespace

// Meant for lines ending in "\n" alone: "a\n" gives "a" and "\r\n", but a "\r" already before the
// "\n" would stay in the body and be doubled. Without a line end the line comes back as it is.
dos_line as_dos_line(std::string_view line) {
  if (!line.ends_with('\n')) return {line, {}};
  line.remove_suffix(1);
  return {line, "\r\n"};
}

std::string listing_line_text(std::string_view raw) {
  std::string text(listing_line_body(raw));
  // Put back only if it was there, so an unfinished last line stays unfinished.
  if (raw.ends_with('\n')) text.push_back('\n');
  return text;
}

dos_line listing_line_as_dos(std::string_view raw) {
  // A line that already ends in "\r\n", or has no end at all, is passed through; only a bare "\n"
  // is replaced.
  if (!raw.ends_with('\n') || raw.ends_with("\r\n")) return {raw, {}};
  raw.remove_suffix(1);
  return {raw, "\r\n"};
}

void append_one_dos_line(std::string& out, std::string_view line) {
  dos_line dos = as_dos_line(line);
  out.append(dos.body);
  out.append(dos.end);
}

std::vector<std::string> split_dos_lines(std::string_view bytes, text_rule rule) {
  std::vector<std::string> lines;
  // With no mark, find gives npos and substr keeps the whole text.
  if (rule == text_rule::dos) bytes = bytes.substr(0, bytes.find('\x1a'));
  for_each_raw_line(bytes, [&](std::string_view raw) {
    std::string line = rule == text_rule::dos ? std::string(raw) : listing_line_text(raw);
    if (rule == text_rule::dos) drop_carriage_returns(line);
    // A blank line still holds its "\n" and is kept, so line numbers hold, as parse_config needs.
    // Only a piece with nothing left is dropped, such as a lone "\r" at the end of the text.
    if (!line.empty()) lines.push_back(std::move(line));
  });
  return lines;
}

// Puts "\r" before each "\n" that lacks one. For text that comes in pieces, after_cr remembers
// whether the last piece ended in "\r": without it "a\r" followed by "\nb" would get a second
// "\r". Null means the text stands alone.
std::string as_dos_text(std::string_view bytes, bool* after_cr) {
  std::string out;
  out.reserve(bytes.size());
  bool cr = after_cr != nullptr && *after_cr;
  for (char c : bytes) {
    if (c == '\n' && !cr) out.push_back('\r');
    out.push_back(c);
    cr = c == '\r';
  }
  if (after_cr != nullptr) *after_cr = cr;
  return out;
}

// The length, 2 to 4, of the valid multi-byte sequence starting at `at`; 0 for an ASCII byte, a
// stray or malformed byte, or a sequence cut off by the end of the text.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  unsigned c = byte(at);
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only code points past
  // U+10FFFF, so none of them counts as a lead byte.
  std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((byte(at + k) & 0xc0) != 0x80) return 0;
  unsigned second = byte(at + 1);
  // Some lead bytes allow fewer second bytes. After 0xE0 and 0xF0 low ones would be overlong,
  // after 0xED high ones would be surrogates (ED A0 80 would be U+D800), and after 0xF4 high ones
  // would pass U+10FFFF.
  if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) || (c == 0xf0 && second < 0x90) ||
      (c == 0xf4 && second > 0x8f))
    return 0;
  return length;
}

// C2 85 gives 0, while C2 A0 gives 2. An ASCII byte gives 0 here as well, so callers must deal
// with those themselves.
std::size_t printable_utf8_length(std::string_view text, std::size_t at) {
  std::size_t length = utf8_length(text, at);
  // U+0080 to U+009F are the C1 controls.
  if (length == 2 && text[at] == '\xc2' && static_cast<unsigned char>(text[at + 1]) < 0xa0) return 0;
  return length;
}

std::string cp437_to_utf8(std::string_view bytes) {
  // Control bytes as the CP437 screen shows them, so that none of them
  // reaches a terminal as a control.
  // clang-format off
  static const char* const glyphs[256] = {
    "\x20", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\x09", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    " ", "!", "\x22", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\x5c", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
  };
  // clang-format on
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // A newline bypasses the table, so the text keeps its lines.
    if (c == '\n') {
      out.push_back(c);
      continue;
    }
    // char may be signed; without the cast, bytes from 0x80 up would index before the table.
    out += glyphs[static_cast<unsigned char>(c)];
  }
  return out;
}

namespace {

// The mark itself is in the set, so several in a row are accepted.
bool may_follow_end_of_text(char c) { return c == '\x1a' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Finds the first 0x1A that has only blanks, line ends or further marks behind it, else npos. In
// "ab\x1a \r\n" the walk back stops at 2 and the search finds the mark there; a mark with text
// after it is not reported.
std::size_t end_of_text_mark(std::string_view line) {
  std::size_t from = line.size();
  while (from > 0 && may_follow_end_of_text(line[from - 1])) --from;
  return line.find('\x1a', from);
}

// Empty input gives true.
bool is_after_end_of_text(std::string_view bytes) {
  for (char c : bytes)
    if (!may_follow_end_of_text(c)) return false;
  return true;
}

}  // namespace notalis
