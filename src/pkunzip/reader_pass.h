// An archive, or the members libarchive could not give, through the
// outside readers in turn (external.h), by the same rules of choice and
// the same bounds as through libarchive: a reader that lists no matching
// member, or fails to give some, makes way for the next, which is asked
// only for what is still missing, within the run's deadline.
#ifndef PKUNZIP_READER_PASS_H
#define PKUNZIP_READER_PASS_H

#include <cstddef>
#include <string>
#include <vector>

#include "pkunzip/external.h"
#include "pkunzip/extract.h"
#include "pkunzip/member_choice.h"
#include "pkunzip/run_messages.h"

namespace pkunzip {

// Takes what `readers` give of the archive `req` names and places it
// beside what libarchive gave whole (`from_libarchive`, which used
// `bytes_used` of the run's bytes); the members libarchive settled (whole
// or refused by a bound) are not asked for. `why` is said when no reader
// lists the archive (nothing when empty). The report counts every member
// matched and written, by either.
report through_readers(const request& req, const std::vector<outside_reader>& readers, const std::string& why,
                       chosen_members& from_libarchive, std::size_t bytes_used, run_messages& messages);

}  // namespace pkunzip

#endif
