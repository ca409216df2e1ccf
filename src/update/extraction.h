// Pulling archives' descriptions out with the outside extractor pkunzip:
// each run in a scratch folder of its own with its messages kept, so that
// what the update shows and writes comes in listing order whatever order
// the runs end in. A run that takes longer than the extractor time limit
// is stopped and counts as failed. Two ways to run them, chosen by the
// number of jobs: one worker thread per job, each starting its runs and
// waiting for them; or, for one job, no worker at all.
#ifndef NOTALIS_UPDATE_EXTRACTION_H
#define NOTALIS_UPDATE_EXTRACTION_H

#include <memory>

#include "update/extractor.h"
#include "update/run_scratch.h"
#include "update/settings.h"

namespace notalis {

// Up to `jobs` extractor runs at once, in folders below `scratch`, made
// as archives are submitted, as are the workers (one more only while all
// are busy): a listing with no archive present starts nothing, one with
// a single archive one worker. The extractor ends every run still
// going when it goes, with what it started.
std::unique_ptr<extractor> make_extractor(const settings& s, run_scratch& scratch, int jobs);

}  // namespace notalis

#endif
