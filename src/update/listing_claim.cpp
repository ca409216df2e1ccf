#include "update/listing_claim.h"

#include "format/paths.h"
#include "text/ascii.h"
#include "update/failure.h"
#include "update/listing_walk.h"

namespace notalis {

listing_claim::listing_claim(const settings& s, const walked_file& walk) : settings_(s), walk_(walk) {
  // A link and the file it leads to share the lock of the file's base in
  // its folder, and the link's base beside the link is held too.
  const std::string base = listing_base(walk.name);
  const std::string listing_file = walk.file_folder.path_of(walk.file_name);
  new_listing_path_ = walk.file_folder.path_of(listing_base(walk.file_name) + new_listing_suffix);
  std::string name_lock = walk.name_folder.path_of(base + new_listing_suffix);
  std::optional<file_info> name_folder = walk.name_folder.info(), file_folder = walk.file_folder.info();
  bool same_folder = name_folder && file_folder && name_folder->identity.same_file(file_folder->identity);
  if (!same_folder || compare_ignoring_case(listing_base(walk.file_name), base) != 0) {
    bool named_so = same_name(name_lock, walk.name_folder.path_of(walk.name));
    name_lock_ = claim(name_lock, named_so);
    name_lock_path_ = name_lock;
  }
  new_listing_ = claim(new_listing_path_, same_name(new_listing_path_, listing_file));
}

listing_claim::~listing_claim() {
  if (name_lock_) remove_own_name(name_lock_path_, name_lock_);
}

// Claims `path` as a file of the run's own. A run over another listing of
// the same base wants that name too: held apart like two runs over one
// listing. `path` is set to the name the file has.
file_handle listing_claim::claim(std::string& path, bool listing_named_so) const {
  file_handle file;
  std::string name = path;
  if (listing_named_so) {
    // The listing is called base.tmp: the new listing takes a free name.
    file = create_unique_file(path + ".", name);
    if (file) path = name;
  } else {
    switch (claim_new_file(path, settings_.lock_wait_ms, file)) {
      case claim_outcome::claimed:
        break;
      case claim_outcome::in_use:
        fatal("Listing " + settings_.listing_name + " Is in Use by Another Run\n");
      case claim_outcome::another_owners: {
        std::optional<file_info> there = lstat_path(path);
        fatal("Can't Replace " + settings_.listing_name + ": " + shown_path(walk_, path) + " Belongs to " +
              user_name(there ? there->owner : 0) + "\n");
      }
      case claim_outcome::failed:
        check_stop();
        break;
    }
  }
  if (!file) last_error().fatal("Can't Open " + shown_path(walk_, name) + "\n", shown_path(walk_, name));
  return file;
}

}  // namespace notalis
