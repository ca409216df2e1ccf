/*
 * Turns what became of an entry into a count and, in a dry run, into a line on the console.
 * record_entry() is the way in: it adds to the run's totals and has preview_line() word the
 * outcome from the lines held in the run state. summary_line() later words the same totals.
 */
#include "run/report.h"

#include "platform/console.h"

namespace notalis {

namespace {

// Takes off one LF at most; an empty line, or a last line without an LF, comes back as it is. The
// quoted previews need this to stay on one line.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string preview_line(std::string_view file_name, entry_outcome outcome, std::string_view old_first,
                         std::string_view new_first) {
  std::string line(file_name);
  switch (outcome) {
    case entry_outcome::rewritten:
      line += ": would be rewritten: \"";
      line += without_line_end(old_first);
      line += "\" -> \"";
      line += without_line_end(new_first);
      line += "\"";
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
  }
  return line + "\n";
}

// In a dry run, call it while temp_buf and diz_buf still hold this entry's old and new first
// lines, since the preview is made from them.
void record_entry(run_state& st, entry_outcome outcome) {
  switch (outcome) {
    case entry_outcome::rewritten:
      ++st.totals.rewritten;
      break;
    case entry_outcome::unchanged:
      ++st.totals.unchanged;
      break;
    case entry_outcome::no_description:
      ++st.totals.without_description;
      break;
    case entry_outcome::extractor_failed:
      ++st.totals.extractor_failures;
      break;
  }
  if (st.dry_run) console_out(preview_line(st.file_name, outcome, st.temp_buf, st.diz_buf));
}

std::string summary_line(const run_totals& t) {
  return "Summary: " + std::to_string(t.lines) + " listing lines, " + std::to_string(t.entries) + " entries, " +
         std::to_string(t.present) + " archives present, " + std::to_string(t.rewritten) + " rewritten, " +
         std::to_string(t.unchanged) + " unchanged, " + std::to_string(t.without_description) +
         " without description, " + std::to_string(t.extractor_failures) + " extractor failures\n";
}

}  // namespace notalis
