// Listing lines as the update meets them: header lines first, then
// entries (an entry line with the continuation lines that follow it) and
// lines that are not entries.
#ifndef NOTALIS_UPDATE_ENTRIES_H
#define NOTALIS_UPDATE_ENTRIES_H

#include <optional>
#include <string>

#include "format/rewrite.h"
#include "update/listing_update.h"

namespace notalis {

struct listing_item {
  // A line that is no entry: a header line, a continuation line with no
  // entry above it, an entry line that lacks a field or names no plain
  // file. It goes back as it is.
  std::optional<std::string> line;
  // Otherwise an entry.
  listing_entry entry;
  bool header = false;
};

// Reads the listing item by item, with one line of lookahead.
class entry_reader {
 public:
  explicit entry_reader(listing_update& files) : files_(files) {}

  // The next item; nothing at the end of the listing.
  std::optional<listing_item> next();

 private:
  bool fill();

  listing_update& files_;
  std::string ahead_;
  bool have_ahead_ = false;
  bool in_header_ = true;
};

}  // namespace notalis

#endif
