// Old PKZIP methods (shrink, implode, Deflate64) that libarchive does not
// decode, taken from Info-ZIP unzip when it is on PATH.
#ifndef PKUNZIP_UNZIP_FALLBACK_H
#define PKUNZIP_UNZIP_FALLBACK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pkunzip/external.h"
#include "pkunzip/output.h"

namespace pkunzip {

// Writes the member `stored` (its exact stored name) of `archive` into
// `out` through `unzip -p`, at most `limit` bytes, within a time limit
// and the run's deadline, unzip held as every outside reader is.
// The archive reaches unzip under a name of pkunzip's own, so that unzip
// can read it as neither a pattern nor an option. True when exactly the
// `declared` bytes (when not -1) arrived and unzip ended well; `out` is
// then closed and `delivered` says how many.
bool unzip_member(const std::string& archive, const std::string& stored, std::int64_t declared, std::size_t limit,
                  run_deadline deadline, temp_output& out, std::size_t& delivered);

}  // namespace pkunzip

#endif
