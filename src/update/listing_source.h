// The listing as the run reads it: opened (for reading only in a preview),
// locked against another run over the same listing, and read as the raw
// lines it holds (see format/dos_text.h), block by block.
#ifndef NOTALIS_UPDATE_LISTING_SOURCE_H
#define NOTALIS_UPDATE_LISTING_SOURCE_H

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "format/dos_text.h"
#include "format/entry.h"
#include "platform/block_stream.h"
#include "platform/files.h"
#include "text/line_splitter.h"
#include "update/settings.h"

namespace notalis {

class listing_source {
 public:
  // Opens the listing with `open` and, in a run that may replace it,
  // takes its lock, waiting a while for another run over it (and opening
  // it anew once that run has put its new listing in place); a fatal
  // condition when it cannot. `open` gives the listing open, or makes
  // the run's fatal condition itself.
  listing_source(const settings& s, std::function<file_handle()> open);
  listing_source(const listing_source&) = delete;
  listing_source& operator=(const listing_source&) = delete;

  // The next raw line, valid until the next call: most often a view into
  // the block that holds it, so that it is never copied; a line that runs
  // over the end of a block is put together first. False at the end of
  // the listing; a read error is a fatal condition, and a stop signal
  // ends the run between blocks.
  bool read_line(std::string_view& raw) {
    return lines_.read_line(raw, [this] { return next_block(); });
  }

  // The raw lines from here on that lie one after another in the block
  // that holds them, as long as each is a continuation line (begins with
  // white space) ending in CR LF: one view, valid until the next read
  // (empty when there is none), and how many lines it holds. True when
  // the line after them is in the block and is no continuation line.
  // Most lines of a listing go on as they stand in such runs.
  bool read_continuation_run(std::string_view& run, long& lines) { return lines_.read_indented_run(run, lines); }

  // A raw line just read, or a run of them, as a span of the listing
  // (see block_reader::span_of()), or as one that keeps its block.
  block_span span_of(std::string_view raw) const { return blocks_->span_of(raw); }
  std::optional<kept_span> keep(std::string_view raw) const { return blocks_->keep(raw); }

  block_reader& blocks() { return *blocks_; }
  const block_reader& blocks() const { return *blocks_; }

  // The listing as opened (and locked), looked at before the first read.
  const file_identity& identity() const { return identity_; }

 private:
  void open();
  // The next block of the listing, nothing at its end.
  std::string_view next_block();

  const settings& settings_;
  std::function<file_handle()> open_;
  std::unique_ptr<block_reader> blocks_;
  file_identity identity_;
  line_splitter lines_;
};

}  // namespace notalis

#endif
