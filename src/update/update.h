// One update of a listing, as a pipeline of plain values: listing lines
// become items (an entry with its continuation lines, or a line that is
// no entry); an entry whose archive is present gets the archive's
// description; the description and the entry give the decision and the
// entry's new lines; the lines make the new listing, which finally takes
// the listing's place. The archives of the entries ahead are extracted
// while the listing streams, several at once, and their results are used
// strictly in listing order.
#ifndef NOTALIS_UPDATE_UPDATE_H
#define NOTALIS_UPDATE_UPDATE_H

#include "format/report.h"
#include "update/checks.h"
#include "update/dupes.h"
#include "update/extractor.h"
#include "update/listing_destination.h"
#include "update/quarantine.h"
#include "update/settings.h"

namespace notalis {

// Runs the whole update and gives its totals; a fatal condition or a stop
// signal ends it early (see failure.h), leaving the listing as it was.
// `dupes`, for --dupes, is what all the run's areas hold.
run_totals run_update(const settings& s, const dupe_index* dupes = nullptr);

// The update over the listing's files once they are open, with `x` for
// the archives' descriptions, `checks` for --test and --scan and
// `held_apart` for --quarantine and `dupes` for --dupes (none: not asked
// for): what run_update() does once it has them.
run_totals update_listing(const settings& s, listing_files& files, extractor& x, upload_checks* checks = nullptr,
                          const quarantine* held_apart = nullptr, const dupe_index* dupes = nullptr);

}  // namespace notalis

#endif
