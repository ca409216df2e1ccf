// Listing lines as the update meets them: header lines first, then
// entries (an entry line with the continuation lines that follow it) and
// lines that are not entries.
#ifndef NOTALIS_UPDATE_ENTRIES_H
#define NOTALIS_UPDATE_ENTRIES_H

#include <string>
#include <string_view>
#include <vector>

#include "format/rewrite.h"
#include "update/listing_update.h"

namespace notalis {

// An item as read: an entry, or else a line that is none (a header line,
// a continuation line with no entry above it, an entry line that lacks a
// field or names no plain file), going back as it is.
struct listing_item {
  bool is_entry = false;
  // The raw line (see format/dos_text.h), valid until the reader reads
  // on: written as it stands, it is never copied.
  std::string_view line;
  std::string file_name;  // an entry's NAME.EXT
  // Continuation lines of the entry wait in the listing (see
  // entry_reader::hold and rest_of_entry).
  bool continues = false;
};

// An item kept while the items before it are written: its lines are its
// own, as read.
struct held_item {
  bool is_entry = false;
  listing_entry entry;
  std::string file_name;
  // Continuation lines of the entry beyond those held still wait in the
  // listing.
  bool continues = false;
};

// Reads the listing item by item, with one line of lookahead.
class entry_reader {
 public:
  explicit entry_reader(listing_update& files) : files_(files) {}

  // Reads the next item into `item`, reusing what it holds; false at the
  // end of the listing. Of an entry, only its entry line: its
  // continuation lines wait for hold() or rest_of_entry().
  bool next(listing_item& item);

  // The item just read, kept with the continuation lines of its entry,
  // about `hold_bytes` of them at most: an entry of more is read on by
  // rest_of_entry() as it is written, so that no entry needs memory of
  // its size.
  held_item hold(const listing_item& item, std::size_t hold_bytes);

  // The next raw continuation line of an entry that continues, valid
  // until the reader reads on; false at the entry's end.
  bool rest_of_entry(std::string_view& raw);

 private:
  bool fill();

  listing_update& files_;
  std::string_view ahead_;  // a raw line read and not yet given
  bool have_ahead_ = false;
  bool in_header_ = true;
};

}  // namespace notalis

#endif
