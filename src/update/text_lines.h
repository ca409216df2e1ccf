// Lines over block files: the listing and the description files read as
// lines under their text rule (see format/dos_text.h), and the new
// listing written as DOS text.
#ifndef NOTALIS_UPDATE_TEXT_LINES_H
#define NOTALIS_UPDATE_TEXT_LINES_H

#include <memory>
#include <string>
#include <string_view>

#include "format/dos_text.h"
#include "platform/block_stream.h"

namespace notalis {

class line_reader {
 public:
  line_reader(std::unique_ptr<block_reader> blocks, text_rule rule) : blocks_(std::move(blocks)), decoder_(rule) {}

  // One line read: `line` is set to the next line, line end kept. False
  // when no byte was left; `line` is then empty. A read error counts as
  // the end and is kept in blocks().error().
  bool read_line(std::string& line);

  block_reader& blocks() { return *blocks_; }
  const block_reader& blocks() const { return *blocks_; }

 private:
  std::unique_ptr<block_reader> blocks_;
  dos_line_decoder decoder_;
  std::string_view pending_;
  bool eof_ = false;
};

// Writes one line (a line feed at most at its end) as DOS text; false
// once any write has failed (errno tells why).
bool write_dos_line(block_writer& out, std::string_view line);

}  // namespace notalis

#endif
