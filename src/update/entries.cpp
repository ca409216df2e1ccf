#include "update/entries.h"

namespace notalis {

// A raw line and the line as read differ only in a CR before the LF, so
// that a line's first byte classifies both alike, and its fields are those
// of the line without its line end.

bool entry_reader::next(listing_item& item) {
  if (!fill()) return false;
  item.line = ahead_;
  have_ahead_ = false;
  item.is_entry = false;
  item.continues = false;
  item.held.reset();
  item.kept.reset();
  if (in_header_ && is_header_line(item.line)) return true;
  in_header_ = false;
  if (!is_entry_line(item.line) || is_end_of_text_line(item.line)) return true;
  ++entries_;
  std::optional<entry_name> name = entry_name_of(listing_line_body(item.line));
  if (!name) return true;
  // Most often EXT follows NAME's "." at once: the name is a piece of the
  // line, and is not copied.
  if (name->ext.data() == name->name.data() + name->name.size() + 1) {
    item.name = {name->name.data(), name->name.size() + 1 + name->ext.size()};
  } else {
    name->assign_to(item.file_name);
    item.name = item.file_name;
  }
  if (!names_plain_file(item.name)) return true;
  item.is_entry = true;
  item.continues = true;
  return true;
}

void entry_reader::hold(listing_item& item, std::size_t hold_bytes) {
  item.held = listing_entry{listing_line_text(item.line), {}};
  item.line = {};
  if (item.name.data() != item.file_name.data()) item.file_name.assign(item.name);
  item.name = {};
  if (!item.continues) return;
  std::size_t bytes = 0;
  while (bytes <= hold_bytes && fill() && starts_with_whitespace(ahead_)) {
    item.held->continuation.push_back(listing_line_text(ahead_));
    bytes += item.held->continuation.back().size();
    have_ahead_ = false;
  }
  item.continues = bytes > hold_bytes;
}

void entry_reader::keep(listing_item& item, std::size_t hold_bytes) {
  std::optional<kept_span> kept = source_.keep(item.line);
  if (!kept) {
    hold(item, hold_bytes);
    return;
  }
  item.name = {};
  bool cr_lf = item.line.ends_with("\r\n");
  item.line = {};
  // Lines that do not follow the span in its block (one in another block,
  // or put together over a block's end): the entry is then held as its
  // own, from the lines kept so far and `more` on.
  auto hold_instead = [&](std::string_view more) {
    item.held = listing_entry{{}, {}};
    std::size_t bytes = 0;
    bool first = true;
    auto add = [&](std::string_view raw) {
      if (first) {
        item.held->line = listing_line_text(raw);
        first = false;
      } else {
        item.held->continuation.push_back(listing_line_text(raw));
        bytes += item.held->continuation.back().size();
      }
    };
    for_each_raw_line(kept->bytes(), add);
    for_each_raw_line(more, add);
    while (bytes <= hold_bytes && fill() && starts_with_whitespace(ahead_)) {
      item.held->continuation.push_back(listing_line_text(ahead_));
      bytes += item.held->continuation.back().size();
      have_ahead_ = false;
    }
    item.continues = bytes > hold_bytes;
  };
  if (item.continues) {
    item.continues = false;
    for (;;) {
      if (!have_ahead_) {
        std::string_view run;
        long lines = 0;
        bool ended = source_.read_continuation_run(run, lines);
        if (lines > 0) {
          lines_ += lines;
          if (!kept->extend(run)) {
            hold_instead(run);
            return;
          }
        }
        if (ended) break;
        if (lines > 0) continue;
      }
      if (!fill() || !starts_with_whitespace(ahead_)) break;
      if (!kept->extend(ahead_)) {
        have_ahead_ = false;
        hold_instead(ahead_);
        return;
      }
      cr_lf = cr_lf && ahead_.ends_with("\r\n");
      have_ahead_ = false;
    }
  }
  item.kept = std::move(kept);
  item.kept_ends_cr_lf = cr_lf;
}

}  // namespace notalis
