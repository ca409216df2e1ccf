// The names a run that may replace the listing holds from before it opens
// the listing until it ends: BASE.tmp beside the file the listing's name
// leads to (the new listing's), and, for a listing reached through a link
// of another base or folder, BASE.tmp beside the link too, as the backup
// there is shared with a listing of that base. So runs over listings of
// one base go one at a time, whatever names lead to them; and where an
// open file cannot be replaced (Windows), a run that waits for another
// holds no listing open meanwhile, nor takes its lock in the moment the
// other has let go of it to replace it.
#ifndef NOTALIS_UPDATE_LISTING_CLAIM_H
#define NOTALIS_UPDATE_LISTING_CLAIM_H

#include <string>

#include "platform/files.h"
#include "update/settings.h"

namespace notalis {

class listing_claim {
 public:
  // Claims the names, the one beside the link first. A fatal condition
  // when another run holds one for longer than the lock wait, when
  // another user's file has one, or when one cannot be made.
  listing_claim(const settings& s, const walked_file& walk);
  // Gives up the name beside the link; the new listing's is its writer's.
  ~listing_claim();
  listing_claim(const listing_claim&) = delete;
  listing_claim& operator=(const listing_claim&) = delete;

  // The new listing's file, claimed, once; and its name: BASE.tmp, or a
  // free name beside it for a listing that is itself called BASE.tmp.
  file_handle take_new_listing() { return std::move(new_listing_); }
  const std::string& new_listing_path() const { return new_listing_path_; }

 private:
  file_handle claim(std::string& path, bool listing_named_so) const;

  const settings& settings_;
  const walked_file& walk_;
  std::string new_listing_path_;
  file_handle new_listing_;
  std::string name_lock_path_;
  file_handle name_lock_;
};

}  // namespace notalis

#endif
