/*
 * Turns an old entry and its archive's description into the entry's new lines. The description's
 * bytes lose their SAUCE record and are split into lines; these form the new head, and old lines
 * worth keeping follow it. Two optional values steer the layout throughout: the kept prefix of the
 * entry line and the style of continuation lines, where an empty one means the classic layout. The
 * functions share no state, but many work with views into the entry's line, which must stay
 * unchanged meanwhile.
 */
#include "format/rewrite.h"

#include "format/dos_text.h"
#include "format/layout.h"

namespace notalis {

namespace {

// What the entry keeps of its entry line in its context; nothing in the
// classic layout.
std::optional<kept_prefix> kept_of(const listing_entry& entry, const entry_context* context) {
  // An empty result sends the callers to the classic layout, so a missing context, a context
  // without a listing and a line of no known shape all end the same way.
  if (context == nullptr || context->listing == nullptr) return std::nullopt;
  std::optional<entry_shape> shape = shape_of_entry_line(entry.line);
  if (!shape) return std::nullopt;
  return own_prefix(entry.line, *shape, {context->listing, context->nearest, context->below});
}

// The style of the entry's new continuation lines: its own, else the
// context's; nothing in the classic layout.
std::optional<continuation_style> style_of(const listing_entry& entry, const entry_context* context) {
  // This does not ask for the entry line's shape as kept_of() does, so an entry line laid out anew
  // can still be followed by continuation lines in the listing's style.
  if (context == nullptr || context->listing == nullptr) return std::nullopt;
  return continuation_style_of(entry.continuation).value_or(context->continuation);
}

}  // namespace

std::string listing_entry::old_first_part(const entry_context* context) const {
  // The namespace is spelled out because inside the member its own name hides the free function.
  if (std::optional<kept_prefix> kept = kept_of(*this, context)) return notalis::old_first_part(line, kept->text_at);
  return notalis::old_first_part(line, description_start(line, fields()));
}

std::string_view without_sauce(std::string_view bytes) {
  constexpr std::size_t record = 128, comment_line = 64, comment_count_at = 104;
  // The last occurrence is taken, so a mention of the word earlier in the text does not hide the
  // record at the end.
  std::size_t at = bytes.rfind("SAUCE00");
  // The length test must come before the substr() and before the read at offset 104, which both
  // rely on 128 bytes being there. Text after those bytes means that this is no record, and
  // everything is returned.
  if (at == std::string_view::npos || bytes.size() - at < record || !is_after_end_of_text(bytes.substr(at + record)))
    return bytes;
  // Without the cast a count above 127 would turn negative where char is signed, and then into a
  // huge size.
  std::size_t comments = static_cast<unsigned char>(bytes[at + comment_count_at]);
  // The 5 is the length of "COMNT"; two comments make 5 + 2 * 64 = 133 bytes.
  std::size_t block = 5 + comments * comment_line;
  // The block must fit before the record, or the unsigned subtraction would wrap. If "COMNT" is
  // not exactly there, the record alone is cut.
  if (comments > 0 && at >= block && bytes.substr(at - block, 5) == "COMNT") at -= block;
  return bytes.substr(0, at);
}

std::vector<std::string> description_lines(std::string_view file_bytes) {
  // The record goes first, so that a file holding nothing else counts as blank below.
  file_bytes = without_sauce(file_bytes);
  if (blank_description(file_bytes)) return {};
  std::vector<std::string> lines = split_dos_lines(file_bytes, text_rule::dos);
  // Later steps put these lines straight into the listing, where a last line without an end would
  // run into the next one.
  if (!lines.empty() && !lines.back().ends_with('\n')) lines.back().push_back('\n');
  return lines;
}

std::vector<std::string> ending_at_nul(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    std::size_t nul = line.find('\0');
    // The old line end goes with the tail and one is put back: "Art\0hidden\n" becomes "Art\n". A
    // line without a NUL is left alone, even if it lacks its end.
    if (nul != std::string::npos) line.replace(nul, std::string::npos, "\n");
  }
  return lines;
}

bool first_lines_differ(const listing_entry& entry, const std::vector<std::string>& description,
                        const entry_context* context) {
  // An empty description is compared as an empty first line, so it differs from an entry that has
  // text.
  return compare_first_lines(entry.old_first_part(context),
                             description.empty() ? std::string() : description.front()) != 0;
}

