/*
 * Builds the text a run reports. For each entry, preview_line words the outcome, and
 * run_totals::count adds it to a tally that += can merge with others and summary_line prints.
 * Making bytes printable is a separate step, done by shown_text for CP437 text and by
 * utf8_text_shown for text already in UTF-8; preview_line inserts its texts as they come.
 */
#include "format/report.h"

#include "format/dos_text.h"

namespace notalis {

std::string quoted_first_line(std::string_view line) {
  // Just one "\n" is cut; a "\r" before it would stay inside the quotes.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return "\"" + std::string(line) + "\"";
}

std::string with_controls_shown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for values
    // below 0x20.
    unsigned char byte = static_cast<unsigned char>(c);
    // These are the C1 controls, which some terminals obey like escape sequences: 0x9b becomes
    // "M-^[", just as 0x1b becomes "^[" below. Tab, newline and bytes from 0xa0 up pass unchanged.
    if (byte >= 0x80 && byte < 0xa0) {
      shown += "M-^";
      shown.push_back(static_cast<char>(byte - 0x80 + '@'));
    } else if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
      shown.push_back('^');
      shown.push_back(byte == 0x7f ? '?' : static_cast<char>(byte + '@'));
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

std::string preview_line(std::string_view file_name, entry_outcome outcome, std::string_view old_first,
                         std::string_view new_first) {
  std::string line(file_name);
  // There is no default, so a new outcome needs a case here and in run_totals::count; without one
  // the line holds only the file name and nothing is counted.
  switch (outcome) {
    case entry_outcome::rewritten:
      line += ": would be rewritten: " + quoted_first_line(old_first) + " -> " + quoted_first_line(new_first);
      break;
    case entry_outcome::unchanged:
      line += ": would stay: description unchanged";
      break;
    case entry_outcome::no_description:
      line += ": would stay: no description in the archive";
      break;
    case entry_outcome::extractor_failed:
      line += ": would stay: extractor failed";
      break;
    case entry_outcome::not_an_archive:
      line += ": would stay: not an archive";
      break;
    case entry_outcome::added:
      line += ": would be added: " + quoted_first_line(new_first);
      break;
  }
  return line + "\n";
}

// Lines, entries, present and missing are not touched here; the caller has to keep them.
void run_totals::count(entry_outcome outcome) {
  switch (outcome) {
    case entry_outcome::rewritten:
      ++rewritten;
      break;
    case entry_outcome::unchanged:
      ++unchanged;
      break;
    case entry_outcome::no_description:
      ++without_description;
      break;
    case entry_outcome::extractor_failed:
      ++extractor_failures;
      break;
    case entry_outcome::not_an_archive:
      ++not_archives;
      break;
    case entry_outcome::added:
      ++added;
      break;
  }
}

// Each counter is added by hand, so a new one must be added here too or merged totals lose it.
run_totals& run_totals::operator+=(const run_totals& o) {
  lines += o.lines;
  entries += o.entries;
  present += o.present;
  rewritten += o.rewritten;
  unchanged += o.unchanged;
  without_description += o.without_description;
  extractor_failures += o.extractor_failures;
  not_archives += o.not_archives;
  missing += o.missing;
  added += o.added;
  return *this;
}

std::string shown_text(std::string_view text, bool utf8) {
  return utf8 ? cp437_to_utf8(text) : with_controls_shown(text);
}

std::string utf8_text_shown(std::string_view text, bool utf8) {
  if (!utf8) return with_controls_shown(text);
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    // A printable sequence is copied whole, because byte by byte the second half of C3 84 would
    // turn into "M-^D". A length of zero sends one byte through with_controls_shown, so the loop
    // still moves on.
    if (std::size_t length = printable_utf8_length(text, i)) {
      shown.append(text.substr(i, length));
      i += length;
      continue;
    }
    shown += with_controls_shown(text.substr(i, 1));
    ++i;
  }
  return shown;
}

std::string counted(long count, std::string_view one, std::string_view many) {
  // Zero takes the plural, as in "0 entries".
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string summary_line(const run_totals& t, std::string_view of) {
  std::string head = of.empty() ? "Summary: " : "Summary of " + std::string(of) + ": ";
  return head + counted(t.lines, "listing line", "listing lines") + ", " + counted(t.entries, "entry", "entries") +
         ", " + counted(t.present, "archive present", "archives present") + ", " + std::to_string(t.rewritten) +
         " rewritten, " + std::to_string(t.unchanged) + " unchanged, " + std::to_string(t.without_description) +
         " without description, " + counted(t.extractor_failures, "extractor failure", "extractor failures") + ", " +
         counted(t.not_archives, "non-archive", "non-archives") + ", " + std::to_string(t.missing) + " missing, " +
         std::to_string(t.added) + " added\n";
}

}  // namespace notalis
