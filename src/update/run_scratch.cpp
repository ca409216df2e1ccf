/*
 * Makes the scratch folder on first use and hands out the same one from then on.
 */
#include "update/run_scratch.h"

#include "update/failure.h"

namespace notalis {

const std::string& run_scratch::path() {
  if (!folder_) {
    folder_ = scratch_folder::make();
    if (!folder_) last_error().fatal("Can't Make Scratch Folder\n", scratch_folder::parent_for_run());
  }
  return folder_->path();
}

}  // namespace notalis
