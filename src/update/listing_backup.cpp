/*
 * Settles the backup's name when constructed, then serves two kinds of run. One that changes
 * nothing calls compare_as_read before the listing is read and already_holds_listing after it, and
 * copy_of makes a fresh copy. One that replaces the listing checks the name with
 * make_sure_of_place, and keep_old_listing finds the old file another name when the backup fails.
 */
#include "update/listing_backup.h"

#include <cerrno>

#include "format/paths.h"
#include "update/failure.h"
#include "update/listing_walk.h"

namespace notalis {

listing_backup::listing_backup(const settings& s, const walked_file& walk) : settings_(s), walk_(walk) {
  old_base_ = walk.name_folder.path_of(listing_base(walk.name));
  path_ = old_base_ + backup_suffix;
  is_listing_ = same_name(path_, walk.name_folder.path_of(walk.name));
  std::optional<file_info> old_backup = lstat_path(path_);
  if (!is_listing_ && old_backup && old_backup->directory)
    fatal("Can't Make Backup " + shown() + "\n", shown(), EISDIR);
}

std::string listing_backup::shown() const { return shown_path(walk_, path_); }

void listing_backup::compare_as_read(const file_identity& listing, block_reader& blocks) {
  if (is_listing_) return;
  std::optional<file_info> named = lstat_path(path_);
  if (!named || !named->regular || named->links != 1 || named->identity.size != listing.size ||
      named->identity.same_file(listing))
    return;
  file_handle backup = open_regular_file(path_, false);
  // The name may have come to stand for another file between the look and the open, so the open
  // file is checked against what was looked at.
  std::optional<file_info> opened = backup ? backup.info() : std::nullopt;
  if (!opened || !opened->identity.same_file(named->identity)) return;
  compared_ = opened->identity;
  blocks.compare_alongside(std::move(backup));
}

bool listing_backup::already_holds_listing(const block_reader& blocks) const {
  if (!blocks.other_agrees()) return false;
  std::optional<file_info> named = lstat_path(path_);
  std::optional<file_info> held = blocks.other().info();
  // Both the name and the open handle must still match the identity noted at the start. The size
  // test rules out a backup that agrees with all the bytes read but is longer or shorter than
  // them.
  return named && held && named->regular && named->links == 1 && named->identity == compared_ &&
         held->identity == compared_ && compared_.size == blocks.bytes_read();
}

void listing_backup::make_sure_of_place(const std::string& old_listing) const {
  name_in_the_way way = look_before_replacing(path_);
  if (way.what == name_in_the_way::free || way.what == name_in_the_way::replaceable) return;
  // The reason is already kept in way.error, so this removal cannot change what the message
  // reports.
  if (!old_listing.empty()) remove_file(old_listing);
  if (way.what == name_in_the_way::another_owners)
    fatal("Can't Replace " + settings_.listing_name + ": " + shown() + " Belongs to " + user_name(way.owner) + "\n");
  fatal("Can't Make Backup " + shown() + "\n", shown(), way.error);
}

void listing_backup::copy_of(const file_handle& listing, std::int64_t size) const {
  make_sure_of_place({});
  // The copy is made under a name of its own first, so an earlier backup stays in place until the
  // new one can replace it.
  std::string copy = name_open_file(listing, size, path_, false, false, true);
  if (copy.empty() || !replace_file(copy, path_, false)) {
    // Taken before remove_file, which may set errno itself.
    const last_error failed;
    if (!copy.empty()) remove_file(copy);
    failed.fatal("Can't Make Backup " + shown() + "\n", shown());
  }
}

std::string listing_backup::keep_old_listing(const std::string& old_listing) const {
  for (int n = 0; n < 100; ++n) {
    // Tries BASE.OLD, then BASE.OLD.1 up to BASE.OLD.99. Only a name already taken moves on to the
    // next; on another error, or when all are taken, the file keeps the name it came with.
    std::string kept = old_base_ + old_listing_suffix + (n == 0 ? std::string() : "." + std::to_string(n));
    if (rename_without_replacing(old_listing, kept)) return kept;
    if (errno != EEXIST) break;
  }
  return old_listing;
}

}  // namespace notalis
