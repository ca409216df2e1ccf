#include "format/rewrite.h"

#include "format/dos_text.h"
#include "format/layout.h"

namespace notalis {

std::string listing_entry::old_first_part() const {
  return notalis::old_first_part(line, description_start(line, fields()));
}

std::vector<std::string> description_lines(std::string_view file_bytes) {
  if (blank_description(file_bytes)) return {};
  std::vector<std::string> lines = split_dos_lines(file_bytes, text_rule::dos);
  if (!lines.empty() && !lines.back().ends_with('\n')) lines.back().push_back('\n');
  return lines;
}

bool first_lines_differ(const listing_entry& entry, const std::vector<std::string>& description) {
  return compare_first_lines(entry.old_first_part(), description.empty() ? std::string() : description.front()) != 0;
}

std::vector<std::string> rebuilt_head(const entry_fields& fields, const std::vector<std::string>& description) {
  std::vector<std::string> lines;
  lines.reserve(description.size());
  lines.push_back(entry_line(fields.file_name(), fields.size, fields.date,
                             description.empty() ? std::string_view() : std::string_view(description.front())));
  for (std::size_t i = 1; i < description.size(); ++i) lines.push_back(continuation_line(description[i]));
  return lines;
}

std::optional<std::string> carried_line(std::string_view old_line, bool first_part) {
  if (!has_marker(old_line)) return std::nullopt;
  return first_part ? continuation_line(old_line) : with_line_end(old_line);
}

std::vector<std::string> rewrite_entry(const listing_entry& entry, const std::vector<std::string>& description) {
  std::vector<std::string> lines = rebuilt_head(entry.fields(), description);
  if (std::optional<std::string> first = carried_line(entry.old_first_part(), true)) lines.push_back(*first);
  for (const std::string& old : entry.continuation)
    if (std::optional<std::string> kept = carried_line(old, false)) lines.push_back(*kept);
  return lines;
}

}  // namespace notalis
