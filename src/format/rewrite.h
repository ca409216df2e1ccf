// Writing an entry back once its archive's description is known: as it
// stood when the first description lines agree (case aside), else
// rebuilt from the description, with the old lines that record the
// uploader or the download count carried over. Pure functions over lines
// as read (line end kept).
#ifndef NOTALIS_FORMAT_REWRITE_H
#define NOTALIS_FORMAT_REWRITE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/entry.h"
#include "format/layout_found.h"

namespace notalis {

// The layout an entry is written in. Without a listing layout, the
// classic one: the entry line laid out anew, continuation lines behind 31
// blanks and "| ". With one, the entry keeps its own: its entry line up
// to where its text starts, behind a counter the listing's or the
// nearest entries' layout shows, or at the listing's text column (see
// own_prefix()), and its continuation lines' style, else `continuation`
// (the nearest entry's that has one).
struct entry_context {
  const listing_layout* listing = nullptr;
  const listing_layout* nearest = nullptr;  // the entry's above, when it shows a counter
  const listing_layout* below = nullptr;    // the nearest entry's below that shows a counter
  continuation_style continuation;
};

// An entry as the listing holds it: an entry line that splits into its
// fields, and the continuation lines that follow it.
struct listing_entry {
  std::string line;
  std::vector<std::string> continuation;

  // The entry line's fields, as views into `line`.
  entry_fields fields() const { return *split_entry_line(line); }
  // The entry line's description part, where its layout puts it.
  std::string old_first_part(const entry_context* context = nullptr) const;
};

// The lines of a description file, read as DOS reads text; each ends in
// a line end. Empty when the file describes nothing (white space only).
// A SAUCE record at its end (128 bytes from "SAUCE00", its COMNT block
// before it, with or without a 0x1A before them) is no text.
std::vector<std::string> description_lines(std::string_view file_bytes);

// The lines, each ending at its first NUL byte (a line end kept), as C
// readers of the listing take them: no NUL reaches the listing. --tidy
// drops NUL bytes before (see format/tidy.h).
std::vector<std::string> ending_at_nul(std::vector<std::string> lines);

// The bytes before a SAUCE record that ends them (only line ends,
// blanks and 0x1A bytes behind it), and before its COMNT block; all of
// them when there is none.
std::string_view without_sauce(std::string_view bytes);

// True when the description's first line is not the entry's, case aside.
bool first_lines_differ(const listing_entry& entry, const std::vector<std::string>& description,
                        const entry_context* context = nullptr);

// The rebuilt entry: NAME.EXT, SIZE (`size` when it is given) and DATE
// with the description's first line, a continuation line for each
// further description line, then the old lines holding "Uploaded by: "
// or "Downloaded: [" in their order (the old first part, when it holds
// one, as a continuation line of its own, so that the next run does not
// read it as an entry), then the section lines that ended the old entry
// (see section_line_count()), as they were. Only the old description's
// text lines go.
std::vector<std::string> rewrite_entry(const listing_entry& entry, const std::vector<std::string>& description,
                                       std::string_view size = {}, const entry_context* context = nullptr);

// The rebuilt entry's lines that come from the description alone.
std::vector<std::string> rebuilt_head(const listing_entry& entry, const std::vector<std::string>& description,
                                      std::string_view size = {}, const entry_context* context = nullptr);

// How many of the last continuation lines hold no text (empty, or only
// blanks, tabs and form feeds): the lines that part an entry from what
// follows (a section header, a new page), which a rebuild keeps.
std::size_t section_line_count(const std::vector<std::string>& continuation);

// True when a line holds no text: nothing but blanks, tabs, form feeds
// and its line end.
bool holds_no_text(std::string_view line);

// The entry line with SIZE `size` and nothing else changed: NAME.EXT,
// DATE and the first description line (all that follows DATE and its
// blanks) as they were, laid out as a rebuilt entry line is; in an
// entry that keeps its own layout, the new SIZE right-aligned in the old
// one's field where it fits there.
std::string resized_entry_line(const listing_entry& entry, std::string_view size,
                               const entry_context* context = nullptr);

// An old line of the entry as a rebuilt entry carries it, or nothing.
// `first_part` is true for the entry line's description part.
std::optional<std::string> carried_line(std::string_view old_line, bool first_part);

}  // namespace notalis

#endif
