// Where the new listing goes, chosen once for the run: nowhere (a dry
// run), the scratch folder (for --diff, or --output - to standard
// output), beside the --output file and renamed onto it, or in the
// listing's own place, with the backup (listing_in_place.h, and the steps
// it takes: listing_walk.h, listing_claim.h, listing_backup.h,
// late_lines.h). Whatever owns the new listing
// when the run stops without finish() having put it in place removes it,
// and the listing is as it was.
#ifndef NOTALIS_UPDATE_LISTING_DESTINATION_H
#define NOTALIS_UPDATE_LISTING_DESTINATION_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/block_stream.h"
#include "platform/files.h"
#include "update/listing_source.h"
#include "update/run_scratch.h"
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

// Closes the new listing, `path` as messages name it, once everything
// reached the disk: a failed close is a fatal condition that says whether
// the listing `listing` was replaced already.
void close_new_listing(block_writer& writer, const std::string& listing, const std::string& path);

// The files of the run's own and the names it uses beside the listing,
// as they stood when looked at: so that the uploads of a folder are told
// from them without looking at those again for each.
struct run_files {
  std::vector<file_identity> files;  // the listing, its backup, the new listing
  // The backup, the old listing's name, and the new listing by name,
  // whether or not they are there now: the folder each is in, and its
  // file name.
  std::vector<std::pair<file_identity, std::string>> names;

  // True when `info` is one of the files.
  bool holds(const file_info& info) const;
  // True when `name` in the folder `folder` is one of the names, or one of
  // their temporary names (NAME.PID-R), case aside.
  bool names_one(const file_identity& folder, std::string_view name) const;
};

// The listing and its destination, opened in the order a run over them
// needs, and the names the run uses beside the listing.
class listing_files {
 public:
  // A fatal condition when either cannot be opened.
  listing_files(const settings& s, run_scratch& scratch);

  listing_source& source() { return *source_; }
  listing_destination& destination() { return *destination_; }

  // The listing, its backup and the new listing, and the names of the
  // last two, as they stand now.
  run_files own_files() const;

 private:
  walked_file walk_;  // the listing's folders, held for the whole run
  std::unique_ptr<listing_source> source_;
  std::unique_ptr<listing_destination> destination_;
};

}  // namespace notalis

#endif
