// What an upload goes through before it is trusted, beyond its
// description: the whole-archive test (pkunzip -t reads every member
// through and checks its CRC) and the operator's scanner. Each runs as an
// outside program in a private folder of the run's scratch folder, with a
// time limit of its own; anything but a normal exit with status 0 is a
// failure, never a pass.
#ifndef NOTALIS_UPDATE_CHECKS_H
#define NOTALIS_UPDATE_CHECKS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "update/run_scratch.h"
#include "update/settings.h"

namespace notalis {

// The words of a --scan value, split at blanks: the program, then its
// arguments, "{}" in any of them standing for the upload's path. Empty
// when there is no word, or no "{}" (a scanner that is not told the
// upload would pass everything).
std::vector<std::string> scanner_words(std::string_view value);

// The scanner's arguments for the upload `path` (the words after the
// program, each "{}" replaced by the path).
std::vector<std::string> scanner_arguments(const std::vector<std::string>& words, const std::string& path);

// pkunzip's reason for a damaged archive, from what it wrote on its
// standard error ("pkunzip: ARCHIVE: REASON"): the first line's REASON,
// or "pkunzip status N" when it said nothing.
std::string damage_reason(std::string_view messages, const std::string& archive, int status);

// Why an outside program's run is no pass, in words: its status, the
// signal that ended it, its time limit, or why it could not start.
std::string outcome_words(const program_outcome& outcome, int time_limit_seconds);

// The test and the scanner of one run, one program at a time, each in
// the folder "checks" of the scratch folder.
class upload_checks {
 public:
  upload_checks(const settings& s, run_scratch& scratch);

  bool testing() const { return settings_.request.test; }
  bool scanning() const { return !settings_.request.scan.empty(); }

  // Nothing when pkunzip -t finds the archive whole; else what is wrong,
  // in words: "damaged archive (REASON)", or "untested archive (...)" for
  // a format pkunzip reads only through an outside program, which has no
  // test.
  std::optional<std::string> damage(const std::string& archive);
  // Nothing when the scanner passes the upload (status 0); else why not.
  std::optional<std::string> unclean(const std::string& upload);

 private:
  // Runs `program` with `args` and waits for it (a stop signal ends the
  // wait and the run); what it wrote on standard error, and on standard
  // output, come back in `errors` and `output`.
  program_outcome run(const std::string& program, const std::vector<std::string>& args, int time_limit,
                      std::string& errors, std::string& output);

  const settings& settings_;
  std::string folder_;                  // where the programs run
  std::string output_path_;             // their standard output
  file_handle errors_;                  // their standard error
  std::optional<std::string> scanner_;  // the scanner's program, as found
};

}  // namespace notalis

#endif
