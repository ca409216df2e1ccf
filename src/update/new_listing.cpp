#include "update/new_listing.h"

#include <cerrno>

#include "update/failure.h"

namespace notalis {

new_listing::new_listing(block_writer* out, bool may_add) : out_(out), may_add_(may_add) {}

void new_listing::write_failed() const { last_error().fatal("Can't Write " + out_->path() + "\n", out_->path()); }

void new_listing::write_bytes_of(std::string_view bytes) {
  if (!out_->write(bytes)) write_failed();
}

void new_listing::write_each_listing_line(const block_span& raw) {
  std::size_t at = 0;
  while (std::size_t n = listing_line_length(raw.bytes().substr(at))) {
    write_listing_line(raw.piece(at, n));
    at += n;
  }
  if (at < raw.bytes().size()) write_listing_line(raw.piece(at, raw.bytes().size() - at));
}

void new_listing::write_dos(dos_line line) {
  if (!held_back(line)) write_out(line);
}

void new_listing::write_out(dos_line line) {
  write_bytes_of(line.body);
  if (!line.end.empty()) write_bytes_of(line.end);
  last_line_ended_ = !line.end.empty() || line.body.ends_with('\n');
}

// The listing's end-of-text mark and what follows it are held back; a
// line with text after them writes them out as they came. True when the
// line is held back (or the part of it from the mark on).
bool new_listing::held_back(dos_line line) {
  if (!may_add_) return false;
  if (!held_tail_.empty()) {
    if (is_after_end_of_text(line.body)) {
      held_tail_.append(line.body).append(line.end);
      return true;
    }
    finish();
  }
  std::size_t mark = end_of_text_mark(line.body);
  if (mark == std::string_view::npos) return false;
  if (mark > 0) {
    write_bytes_of(line.body.substr(0, mark));
    last_line_ended_ = false;
  }
  held_tail_.assign(line.body.substr(mark)).append(line.end);
  return true;
}

void new_listing::write_line(std::string_view line) {
  if (out_ == nullptr) return;
  write_dos(as_dos_line(line));
}

void new_listing::write_added_line(std::string_view line) {
  if (out_ == nullptr) return;
  // Nothing may be joined to a last listing line without a line end.
  if (!last_line_ended_) {
    write_bytes_of("\r\n");
    last_line_ended_ = true;
  }
  write_out(as_dos_line(line));
}

void new_listing::finish() {
  if (out_ == nullptr || held_tail_.empty()) return;
  write_bytes_of(held_tail_);
  last_line_ended_ = held_tail_.ends_with('\n');
  held_tail_.clear();
}

}  // namespace notalis
