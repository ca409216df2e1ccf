// The listing scanner: walks the listing's body line by line, copying
// every line that does not start an entry whose archive is present, and
// has each such entry's description handled.
#ifndef NOTALIS_LISTING_SCANNER_H
#define NOTALIS_LISTING_SCANNER_H

#include "run/run_state.h"

namespace notalis {

// One scanner call: handles lines up to and including one entry whose
// archive is present, or up to the end of the listing, and leaves the
// next unhandled line in linebuf. Expects done to be nonzero.
void get_file_name(run_state& st);

// Splits the entry line in linebuf into file_name, file_size_str and
// file_date_str; false when the line lacks a field or its NAME.EXT is not
// a plain file name, and then it is never looked up.
bool name_of_file(run_state& st);

// Appends an entry, in the rebuilt layout, for every file of the upload
// folder that no entry names (case aside) and whose name can stand as an
// entry's: in name order, with the description its archive carries.
void add_new_entries(run_state& st);

}  // namespace notalis

#endif
