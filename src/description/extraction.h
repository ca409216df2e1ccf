// Pulling an archive's description out with the outside extractor
// pkunzip, run in the run's scratch folder. A run that takes longer than
// the extractor time limit is stopped and counts as failed, so that one
// bad archive cannot hang a nightly run.
#ifndef NOTALIS_DESCRIPTION_EXTRACTION_H
#define NOTALIS_DESCRIPTION_EXTRACTION_H

#include <string>

#include "run/run_state.h"

namespace notalis {

// Runs the extractor on the archive and sets result: 0 when it ended
// well, its other status, or -1 when it could not be started. Writes the
// status lines, and the report for a failed start on standard error.
void check_diz(run_state& st, const std::string& archive);

// Chooses the description file the extractor left: "file_id.diz", else
// "desc.sdi", either spelling. Sets file_type; false when neither is
// there or the one chosen describes nothing.
bool choose_description(run_state& st);

}  // namespace notalis

#endif
