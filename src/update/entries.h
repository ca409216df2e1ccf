// Listing lines as the update meets them: header lines first, then
// entries (an entry line with the continuation lines that follow it) and
// lines that are not entries.
#ifndef NOTALIS_UPDATE_ENTRIES_H
#define NOTALIS_UPDATE_ENTRIES_H

#include <string>
#include <vector>

#include "format/rewrite.h"
#include "update/listing_update.h"

namespace notalis {

struct listing_item {
  // An entry, or else a line that is none (a header line, a continuation
  // line with no entry above it, an entry line that lacks a field or
  // names no plain file), held in entry.line and going back as it is.
  bool is_entry = false;
  listing_entry entry;
  std::string file_name;  // an entry's NAME.EXT
  // Continuation lines of the entry may still wait in the listing (see
  // entry_reader::hold_rest and rest_of_entry).
  bool continues = false;
};

// Reads the listing item by item, with one line of lookahead.
class entry_reader {
 public:
  explicit entry_reader(listing_update& files) : files_(files) {}

  // Reads the next item into `item`, reusing what it holds; false at the
  // end of the listing. Of an entry, only its entry line: its
  // continuation lines wait for hold_rest() or rest_of_entry().
  bool next(listing_item& item);

  // Reads the continuation lines of the entry `item` into it, about
  // `hold_bytes` of them at most: an entry of more is read on by
  // rest_of_entry() as it is written, so that no entry needs memory of
  // its size.
  void hold_rest(listing_item& item, std::size_t hold_bytes);

  // The next continuation line of an entry that continues, valid until
  // the next call; false at the entry's end.
  bool rest_of_entry(std::string_view& line);

 private:
  bool fill();

  listing_update& files_;
  std::string ahead_;
  std::string rest_;                // the line rest_of_entry() gave
  bool have_ahead_ = false;
  bool in_header_ = true;
};

}  // namespace notalis

#endif
