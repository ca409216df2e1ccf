#include "update/entries.h"

#include "format/entry.h"

namespace notalis {

bool entry_reader::fill() {
  if (!have_ahead_) have_ahead_ = files_.read_line(ahead_);
  return have_ahead_;
}

std::optional<listing_item> entry_reader::next() {
  if (!fill()) return std::nullopt;
  listing_item item;
  std::string line;
  line.swap(ahead_);
  have_ahead_ = false;
  if (in_header_ && is_header_line(line)) {
    item.header = true;
    item.line = std::move(line);
    return item;
  }
  in_header_ = false;
  bool entry_line = is_entry_line(line);
  files_.totals.entries += entry_line;
  std::optional<entry_fields> fields = entry_line ? split_entry_line(line) : std::nullopt;
  if (!fields || !names_plain_file(fields->file_name())) {
    item.line = std::move(line);
    return item;
  }
  item.entry.line = std::move(line);
  while (fill() && starts_with_whitespace(ahead_)) {
    item.entry.continuation.push_back(std::move(ahead_));
    ahead_.clear();
    have_ahead_ = false;
  }
  return item;
}

}  // namespace notalis
