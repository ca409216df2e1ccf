// Old PKZIP methods (shrink, implode, Deflate64) that libarchive does not
// decode, taken from Info-ZIP unzip when it is on PATH. It is the only
// outside program pkunzip ever runs.
#ifndef PKUNZIP_UNZIP_FALLBACK_H
#define PKUNZIP_UNZIP_FALLBACK_H

#include <string>

#include "pkunzip/output.h"

namespace pkunzip {

// Writes the member `stored` (its exact stored name) of `archive` into
// `out` through `unzip -p`, within the member bound. True when all of it
// arrived and unzip ended well; `out` is then closed.
bool unzip_member(const std::string& archive, const std::string& stored, temp_output& out);

}  // namespace pkunzip

#endif
