// Comparing an entry's old first description line with the archive's,
// and writing the entry back: rebuilt from the archive's description, or
// as it stood.
#ifndef NOTALIS_DESCRIPTION_REWRITE_H
#define NOTALIS_DESCRIPTION_REWRITE_H

#include <string>

#include "run/run_state.h"

namespace notalis {

// Opens the chosen description file, reads its first line into diz_buf
// and sets compares: 0 when it equals `old_first` case aside.
void comp_diz(run_state& st, const std::string& old_first);

// Writes the rebuilt entry: the entry line with the description's first
// line, a continuation line for each further one, then the old lines
// that record the uploader or the download count, in their order.
void build_line(run_state& st);

// Writes the old continuation lines back as they stood; the scanner has
// written the entry line.
void put_desc(run_state& st);

}  // namespace notalis

#endif
