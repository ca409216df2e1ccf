// Lines over block files: the listing read as the raw lines it holds
// (see format/dos_text.h), and the new listing written as DOS text.
#ifndef NOTALIS_UPDATE_TEXT_LINES_H
#define NOTALIS_UPDATE_TEXT_LINES_H

#include <memory>
#include <string>
#include <string_view>

#include "format/dos_text.h"
#include "platform/block_stream.h"

namespace notalis {

class listing_line_reader {
 public:
  explicit listing_line_reader(std::unique_ptr<block_reader> blocks) : blocks_(std::move(blocks)) {}

  // The next raw line, valid until the next call: most often a view into
  // the block that holds it, so that it is never copied; a line that
  // runs over the end of a block is put together first. False when no
  // byte was left. A read error counts as the end and is kept in
  // blocks().error().
  bool read_line(std::string_view& raw);

  block_reader& blocks() { return *blocks_; }
  const block_reader& blocks() const { return *blocks_; }

 private:
  std::unique_ptr<block_reader> blocks_;
  std::string_view pending_;  // what the newest block holds beyond the lines given
  std::string joined_;        // a line over the end of a block
  bool ended_ = false;        // the file's end was met
};

// Writes one line (a line feed at most at its end) as DOS text; false
// once any write has failed (errno tells why).
bool write_dos_line(block_writer& out, std::string_view line);

// Writes one raw listing line as DOS text, as it is unless it ends in a
// bare LF; false once any write has failed (errno tells why).
bool write_listing_line(block_writer& out, std::string_view raw);

}  // namespace notalis

#endif