std::vector<std::string> rebuilt_head(const listing_entry& entry, const std::vector<std::string>& description,
                                      std::string_view size, const entry_context* context) {
  std::vector<std::string> lines;
  lines.reserve(description.size());
  std::string_view first = description.empty() ? std::string_view() : std::string_view(description.front());
  std::optional<kept_prefix> kept = kept_of(entry, context);
  if (kept && !size.empty()) {
    // The new SIZE in the old one's field, the rest of the prefix as it
    // stood.
    std::string resized = resized_entry_line(entry, size, context);
    // The shape is found again because the old one describes the old line, and a SIZE too wide for
    // its field makes resized_entry_line() lay the line out anew.
    std::optional<entry_shape> shape = shape_of_entry_line(resized);
    // Cleared first: if the resized line shows no shape, the classic line below is built with the
    // new SIZE instead of a prefix that holds the old one.
    kept.reset();
    if (shape) kept = own_prefix(resized, *shape, {context->listing, context->nearest, context->below});
  }
  if (kept) {
    lines.push_back(with_line_end(kept->prefix + std::string(first)));
  } else {
    entry_fields fields = entry.fields();
    lines.push_back(entry_line(fields.file_name(), size.empty() ? fields.size : size, fields.date, first));
  }
  const std::optional<continuation_style> style = style_of(entry, context);
  // Starts at 1, as the first description line already stands on the entry line; an empty
  // description adds nothing here.
  for (std::size_t i = 1; i < description.size(); ++i)
    lines.push_back(style ? continuation_line(description[i], *style) : continuation_line(description[i]));
  return lines;
}

bool holds_no_text(std::string_view line) {
  // A "|" counts as text, so a continuation line with nothing behind its bar is no section line.
  // An empty line gives true.
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\f' && c != '\r' && c != '\n') return false;
  return true;
}

std::size_t section_line_count(const std::vector<std::string>& continuation) {
  // Counts from the back up to the first line with text; if there is none, the result is the
  // number of lines.
  std::size_t count = 0;
  while (count < continuation.size() && holds_no_text(continuation[continuation.size() - 1 - count])) ++count;
  return count;
}

std::string resized_entry_line(const listing_entry& entry, std::string_view size, const entry_context* context) {
  entry_fields fields = entry.fields();
  if (kept_of(entry, context)) {
    // The subtraction is valid because the fields are views into this same line; a view into a
    // copy would make it meaningless.
    std::size_t size_at = static_cast<std::size_t>(fields.size.data() - entry.line.data());
    std::size_t size_end = size_at + fields.size.size();
    std::size_t name_end = static_cast<std::size_t>(fields.ext.data() + fields.ext.size() - entry.line.data());
    // The new SIZE may take the room from the name's end to the old SIZE's end, less one blank at
    // least. In "DEMO.ZIP        20000" that room is 13 columns, so 1048576 gets 6 blanks before
    // it and ends where 20000 did. DATE and text then keep their columns.
    if (size.size() < size_end - name_end) {
      std::string line = entry.line.substr(0, name_end);
      line.append(size_end - name_end - size.size(), ' ');
      line.append(size);
      line.append(entry.line.substr(size_end));
      return with_line_end(line);
    }
  }
  // Whatever follows DATE is kept whole, wherever it starts: the line may
  // not keep its text where the columns say.
  std::size_t text = static_cast<std::size_t>(fields.date.data() + fields.date.size() - entry.line.data());
  while (text < entry.line.size() && (entry.line[text] == ' ' || entry.line[text] == '\t')) ++text;
  std::string_view rest = std::string_view(entry.line).substr(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  return entry_line(fields.file_name(), size, fields.date, rest);
}

std::optional<std::string> carried_line(std::string_view old_line, bool first_part) {
  if (!has_marker(old_line)) return std::nullopt;
  // The entry line's text has no continuation layout yet and gets one; an old continuation line
  // keeps its bytes and gains a line end if it had none.
  return first_part ? continuation_line(old_line) : with_line_end(old_line);
}

std::vector<std::string> rewrite_entry(const listing_entry& entry, const std::vector<std::string>& description,
                                       std::string_view size, const entry_context* context) {
  std::vector<std::string> lines = rebuilt_head(entry, description, size, context);
  // A marker in the entry line's text goes on a continuation line of the
  // entry's style.
  const std::string old_first = entry.old_first_part(context);
  if (has_marker(old_first)) {
    const std::optional<continuation_style> style = style_of(entry, context);
    // Dereferencing is sound here, as carried_line() is empty only without a marker and
    // has_marker() was just true.
    lines.push_back(style ? continuation_line(old_first, *style) : *carried_line(old_first, true));
  }
  const std::size_t section_from = entry.continuation.size() - section_line_count(entry.continuation);
  // Blank lines between text lines hold no marker, so they go with the old text; those from
  // section_from on are copied below without any change.
  for (std::size_t i = 0; i < section_from; ++i)
    if (std::optional<std::string> kept = carried_line(entry.continuation[i], false)) lines.push_back(*kept);
  for (std::size_t i = section_from; i < entry.continuation.size(); ++i) lines.push_back(entry.continuation[i]);
  return lines;
}

}  // namespace notalis
