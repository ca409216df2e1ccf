// The plain words of the run: status lines, previews and reports, each
// shown as the run asks (--quiet, --dry-run, --diff, --changes,
// --missing), in CP437 or converted for a UTF-8 terminal, no control
// byte reaching the terminal as a control; and the progress line.
#ifndef NOTALIS_UPDATE_CONSOLE_REPORT_H
#define NOTALIS_UPDATE_CONSOLE_REPORT_H

#include <string>
#include <string_view>
#include <vector>

#include "update/extractor.h"
#include "update/progress_line.h"
#include "update/settings.h"

namespace notalis {

class console_report {
 public:
  explicit console_report(const settings& s);
  console_report(const console_report&) = delete;
  console_report& operator=(const console_report&) = delete;

  // A status line, for a run that writes the listing and is not quiet.
  void status(std::string_view line) const;
  // The two lines that start the handling of an archive.
  void archive_found(std::string_view name) const;
  // A line of a dry run's.
  void preview(std::string_view line) const;
  // A line for every kind of run, but a quiet one.
  void note(std::string_view line) const;
  // A line the operator must see whatever the run is asked to show: an
  // upload that is not trusted, or that no entry can name.
  void warn(std::string_view line) const;
  // A change the run makes to the listing, for --changes: shown once the
  // listing is replaced, so that it names only what was done.
  void changed(std::string_view name, std::string_view what);
  // An archive the listing names that is not there, or an upload the
  // listing does not name, for --missing.
  void missing(std::string_view name, std::string_view what);
  bool wants_missing() const { return request_.missing; }

  // The progress line (see progress_line.h), drawn for a quiet run whose
  // standard error is a terminal.
  void archive_found_ahead() { progress_.archive_found_ahead(); }
  void archive_done() { progress_.archive_done(); }
  void progress_done() { progress_.erase(); }

  // What --missing and --changes collected, once the run is through.
  void tell_collected() const;
  // What the extractor said of `archive`, and how its run ended when
  // that was no plain end.
  void extractor_said(const extraction& x, const std::string& archive) const;

 private:
  std::string shown(std::string_view text) const;
  void say(std::string_view text) const;

  const run_request& request_;
  progress_line progress_;
  std::vector<std::string> changes_;
  std::vector<std::string> missing_;
};

}  // namespace notalis

#endif
