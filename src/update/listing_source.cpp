#include "update/listing_source.h"

#include <cerrno>

#include "platform/process.h"
#include "update/failure.h"

namespace notalis {

listing_source::listing_source(const settings& s, std::function<file_handle()> open)
    : settings_(s), open_(std::move(open)) {
  this->open();
}

void listing_source::open() {
  const std::string& name = settings_.listing_name;
  const bool preview = settings_.preview();
  const int step_ms = 100;
  for (int attempt = 0, waited_ms = 0;; ++attempt) {
    blocks_ = block_reader::of(open_());
    std::optional<file_info> held = blocks_->file().info();
    if (!held) last_error().fatal("Can't Open " + name + "\n", settings_.listing_path);
    identity_ = held->identity;
    if (preview) return;
    // Two runs over one listing would each replace it with their own copy.
    if (!blocks_->lock()) {
      blocks_.reset();
      check_stop();
      if (waited_ms >= settings_.lock_wait_ms) fatal("Listing " + name + " Is in Use by Another Run\n");
      pause_milliseconds(step_ms);
      waited_ms += step_ms;
      --attempt;
      continue;
    }
    // A run that waited for another holds the file that run replaced:
    // the listing is now the file its path leads to.
    file_handle again = open_();
    std::optional<file_info> named = again.info();
    held = blocks_->file().info();
    if (named && held && named->identity.same_file(held->identity)) {
      identity_ = held->identity;
      return;
    }
    if (attempt == 10) fatal("Listing " + name + " Is in Use by Another Run\n");
  }
}

std::string_view listing_source::next_block() {
  check_stop();
  std::string_view block = blocks_->next_block();
  if (block.empty() && blocks_->error() != 0)
    fatal("Can't Read " + settings_.listing_name + "\n", settings_.listing_name, blocks_->error());
  return block;
}

}  // namespace notalis
