// Listing lines as the update meets them: header lines first, then
// entries (an entry line with the continuation lines that follow it) and
// lines that are not entries.
#ifndef NOTALIS_UPDATE_ENTRIES_H
#define NOTALIS_UPDATE_ENTRIES_H

#include <optional>
#include <string>
#include <string_view>

#include "format/dos_text.h"
#include "format/entry.h"
#include "format/rewrite.h"
#include "update/listing_source.h"

namespace notalis {

// An item as read: an entry, or else a line that is none (a header line,
// a continuation line with no entry above it, an entry line that lacks a
// field or names no plain file), going back as it is.
struct listing_item {
  bool is_entry = false;
  // An entry's NAME.EXT, until it is held: a view into the line (or into
  // `file_name`), valid until the reader reads on.
  std::string_view name;
  std::string file_name;  // an entry's NAME.EXT once it is held
  // The raw line (see format/dos_text.h), valid until the reader reads
  // on: written as it stands, it is never copied.
  std::string_view line;
  // Once the item is held (see entry_reader::hold()), its lines as its
  // own: the line as read, and the continuation lines held.
  std::optional<listing_entry> held;
  // Or, once it is kept as it stands (see entry_reader::keep()), its raw
  // lines in the listing's block.
  std::optional<kept_span> kept;
  bool kept_ends_cr_lf = false;  // every line kept ends in CR LF
  // Continuation lines of the entry (beyond those held) wait in the
  // listing (see entry_reader::rest_of_entry()).
  bool continues = false;
};

// Reads the listing item by item, with one line of lookahead, and counts
// the listing's lines and entries as it goes.
class entry_reader {
 public:
  explicit entry_reader(listing_source& source) : source_(source) {}

  // Reads the next item into `item`, reusing what it holds; false at the
  // end of the listing. Of an entry, only its entry line: its
  // continuation lines wait for hold() or rest_of_entry().
  bool next(listing_item& item);

  // Keeps the item just read with the continuation lines of its entry,
  // about `hold_bytes` of them at most: an entry of more is read on by
  // rest_of_entry() as it is written, so that no entry needs memory of
  // its size.
  void hold(listing_item& item, std::size_t hold_bytes);

  // Keeps the item just read as it stands: its raw lines as one span that
  // keeps the listing's block they lie in, where they lie one after
  // another in one block, so that they are not copied; else as hold()
  // keeps it. A kept item's name is no longer given.
  [[gnu::noinline]] void keep(listing_item& item, std::size_t hold_bytes);

  // The next raw continuation line of an entry that continues, valid
  // until the reader reads on; false at the entry's end.
  bool rest_of_entry(std::string_view& raw) {
    if (!fill() || !starts_with_whitespace(ahead_)) return false;
    raw = ahead_;
    have_ahead_ = false;
    return true;
  }

  // An entry that continues, as it stands: `lead` (its raw entry line,
  // or nothing), then its continuation lines, handed to `write` as spans
  // of raw lines, or of runs of raw lines that end in CR LF (see
  // listing_source::read_continuation_run()), joined to `lead` where they
  // follow it in the block, until the entry's end.
  template <class Write>
  [[gnu::always_inline]] void rest_of_entry_as_it_stands(std::string_view lead, Write&& write) {
    std::string_view raw;
    long lines = 0;
    for (;;) {
      if (!have_ahead_) {
        bool ended = source_.read_continuation_run(raw, lines);
        if (lines > 0) {
          lines_ += lines;
          if (!lead.empty() && raw.data() == lead.data() + lead.size() && ends_in_cr_lf(lead)) {
            raw = {lead.data(), lead.size() + raw.size()};
          } else if (!lead.empty()) {
            write(source_.span_of(lead));
          }
          lead = {};
          write(source_.span_of(raw));
        }
        // The next line, in the block, is no continuation line: the entry
        // is over.
        if (ended) {
          if (!lead.empty()) write(source_.span_of(lead));
          return;
        }
        if (lines > 0) continue;
      }
      // Before a read that may go on to the next block, which `lead` may
      // not outlive.
      if (!lead.empty()) write(source_.span_of(lead));
      lead = {};
      if (!rest_of_entry(raw)) return;
      write(source_.span_of(raw));
    }
  }

  // The listing lines read so far (DOS's end-of-text mark on a line of
  // its own is none), and the entry lines among them.
  long lines() const { return lines_; }
  long entries() const { return entries_; }

  // A raw line just read as a span of the listing.
  block_span span_of(std::string_view raw) const { return source_.span_of(raw); }

 private:
  bool fill() {
    if (!have_ahead_ && source_.read_line(ahead_)) {
      have_ahead_ = true;
      if (!is_end_of_text_line(ahead_)) ++lines_;
    }
    return have_ahead_;
  }

  listing_source& source_;
  std::string_view ahead_;  // a raw line read and not yet given
  bool have_ahead_ = false;
  bool in_header_ = true;
  long lines_ = 0;
  long entries_ = 0;
};

}  // namespace notalis

#endif
