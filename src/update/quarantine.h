// --quarantine: a new upload found wanting is moved out of the upload
// folder into the quarantine folder, with a note beside it that says
// what it was, why and when. A move never loses the upload (see
// platform/moves.h); a run killed while moving across file systems
// leaves two whole copies, and the next run that finds the upload wanting
// again sees the copy already held and finishes the move. Nothing is ever
// deleted but an upload's name once its bytes are held whole.
#ifndef NOTALIS_UPDATE_QUARANTINE_H
#define NOTALIS_UPDATE_QUARANTINE_H

#include <string>

#include "platform/files.h"

namespace notalis {

class quarantine {
 public:
  // The quarantine folder, as this host opens it.
  explicit quarantine(std::string folder) : folder_(std::move(folder)) {}

  // Moves the upload `name` of `upload_folder`, when it is still the file
  // `seen` describes, into the quarantine folder (under its own name, or
  // NAME.1, NAME.2 ... when that is taken by another file), its note
  // NAME.why beside it; `reason` is why. Gives the report line, which
  // says where it went or why it stayed.
  std::string hold(const std::string& upload_folder, const std::string& name, const file_info& seen,
                   const std::string& reason) const;

 private:
  std::string folder_;
};

// The note beside a held upload: its name, the folder it came from, when
// and why, one a line.
std::string quarantine_note(const std::string& name, const std::string& upload_folder, std::int64_t now_seconds,
                            const std::string& reason);

}  // namespace notalis

#endif
