// Taking an old entry out of the listing into the scratch file
// "temp_id.diz": line 1 is the entry line's description part, lines 2 to
// n are the entry's continuation lines as they stood.
#ifndef NOTALIS_DESCRIPTION_CAPTURE_H
#define NOTALIS_DESCRIPTION_CAPTURE_H

#include <string>

#include "run/run_state.h"

namespace notalis {

// Creates the scratch file as desc_buf.
void open_desc(run_state& st);

// Fills temp_buf and the scratch file from the entry line and the
// continuation lines after it, and leaves the line after the entry in
// Dbuf (empty when the listing ended).
void get_desc(run_state& st, const std::string& entry_line);

// The scratch file's path.
std::string scratch_file(const run_state& st);

// Puts the written scratch file back to its start, for reading.
void rewind_desc(run_state& st);

}  // namespace notalis

#endif
