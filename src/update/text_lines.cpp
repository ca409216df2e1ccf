/*
 * Cuts blocks into raw lines, joining those split between blocks, and writes lines out with DOS
 * endings.
 */
#include "update/text_lines.h"

namespace notalis {

bool listing_line_reader::read_line(std::string_view& raw) {
  joined_.clear();
  for (;;) {
    if (std::size_t n = listing_line_length(pending_)) {
      if (joined_.empty()) {
        raw = pending_.substr(0, n);
      } else {
        joined_.append(pending_.substr(0, n));
        raw = joined_;
      }
      pending_.remove_prefix(n);
      return true;
    }
    // The line goes on in the next block, if there is one.
    joined_.append(pending_);
    pending_ = {};
    // An unfinished last line still comes out: "ab" before the end gives "ab", and the next call
    // gives false.
    if (ended_) break;
    pending_ = blocks_->next_block();
    ended_ = pending_.empty();
  }
  raw = joined_;
  return !joined_.empty();
}

bool write_dos_line(block_writer& out, std::string_view line) {
  dos_line dos = as_dos_line(line);
  // A failed body write skips the ending; an empty ending needs no write.
  return out.write(dos.body) && (dos.end.empty() || out.write(dos.end));
}

bool write_listing_line(block_writer& out, std::string_view raw) {
  dos_line dos = listing_line_as_dos(raw);
  return out.write(dos.body) && (dos.end.empty() || out.write(dos.end));
}

}  // namespace notalis
