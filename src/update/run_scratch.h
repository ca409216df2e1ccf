// The run's scratch folder, made when something first needs it: a run
// that extracts nothing, checks nothing and keeps no listing apart makes
// none, and so looks for no folders of earlier runs either (those are
// removed by the next run that makes one). Asked for on the run's own
// thread only, never by the extractor's workers.
#ifndef NOTALIS_UPDATE_RUN_SCRATCH_H
#define NOTALIS_UPDATE_RUN_SCRATCH_H

#include <optional>
#include <string>

#include "platform/files.h"

namespace notalis {

class run_scratch {
 public:
  // The folder's path, the folder made at the first call; a fatal
  // condition when it cannot be made.
  const std::string& path();

 private:
  std::optional<scratch_folder> folder_;
};

}  // namespace notalis

#endif
