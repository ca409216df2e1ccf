#include "update/entries.h"

#include "format/dos_text.h"
#include "format/entry.h"

namespace notalis {

// A raw line and the line as read differ only in a CR before the LF, so
// that a line's first byte classifies both alike, and its fields are those
// of the line without its line end.

bool entry_reader::fill() {
  if (!have_ahead_) have_ahead_ = files_.read_line(ahead_);
  return have_ahead_;
}

bool entry_reader::rest_of_entry(std::string_view& raw) {
  if (!fill() || !starts_with_whitespace(ahead_)) return false;
  raw = ahead_;
  have_ahead_ = false;
  return true;
}

bool entry_reader::next(listing_item& item) {
  if (!fill()) return false;
  item.line = ahead_;
  have_ahead_ = false;
  item.is_entry = false;
  item.continues = false;
  if (in_header_ && is_header_line(item.line)) return true;
  in_header_ = false;
  if (!is_entry_line(item.line) || is_end_of_text_line(item.line)) return true;
  ++files_.totals.entries;
  std::optional<entry_fields> fields = split_entry_line(listing_line_body(item.line));
  if (!fields) return true;
  fields->assign_file_name(item.file_name);
  if (!names_plain_file(item.file_name)) return true;
  item.is_entry = true;
  item.continues = true;
  return true;
}

held_item entry_reader::hold(const listing_item& item, std::size_t hold_bytes) {
  held_item held{item.is_entry, {listing_line_text(item.line), {}}, item.file_name, item.continues};
  if (!held.continues) return held;
  std::size_t bytes = 0;
  while (bytes <= hold_bytes && fill() && starts_with_whitespace(ahead_)) {
    held.entry.continuation.push_back(listing_line_text(ahead_));
    bytes += held.entry.continuation.back().size();
    have_ahead_ = false;
  }
  held.continues = bytes > hold_bytes;
  return held;
}

}  // namespace notalis
