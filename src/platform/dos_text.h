// DOS text as the board's files hold it: lines end in CR LF, and a 0x1A
// byte may mark the end of the text.
//
// Reading drops every carriage return, so a line as read ends in a single
// line feed (its line end), or in nothing when it is the file's last line
// and had no line end. Writing turns each line feed into CR LF. A line is
// always read whole, whatever its length.
//
// This is pure byte handling; the streams in text_stream.h move the bytes.
#ifndef NOTALIS_PLATFORM_DOS_TEXT_H
#define NOTALIS_PLATFORM_DOS_TEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace notalis {

// What a 0x1A byte means in a file.
enum class sub_rule {
  ordinary,   // a byte like any other (the listing and its scratch copy)
  ends_text,  // the end of the text; what follows is not read (DOS editors'
              // end mark, SAUCE records behind ANSI art)
};

// Splits a stream of bytes, read in blocks of any size, into lines, at a
// cost per line of a search for its line end, a copy, and a look for
// carriage returns.
class dos_line_decoder {
 public:
  explicit dos_line_decoder(sub_rule rule) : rule_(rule) {}

  // Prepares a block as read, in place: under sub_rule::ends_text
  // everything from a 0x1A on is cut off, along with every later block.
  void decode(std::string& block);

  // Moves bytes from the front of a prepared block `in` onto the end of
  // `line` up to and including the next line end; true when `line` then
  // holds a whole line, its carriage returns dropped; false when `in` ran
  // out first (the line goes on in the next block).
  static bool take(std::string_view& in, std::string& line);

  // Drops the carriage returns of a line; for the last one of a text,
  // which take() never completes.
  static void drop_carriage_returns(std::string& line);

  // True once a 0x1A has ended the text (under sub_rule::ends_text).
  bool ended() const { return ended_; }

 private:
  sub_rule rule_;
  bool ended_ = false;
};

// Appends one line (a line feed at most at its end) to `out` as DOS text.
void append_one_dos_line(std::string& out, std::string_view line);

// Appends `text` to `out` as DOS text: every line feed becomes CR LF.
void append_dos_line(std::string& out, std::string_view text);

// The lines of a whole text, for callers that hold it in memory.
std::vector<std::string> split_dos_lines(std::string_view bytes, sub_rule rule);

// The bytes of `line` when it is read back as DOS text and written again:
// carriage returns dropped, line feeds as CR LF.
std::string as_dos_text(std::string_view bytes);

}  // namespace notalis

#endif
