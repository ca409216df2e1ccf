// DOS text as the board's files hold it: lines end in CR LF, and a 0x1A
// byte may mark the end of the text.
//
// A line as read ends in a single line feed (its line end), or in nothing
// when it is the file's last line and had no line end. Writing turns each
// line feed into CR LF. A line is always read whole, whatever its length.
//
// This is pure byte handling; update/listing_source.h and
// update/new_listing.h move the bytes.
#ifndef NOTALIS_FORMAT_DOS_TEXT_H
#define NOTALIS_FORMAT_DOS_TEXT_H

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_splitter.h"

namespace notalis {

// How a file's bytes become lines.
enum class text_rule {
  // The listing: every byte is kept. A CR right before a LF belongs to
  // the line end; any other CR is data, and 0x1A is a byte like any
  // other. Read and written again, a line comes back byte for byte, but
  // for a bare LF line end, which becomes CR LF.
  exact,
  // Configuration and description files, read as DOS reads text: every
  // CR is dropped, and a 0x1A ends the text (DOS editors' end mark, SAUCE
  // records behind ANSI art).
  dos,
};

// One line (a line feed at most at its end) as DOS text, in the two
// pieces that follow each other: the line without its line feed, and
// "\r\n" or nothing.
struct dos_line {
  std::string_view body;
  std::string_view end;
};
dos_line as_dos_line(std::string_view line);

// Appends one line to `out` as DOS text.
void append_one_dos_line(std::string& out, std::string_view line);

// A listing line as the file holds it ("raw"): up to and including its
// LF, a CR before it kept, or the text's last bytes when they have no
// LF. Copying a listing goes by raw lines, so that a line that needs no
// change is never copied into a line of its own.
//
// The length of the raw line at the front of `bytes`, its LF included; 0
// when they hold no LF (the line may go on in the bytes that follow).
inline std::size_t listing_line_length(std::string_view bytes) { return raw_line_length(bytes); }
// The line as text_rule::exact reads it.
std::string listing_line_text(std::string_view raw);
// The line without its line end.
inline std::string_view listing_line_body(std::string_view raw) {
  if (raw.ends_with('\n')) raw.remove_suffix(raw.size() >= 2 && raw[raw.size() - 2] == '\r' ? 2 : 1);
  return raw;
}
// The line as DOS text, in the pieces to write: the raw line itself when
// it ends in CR LF or has no line end.
dos_line listing_line_as_dos(std::string_view raw);

// The end of a listing's text, as DOS text readers see it: the first
// 0x1A after which nothing but line ends, blanks, tabs and 0x1A bytes
// follow. Within one line (without its line end, or raw): where that
// 0x1A stands, when the line holds it and nothing else after it; npos
// otherwise. A 0x1A followed by text is an ordinary byte.
std::size_t end_of_text_mark(std::string_view line);

// True when the bytes are all of the kind that may follow the end of
// text: line ends, blanks, tabs, 0x1A.
bool is_after_end_of_text(std::string_view bytes);

// True for a line that is DOS's end-of-text mark alone: it begins with
// 0x1A, and nothing but what may follow the end of text comes after.
inline bool is_end_of_text_line(std::string_view line) {
  return line.starts_with('\x1a') && is_after_end_of_text(line);
}

// The lines of a whole text, for callers that hold it in memory.
std::vector<std::string> split_dos_lines(std::string_view bytes, text_rule rule);

// The bytes of a listing as a run copies them: every LF that no CR comes
// before becomes CR LF, nothing else changes. `after_cr` says whether the
// byte before `bytes` was a CR, and is set for the bytes that follow.
std::string as_dos_text(std::string_view bytes, bool* after_cr = nullptr);

// The length of the UTF-8 character beyond ASCII that starts at `at`
// when it is a valid one (no overlong form, no surrogate); 0 otherwise
// (an ASCII byte included).
std::size_t utf8_length(std::string_view text, std::size_t at);

// As utf8_length(), for a character a terminal shows as one: from U+00A0
// on, so that no C1 control comes through.
std::size_t printable_utf8_length(std::string_view text, std::size_t at);

// CP437 text as UTF-8, for showing on a UTF-8 terminal. Control bytes
// become the glyphs a DOS screen shows for them (but tab and line feed).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace notalis

#endif
