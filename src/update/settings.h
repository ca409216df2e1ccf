// The settings of one run: what the command line and the environment ask
// for, and the paths the configuration names as this host opens them.
// Made once at the start and read-only from then on.
#ifndef NOTALIS_UPDATE_SETTINGS_H
#define NOTALIS_UPDATE_SETTINGS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "format/tidy.h"

namespace notalis {

// What the command line and the environment ask for.
struct run_request {
  std::string config_file;
  bool dry_run = false;                  // read everything, write nothing, say what would change
  bool summary = false;                  // show the totals at the end
  bool quiet = false;                    // no status lines
  bool add_new = false;                  // append entries for files no entry names
  bool follow_any_link = false;          // follow a link to the listing whoever owns it
  bool refresh_sizes = false;            // give entries their archives' true sizes
  bool changes = false;                  // name each change once the listing is replaced
  bool missing = false;                  // name listed archives not there, and uploads not listed
  bool diff = false;                     // show the change as a unified diff, write nothing
  bool diff_raw = false;                 // ... with the listing's own bytes, for patch
  tidy_rules tidy;                       // how descriptions are cleaned before use
  bool classic_layout = false;           // --layout=classic: write the classic layout, not the listing's own
  int settle_seconds = 120;              // --add-new leaves files modified more recently than this
  std::vector<std::string> not_uploads;  // files --add-new never adds: other areas', the configurations
  bool utf8_console = false;             // previews shown in UTF-8, not CP437
  int jobs = 1;                          // extractor runs at once
  int extractor_timeout = 60;            // seconds an extractor run may take
  std::string output;                    // write the new listing here and leave the listing alone
  bool test = false;                     // read every present archive through whole, every member's CRC checked
  std::vector<std::string> scan;         // the scanner and its arguments, "{}" standing for the upload; empty: none
  int scan_timeout = 120;                // seconds a scanner run may take
  std::string quarantine;                // where a new upload that fails is moved; empty: it stays
  bool dupes = false;                    // name duplicates over all areas; --add-new adds none
  std::map<char, std::string> drives;    // DOS drive letters and their host folders

  // True when standard output carries the new listing (-o -) or its
  // diff, and the run's own lines go to standard error.
  bool output_is_data() const { return diff || output == "-"; }
};

// The most of what a program the run starts (the extractor, a scanner,
// a test) says, or of a report it writes, that the run reads.
constexpr std::size_t program_words_bytes = std::size_t(1) << 16;

struct settings {
  run_request request;
  std::string upload_name;        // configuration line 3, as written there
  std::string listing_name;       // configuration line 4, as written there
  std::string upload_folder;      // the upload folder as this host opens it, absolute
  std::string listing_path;       // the listing as this host opens it
  std::string extractor;          // pkunzip, as found
  std::string quarantine_folder;  // --quarantine as this host opens it, absolute; empty: none
  // How long a run waits for another run over a listing of the same
  // base: 5 seconds, or for the tests NOTALIS_TEST_LOCK_WAIT_MS.
  int lock_wait_ms = 5000;
  // How long after the replacement lines that reach the old file are still
  // carried onto the new listing, at most: a writer that opened the listing
  // before the replacement may write through that handle a moment later.
  // 2 seconds, or for the tests NOTALIS_TEST_LATE_WATCH_MS.
  int late_watch_ms = 2000;

  bool preview() const { return request.dry_run || request.diff || !request.output.empty(); }
  // True when the new listing is kept in the scratch folder, for standard
  // output or for a diff, not written beside the listing.
  bool new_listing_in_scratch() const { return request.output_is_data(); }
};

// Reads the configuration, finds its paths and the extractor; a fatal
// condition when the run cannot go on with them, before anything is
// written.
settings read_settings(const run_request& request);

}  // namespace notalis

#endif
