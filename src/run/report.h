// What a run tells beyond its status lines: the preview line of a dry
// run for each present archive, and the totals of --summary.
#ifndef NOTALIS_RUN_REPORT_H
#define NOTALIS_RUN_REPORT_H

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace notalis {

// Counts the entry's outcome and, in a dry run, shows it.
void record_entry(run_state& st, entry_outcome outcome);

// "FILE.ZIP: would be rewritten: "old" -> "new"", and the like; first
// lines without their line ends.
std::string preview_line(std::string_view file_name, entry_outcome outcome, std::string_view old_first,
                         std::string_view new_first);

std::string summary_line(const run_totals& totals);

// `text` with its control bytes (but tab and line feed) in caret
// notation, ESC as "^[".
std::string with_controls_shown(std::string_view text);

}  // namespace notalis

#endif
