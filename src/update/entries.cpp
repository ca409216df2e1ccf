#include "update/entries.h"

#include "format/entry.h"

namespace notalis {

bool entry_reader::fill() {
  if (!have_ahead_) have_ahead_ = files_.read_line(ahead_);
  return have_ahead_;
}

bool entry_reader::rest_of_entry(std::string_view& line) {
  if (!fill() || !starts_with_whitespace(ahead_)) return false;
  rest_.swap(ahead_);
  have_ahead_ = false;
  line = rest_;
  return true;
}

bool entry_reader::next(listing_item& item) {
  if (!fill()) return false;
  // Swapping keeps every buffer's room for the lines still to come.
  item.entry.line.swap(ahead_);
  have_ahead_ = false;
  item.is_entry = false;
  item.continues = false;
  item.entry.continuation.clear();
  const std::string& line = item.entry.line;
  if (in_header_ && is_header_line(line)) return true;
  in_header_ = false;
  if (!is_entry_line(line)) return true;
  ++files_.totals.entries;
  std::optional<entry_fields> fields = split_entry_line(line);
  if (!fields) return true;
  fields->assign_file_name(item.file_name);
  if (!names_plain_file(item.file_name)) return true;
  item.is_entry = true;
  item.continues = true;
  return true;
}

void entry_reader::hold_rest(listing_item& item, std::size_t hold_bytes) {
  if (!item.continues) return;
  std::size_t held = 0;
  while (held <= hold_bytes && fill() && starts_with_whitespace(ahead_)) {
    held += ahead_.size();
    item.entry.continuation.push_back(std::move(ahead_));
    ahead_.clear();
    have_ahead_ = false;
  }
  item.continues = held > hold_bytes;
}

}  // namespace notalis
