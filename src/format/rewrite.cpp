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

std::vector<std::string> rebuilt_head(const entry_fields& fields, const std::vector<std::string>& description,
                                      std::string_view size) {
  std::vector<std::string> lines;
  lines.reserve(description.size());
  lines.push_back(entry_line(fields.file_name(), size.empty() ? fields.size : size, fields.date,
                             description.empty() ? std::string_view() : std::string_view(description.front())));
  for (std::size_t i = 1; i < description.size(); ++i) lines.push_back(continuation_line(description[i]));
  return lines;
}

bool holds_no_text(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\f' && c != '\r' && c != '\n') return false;
  return true;
}

std::size_t section_line_count(const std::vector<std::string>& continuation) {
  std::size_t count = 0;
  while (count < continuation.size() && holds_no_text(continuation[continuation.size() - 1 - count])) ++count;
  return count;
}

std::string resized_entry_line(const listing_entry& entry, std::string_view size) {
  entry_fields fields = entry.fields();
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
  return first_part ? continuation_line(old_line) : with_line_end(old_line);
}

std::vector<std::string> rewrite_entry(const listing_entry& entry, const std::vector<std::string>& description,
                                       std::string_view size) {
  std::vector<std::string> lines = rebuilt_head(entry.fields(), description, size);
  if (std::optional<std::string> first = carried_line(entry.old_first_part(), true)) lines.push_back(*first);
  const std::size_t section_from = entry.continuation.size() - section_line_count(entry.continuation);
  for (std::size_t i = 0; i < section_from; ++i)
    if (std::optional<std::string> kept = carried_line(entry.continuation[i], false)) lines.push_back(*kept);
  for (std::size_t i = section_from; i < entry.continuation.size(); ++i) lines.push_back(entry.continuation[i]);
  return lines;
}

}  // namespace notalis
