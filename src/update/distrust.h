// Whether an archive the extractor read is trusted: one that is damaged,
// fails the whole-archive test (--test) or fails the scanner (--scan) is
// not.
#ifndef NOTALIS_UPDATE_DISTRUST_H
#define NOTALIS_UPDATE_DISTRUST_H

#include <optional>
#include <string>

#include "update/checks.h"
#include "update/extractor.h"

namespace notalis {

// Why an archive is not trusted, in words, and whether it was found
// wanting (and a new upload is held apart with --quarantine) or only
// could not be checked.
struct distrusted {
  std::string why;
  bool wanting = true;
};

// Why an archive that the extractor read, and that carries a description
// or none, is still not trusted: damaged ("damaged archive (REASON)"),
// failing the whole-archive test, or failing the scanner (which sees every
// new upload, and a `listed` archive only with --test). Nothing when it
// passed all that the run asks; `checks` is none without --test and
// --scan.
std::optional<distrusted> distrust(upload_checks* checks, const extraction& found, const std::string& archive,
                                   bool listed);

}  // namespace notalis

#endif
