// Where the new listing goes, chosen once for the run: nowhere (a dry
// run), the scratch folder (for --diff, or --output - to standard
// output), beside the --output file and renamed onto it, or in the
// listing's own place, with the backup. Whatever owns the new listing
// when the run stops without finish() having put it in place removes it,
// and the listing is as it was.
#ifndef NOTALIS_UPDATE_LISTING_DESTINATION_H
#define NOTALIS_UPDATE_LISTING_DESTINATION_H

#include <memory>
#include <string>
#include <vector>

#include "platform/block_stream.h"
#include "platform/files.h"
#include "update/listing_source.h"
#include "update/settings.h"

namespace notalis {

class listing_destination {
 public:
  virtual ~listing_destination() = default;

  // The new listing's writer; null when nothing is written.
  virtual block_writer* writer() = 0;

  // Puts the finished new listing where it goes. A fatal condition when
  // it cannot, with a message that says what became of the listing.
  virtual void finish() = 0;
};

// The listing and its destination, opened in the order a run over them
// needs, and the names the run uses beside the listing.
class listing_files {
 public:
  // A fatal condition when either cannot be opened.
  listing_files(const settings& s, const scratch_folder& scratch);

  listing_source& source() { return *source_; }
  listing_destination& destination() { return *destination_; }

  // True when `info` is the listing, its backup or the new listing.
  bool is_listing_file(const file_info& info) const;

  // True when `path` is a name the run uses beside the listing, whether
  // or not it is there now: the backup, the new listing, and the
  // temporary names of both (NAME.PID-N), case aside.
  bool is_run_name(const std::string& path) const;

 private:
  std::vector<std::string> run_names_;  // base.BAK and base.tmp, in every kind of run
  std::unique_ptr<listing_source> source_;
  std::unique_ptr<listing_destination> destination_;
};

}  // namespace notalis

#endif
