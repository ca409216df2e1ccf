/*
 * Puts what happens in a run in words for the operator, the request deciding which lines are let
 * through. Lines due at once pass through shown() on their way out; changes and missing names wait
 * in two lists until tell_collected() is called after the run.
 */
#include "update/console_report.h"

#include "format/report.h"
#include "platform/console.h"
#include "update/tell.h"

namespace notalis {

// `request_` is set before `progress_`, whose start value reads it; it refers into `s`, which must
// outlive the report.
console_report::console_report(const settings& s)
    : request_(s.request), progress_(request_.quiet && !request_.output_is_data() && standard_error_is_terminal()) {}

void console_report::status(std::string_view line) const {
  if (!request_.dry_run && !request_.diff && !request_.quiet) say(shown(line));
}

void console_report::archive_found(std::string_view name) const {
  status("Found " + std::string(name) + "\n");
  status("Checking for .DIZ or .SDI file\n");
}

void console_report::preview(std::string_view line) const {
  if (request_.dry_run) console_out(shown(line));
}

void console_report::note(std::string_view line) const {
  if (!request_.quiet) say(shown(line));
}

void console_report::warn(std::string_view line) const { say(shown(line)); }

void console_report::changed(std::string_view name, std::string_view what) {
  if (request_.changes && !request_.dry_run) changes_.push_back(std::string(name) + ": " + std::string(what) + "\n");
}

void console_report::missing(std::string_view name, std::string_view what) {
  if (request_.missing) missing_.push_back(std::string(name) + ": " + std::string(what) + "\n");
}

// Nothing is cleared here, so a second call would say it all again.
void console_report::tell_collected() const {
  for (const std::string& line : missing_) say(shown(line));
  for (const std::string& line : changes_) say(shown(line));
}

void console_report::extractor_said(const extraction& x, const std::string& archive) const {
  // A file that is no archive is said so among the status lines.
  if (x.not_an_archive()) {
    status("Not an Archive\n");
    // Leaving here keeps the extractor's own messages about such a file from being shown.
    return;
  }
  // The request's quiet setting is not asked here: a quiet run shows the extractor's words too.
  if (!x.messages.empty()) console_err(utf8_text_shown(x.messages, request_.utf8_console));
  if (x.outcome.timed_out)
    console_err("notalis: pkunzip stopped after " + counted(request_.extractor_timeout, "second", "seconds") + " on " +
                with_controls_shown(archive) + "\n");
  if (x.outcome.status == -1) console_err("Error from spawnl: " + x.outcome.start_reason + "\n");
}

// The listing's and the descriptions' text is CP437; a UTF-8 terminal
// shows it only once converted. Either way no control byte reaches the
// terminal as a control.
std::string console_report::shown(std::string_view text) const { return shown_text(text, request_.utf8_console); }

void console_report::say(std::string_view text) const { tell(request_, text); }

}  // namespace notalis
