#include "update/listing_in_place.h"

#include <cerrno>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "update/failure.h"
#include "update/late_lines.h"
#include "update/listing_walk.h"

namespace notalis {

in_place::in_place(const settings& s, const walked_file& walk)
    : settings_(s),
      walk_(walk),
      listing_file_(walk.file_folder.path_of(walk.file_name)),
      backup_(s, walk),
      claim_(s, walk) {
  writer_ = std::make_unique<block_writer>(claim_.take_new_listing(), claim_.new_listing_path());
}

std::string in_place::shown(const std::string& path) const { return shown_path(walk_, path); }

file_handle in_place::open_listing() const { return walk_to_listing_again(settings_, walk_); }

void in_place::attach(listing_source& source) {
  source_ = &source;
  // Runs over listings of this base go one at a time from here to their
  // end (the new listing's name stays claimed until then): what a run
  // that ended early left under the temporary names is no other live
  // run's. What cannot be proved a run's is left, and said.
  for (const std::string& beside : {backup_.path(), claim_.new_listing_path()})
    for (const std::string& left : remove_names_left_beside(beside, source.identity()))
      console_err("notalis: left " + shown(left) + ": not this program's\n");
  attributes_missed_ = take_attributes_of(writer_->file(), source.blocks().file());
  writer_->write_only_differences_from(source.blocks());
  backup_.compare_as_read(source.identity(), source.blocks());
}

void in_place::write_failed() const {
  last_error().fatal("Can't Write " + shown(claim_.new_listing_path()) + "\n", shown(claim_.new_listing_path()));
}

// Until the new listing is in place, the backup waits under a name of its
// own, so that no run that stops leaves BASE.BAK a second name of the
// live listing.
void in_place::finish() {
  std::int64_t size = source_->blocks().bytes_read();
  // A new listing that would be the listing's bytes is never written out:
  // it goes unused.
  bool changed = !writer_->same_as_original(size);
  if (changed && !writer_->finish(true)) write_failed();
  if (!changed) {
    // The listing keeps its file and its time; the backup is a copy, as
    // it must not share storage with the live listing. Nothing here needs
    // to reach the disk at once: the listing itself is as it was. A backup
    // from a night that changed nothing either already is that copy.
    if (!backup_.is_listing() && !backup_.already_holds_listing(source_->blocks()))
      backup_.copy_of(source_->blocks().file(), size);
  } else {
    replace_listing();
  }
  close_new_listing(*writer_, settings_.listing_name, shown(writer_->path()));
}

[[noreturn]] void in_place::cannot_replace(int error) {
  const std::string& name = settings_.listing_name;
  if (writer_->still_named()) {
    writer_->keep();
    fatal("Can't Replace " + name + "\n", name, error);
  }
  // Another file has the new listing's name: the new listing gets one of
  // its own, and nothing at that name is touched.
  std::string taken = shown(claim_.new_listing_path());
  std::string kept = writer_->keep_under_new_name();
  if (kept.empty()) {
    int lost = errno;
    fatal("Can't Replace " + name + "\n" + taken +
          ": another file took its name; the new listing is lost: " + error_text(lost) + "\n");
  }
  fatal("Can't Replace " + name + "; New Listing Left in " + shown(kept) + "\n" + taken +
        ": another file took its name\n");
}

void in_place::replace_listing() {
  const std::string& name = settings_.listing_name;
  block_reader& blocks = source_->blocks();
  // The board may have changed what the run read, or put another file in
  // the listing's place; replacing it now would lose that. Bytes it only
  // appended are no change: they are carried over.
  std::optional<file_info> now = lstat_path(listing_file_);
  if (!now || !now->identity.same_file(source_->identity()) || !blocks.unchanged_since(source_->identity())) {
    writer_->keep();
    fatal("Listing " + name + " Changed During the Run; New Listing Left in " + shown(claim_.new_listing_path()) +
          "\n");
  }
  std::int64_t size = blocks.bytes_read();
  // The backup is the old file itself, but for a listing with other names
  // (hard links): those keep the old text, as with sed -i, and share no
  // storage with the backup. Such a copy carries the run's mark: the old
  // text stays in the other names whatever becomes of it. Another user's
  // listing in a sticky folder gets a copy of the operator's own too, as
  // no name of that user's file could be renamed there.
  std::string old_listing;
  bool backup_is_copy = false;
  file_identity backup_copy_identity;  // a backup made as a copy
  if (!backup_.is_listing()) {
    const bool linked = now->links == 1 && !sticky_keeps(walk_.name_folder.path_of(""), now->owner);
    old_listing = name_open_file(blocks.file(), size, backup_.path(), linked, true, now->links != 1);
    if (old_listing.empty()) last_error().fatal("Can't Make Backup " + backup_.shown() + "\n", backup_.shown());
    std::optional<file_info> made = lstat_path(old_listing);
    backup_is_copy = !made || !made->identity.same_file(source_->identity());
    if (made) backup_copy_identity = made->identity;
    backup_.make_sure_of_place(old_listing);
  }
  // A stop signal up to this moment keeps the listing as it was.
  if (pending_stop_signal() != 0) {
    if (!old_listing.empty()) remove_file(old_listing);
    check_stop();
  }
  // Where an open file's name cannot be replaced, the old file is closed
  // for the replacement and read on through the backup's name (for the
  // late lines); a backup that is a copy has none of them.
  bool let_go = open_files_block_replacement();
  if (let_go) blocks.let_go();
  if (!writer_->still_named() || !writer_->place_at(listing_file_)) {
    int error = errno;
    if (!old_listing.empty()) remove_file(old_listing);
    cannot_replace(error);
  }
  // Replaced: from here on the run goes to its end, and a message says
  // what became of the listing.
  if (!attributes_missed_.what.empty())
    console_err("notalis: " + name + ": the new listing can't keep " + attributes_missed_.what +
                " of the old: " + error_text(attributes_missed_.error) + "\n");
  if (let_go) {
    if (!old_listing.empty() && !backup_is_copy) blocks.reopen_as(old_listing);
  } else {
    // No handle of the run's own may count as a writer of the old file.
    (void)blocks.read_only_from_here();
  }
  bool backup_made = old_listing.empty() || replace_file(old_listing, backup_.path());
  int backup_error = errno;
  // What stood in the backup's way came after it was looked at: the old
  // listing goes where no run removes it.
  std::string old_now = backup_made ? backup_.path() : backup_.keep_old_listing(old_listing);
  std::string late = carry_late_lines({name, blocks, *writer_, backup_is_copy ? std::string() : old_now,
                                       backup_is_copy && backup_made ? backup_.path() : std::string(),
                                       backup_copy_identity, backup_.shown(), settings_.late_watch_ms});
  if (!backup_made)
    fatal("Listing " + name + " Replaced; Can't Make Backup " + backup_.shown() + "; the Old Listing Is in " +
          shown(old_now) + "\n" + backup_.shown() + ": " + error_text(backup_error) + "\n" + late);
  if (!late.empty()) fatal(late);
}

}  // namespace notalis
