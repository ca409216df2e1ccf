// What a run tells beyond its status lines: the preview line of a dry
// run for each present archive, and the totals of --summary. Pure text.
#ifndef NOTALIS_FORMAT_REPORT_H
#define NOTALIS_FORMAT_REPORT_H

#include <string>
#include <string_view>

namespace notalis {

// What became of an entry whose archive is present.
enum class entry_outcome { rewritten, unchanged, no_description, extractor_failed, not_an_archive, added };

struct run_totals {
  long lines = 0;    // listing lines read
  long entries = 0;  // entry lines among them
  long present = 0;  // entries whose archive is present
  long rewritten = 0;
  long unchanged = 0;
  long without_description = 0;
  long extractor_failures = 0;
  long not_archives = 0;  // listed files that no reader took for an archive
  long missing = 0;       // entries whose archive is not in the upload folder
  long added = 0;         // entries --add-new appended

  void count(entry_outcome outcome);
  run_totals& operator+=(const run_totals& other);
};

// A description's first line as a report quotes it: in double quotes,
// without its line end.
std::string quoted_first_line(std::string_view line);

// "FILE.ZIP: would be rewritten: "old" -> "new"", and the like; first
// lines without their line ends.
std::string preview_line(std::string_view file_name, entry_outcome outcome, std::string_view old_first,
                         std::string_view new_first);

// "Summary: ...", or "Summary of WHAT: ..." for one of several areas, or
// for all of them.
std::string summary_line(const run_totals& totals, std::string_view of = {});

// `text` with its control bytes (but tab and line feed) in caret
// notation, ESC as "^[", and the bytes 0x80 to 0x9F, which an 8-bit
// terminal takes for controls (0x9B starts a sequence as ESC [ does), as
// "M-" and the caret notation of the byte below them ("M-^[" for 0x9B),
// as cat -v shows them.
std::string with_controls_shown(std::string_view text);

// Listing or description text as the run shows it: CP437 converted to
// UTF-8 for a UTF-8 terminal, else with its control bytes escaped; either
// way no byte reaches a terminal as a control.
std::string shown_text(std::string_view text, bool utf8);

// UTF-8 text from outside (the extractor's messages, which name files as
// the file system spells them) as the run shows it: on a UTF-8 terminal
// its characters as they are, else as with_controls_shown(); either way
// every control byte escaped.
std::string utf8_text_shown(std::string_view text, bool utf8);

// "1 line", "2 lines": `count` and the noun that agrees with it.
std::string counted(long count, std::string_view one, std::string_view many);

}  // namespace notalis

#endif
