// The listing's backup, BASE.BAK beside the listing's own name (a link
// keeps its place): the listing as the run read it. A run that changes
// the listing makes the old file itself (or a copy, see the replacement)
// the backup once the new listing is in place; one that changes nothing
// makes it a copy, or keeps yesterday's when that already is one.
#ifndef NOTALIS_UPDATE_LISTING_BACKUP_H
#define NOTALIS_UPDATE_LISTING_BACKUP_H

#include <cstdint>
#include <string>

#include "platform/block_stream.h"
#include "platform/files.h"
#include "update/settings.h"

namespace notalis {

// The backup's name beside the listing's, and what the run knows of what
// stands there.
class listing_backup {
 public:
  // A fatal condition ("Can't Make Backup") when a folder has the name,
  // before anything else is done.
  listing_backup(const settings& s, const walked_file& walk);

  const std::string& path() const { return path_; }
  // The listing's own name is BASE.BAK: it is its own backup, and none is
  // made.
  bool is_listing() const { return is_listing_; }
  // The backup as messages name it.
  std::string shown() const;

  // A run that changes nothing keeps yesterday's backup when it already
  // is a copy of the listing `listing`: a regular file of one name, not
  // the listing's, of the listing's size. It is handed to `blocks` to be
  // read alongside the listing, so that the listing is read once.
  void compare_as_read(const file_identity& listing, block_reader& blocks);
  // True when the backup read alongside agreed with every byte the
  // blocks read, and is still that file, as it was, at the backup's name.
  bool already_holds_listing(const block_reader& blocks) const;

  // Makes sure of the backup's place before anything is replaced: what
  // stands at BASE.BAK must be a name the old listing's own name can be
  // renamed onto. Else a fatal condition, the listing as it was, and
  // `old_listing` (the old listing's name for the backup, when it has
  // one yet) removed.
  void make_sure_of_place(const std::string& old_listing) const;

  // For a run that changes nothing: the first `size` bytes of `listing`
  // as a copy at the backup's name. A fatal condition when it cannot be
  // made.
  void copy_of(const file_handle& listing, std::int64_t size) const;

  // The old listing, once the listing is replaced and its backup could
  // not be made, under BASE.OLD (BASE.OLD.N when that is taken), a name
  // no run removes and none overwrites; the name it has then.
  std::string keep_old_listing(const std::string& old_listing) const;

 private:
  const settings& settings_;
  const walked_file& walk_;
  std::string old_base_;  // BASE beside the listing's name, for BASE.OLD
  std::string path_;
  bool is_listing_ = false;
  file_identity compared_;  // a backup read alongside the listing
};

}  // namespace notalis

#endif
