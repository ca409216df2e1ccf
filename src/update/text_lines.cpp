#include "update/text_lines.h"

namespace notalis {

bool line_reader::read_line(std::string& line) {
  line.clear();
  if (eof_) return false;
  for (;;) {
    if (pending_.empty()) {
      std::string_view block = decoder_.ended() ? std::string_view() : blocks_->next_block();
      if (!block.empty()) pending_ = decoder_.decode(block);
      if (pending_.empty()) {
        decoder_.finish_last(line);
        if (line.empty()) {
          eof_ = true;
          return false;
        }
        return true;
      }
    }
    if (decoder_.take(pending_, line)) return true;
  }
}

bool write_dos_line(block_writer& out, std::string_view line) {
  dos_line dos = as_dos_line(line);
  return out.write(dos.body) && (dos.end.empty() || out.write(dos.end));
}

}  // namespace notalis
