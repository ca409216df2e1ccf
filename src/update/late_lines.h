// Late lines: lines a writer puts into the old listing through a handle
// it opened before the replacement. They go on the end of the new
// listing, after whatever the board has appended there since, and on the
// end of a backup that is a copy: until no such writer has the old file
// open, or for a moment where the system cannot tell.
#ifndef NOTALIS_UPDATE_LATE_LINES_H
#define NOTALIS_UPDATE_LATE_LINES_H

#include <string>

#include "platform/block_stream.h"
#include "platform/files.h"

namespace notalis {

struct late_lines {
  std::string listing_name;  // as messages name the listing
  // The old file, read up to where the run stopped; closed when it was
  // let go of for the replacement with no name to read it by.
  block_reader& old_listing;
  block_writer& new_listing;  // in the listing's place
  // A name of the old file, to tell its writers by; empty: none.
  std::string old_name;
  // A backup that is a copy (it was that file, as the run made it), which
  // gets the lines too; empty: none.
  std::string backup_copy;
  file_identity backup_copy_identity;
  std::string shown_backup;  // the backup as messages name it
  // How long the watch goes on at most where the system cannot tell
  // whether a writer still has the old file open (settings::late_watch_ms).
  int watch_ms;
};

// Carries the late lines over, as DOS text. Empty, or the message of a
// failure, which says where the lines are.
std::string carry_late_lines(const late_lines& late);

}  // namespace notalis

#endif
