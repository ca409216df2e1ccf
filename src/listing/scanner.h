// The listing scanner: walks the listing's body line by line, copying
// every line that does not start an entry whose archive is present.
#ifndef NOTALIS_LISTING_SCANNER_H
#define NOTALIS_LISTING_SCANNER_H

#include "run/run_state.h"

namespace notalis {

// One scanner call: handles lines up to and including one entry whose
// archive is present, or up to the end of the listing, and leaves the
// next unhandled line in linebuf.
void get_file_name(run_state& st);

}  // namespace notalis

#endif
