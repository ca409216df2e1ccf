#include "update/text_lines.h"

#include <cstring>

namespace notalis {

namespace {

// The length of the line at the front of `bytes`, its LF included; 0 when
// they hold no LF.
std::size_t line_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
  return lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
}

}  // namespace

bool listing_line_reader::read_line(std::string_view& raw) {
  if (std::size_t n = line_length(pending_)) {
    raw = pending_.substr(0, n);
    pending_.remove_prefix(n);
    return true;
  }
  joined_.assign(pending_);
  pending_ = {};
  while (!ended_) {
    std::string_view block = blocks_->next_block();
    ended_ = block.empty();
    std::size_t n = line_length(block);
    if (n == 0) {
      joined_.append(block);
      continue;
    }
    pending_ = block.substr(n);
    if (joined_.empty()) {
      raw = block.substr(0, n);
      return true;
    }
    joined_.append(block.substr(0, n));
    raw = joined_;
    return true;
  }
  raw = joined_;
  return !joined_.empty();
}

bool write_dos_line(block_writer& out, std::string_view line) {
  dos_line dos = as_dos_line(line);
  return out.write(dos.body) && (dos.end.empty() || out.write(dos.end));
}

bool write_listing_line(block_writer& out, std::string_view raw) {
  dos_line dos = listing_line_as_dos(raw);
  return out.write(dos.body) && (dos.end.empty() || out.write(dos.end));
}

}  // namespace notalis
