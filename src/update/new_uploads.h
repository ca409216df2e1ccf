// New uploads: the files of the upload folder that no entry names, found
// once the listing is through, and with --add-new an entry appended for
// each that passes what the run asks of it.
#ifndef NOTALIS_UPDATE_NEW_UPLOADS_H
#define NOTALIS_UPDATE_NEW_UPLOADS_H

#include <string>
#include <vector>

#include "format/layout.h"
#include "format/layout_found.h"
#include "format/report.h"
#include "platform/files.h"
#include "platform/folder_index.h"
#include "update/checks.h"
#include "update/console_report.h"
#include "update/dupes.h"
#include "update/extractor.h"
#include "update/listing_destination.h"
#include "update/new_listing.h"
#include "update/quarantine.h"
#include "update/settings.h"

namespace notalis {

struct new_upload {
  std::string name;
  std::string path;
  file_info info;
};

// The files of the upload folder that no entry named (case aside: those
// `uploads` has no mark on), whose names can stand as an entry's and that
// are uploads: no file the run or another area of it uses, no
// configuration, nothing still being written (modified within the last
// --settle seconds, left for the next run with a line that says so). In
// name order, case aside. An upload whose name no entry can hold is named
// with the reason, with --add-new or --missing.
std::vector<new_upload> new_uploads(const settings& s, const console_report& report, const listing_files& files,
                                    const folder_index& uploads);

// What the new entries are made with and written to.
struct new_entries {
  const settings& s;
  extractor& x;
  console_report& report;
  new_listing& out;
  run_totals& totals;
  upload_checks* checks;         // --test and --scan; none without either
  const quarantine* held_apart;  // --quarantine; none without it
  const dupe_index* dupes;       // --dupes; none without it
  const listing_layout& layout;  // the listing's
  // Of the nearest entry above that shows one, else the listing's.
  continuation_style continuation;
};

// Appends an entry in the listing's layout (the classic one under
// --layout=classic) for each of `found` that passed what the run asks of
// it, with the description its archive carries. One that did not is named
// with the reason and left for a later run, or with --quarantine moved
// there.
void add_new_entries(const new_entries& job, const std::vector<new_upload>& found);

}  // namespace notalis

#endif
