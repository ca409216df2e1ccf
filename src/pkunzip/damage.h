// Telling damage in an archive from the other ways a read fails: damage
// is the file ending before its structure does, or a check of the
// archive's own failing; a feature libarchive lacks, or the run's
// deadline, is none.
#ifndef PKUNZIP_DAMAGE_H
#define PKUNZIP_DAMAGE_H

#include <archive.h>

#include <optional>
#include <string>

#include "pkunzip/archive_input.h"

namespace pkunzip {

// What to say of an archive whose structure sends its reader past the
// end of the file.
extern const std::string points_past_its_end;

// The damage a failure of libarchive's (`failure`, its message) shows
// while it read `file`, or nothing when it shows none. libarchive 3.6's
// PPMd decoder says "Truncated" of data it has only read in small
// pieces, which is no damage of the archive's.
std::optional<std::string> damage_in(const std::string& failure, const archive_file& file);

// What an archive libarchive read to its end through `a` without a
// complaint may still lack at its end: a ZIP its end record, which the
// ZIP reader does without when it reads from the start, and a tar a whole
// last block or its end-of-archive blocks. Nothing for other formats and
// under a compression.
std::optional<std::string> cut_at_its_end(struct archive* a, const archive_file& file);

}  // namespace pkunzip

#endif
