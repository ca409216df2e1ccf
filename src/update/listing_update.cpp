#include "update/listing_update.h"

#include <cerrno>

#include "format/dos_text.h"
#include "format/paths.h"
#include "platform/console.h"
#include "platform/process.h"
#include "update/failure.h"

namespace notalis {

namespace {

// How long a run waits for another run over the same listing to end.
constexpr int listing_lock_wait_seconds = 5;

}  // namespace

listing_update::listing_update(const settings& s) : settings_(s) {
  scratch_ = scratch_folder::make();
  if (!scratch_) {
    int error = errno;
    fatal("Can't Make Scratch Folder\n", "$TMPDIR", error);
  }
  listing_file_ = s.listing_path;
  const run_request& request = s.request;
  if (s.preview()) {
    open_listing();
    std::optional<file_info> info = listing_info();
    if (request.dry_run) return;
    // The listing and its backup stay as they are; the output is written
    // beside itself and renamed into place like a new listing.
    std::string output = native_path(request.output);
    std::optional<file_info> there = stat_path(output);
    if (there && there->identity.same_file(info->identity))
      fatal("Can't Write " + request.output + ": It Is the Listing\n");
    file_handle file = create_unique_file(output + ".", new_listing_name_);
    if (!file) {
      int error = errno;
      fatal("Can't Open " + request.output + "\n", request.output, error);
    }
    take_mode_of(file, *info);
    new_listing_ = std::make_unique<block_writer>(std::move(file), new_listing_name_);
    return;
  }
  // What stops the run at the listing is said before anything else.
  std::optional<file_info> named = stat_path(s.listing_path);
  if (!named || !named->regular) {
    if (!open_regular_file(s.listing_path, true)) {
      int error = errno;
      fatal("Can't Open " + s.listing_name + "\n", s.listing_name, error);
    }
  }
  // A listing reached through a symbolic link keeps its link: the new
  // listing goes beside the link's target and is renamed onto it. The
  // backup stays beside the link.
  std::string base = listing_base(s.listing_path);
  backup_name_ = base + ".BAK";
  backup_is_listing_ = same_name(backup_name_, s.listing_path);
  std::optional<file_info> old_backup = lstat_path(backup_name_);
  if (!backup_is_listing_ && old_backup && old_backup->directory)
    fatal("Can't Make Backup " + backup_name_ + "\n", backup_name_, EISDIR);
  std::optional<file_info> name = lstat_path(s.listing_path);
  if (name && name->symlink) {
    listing_file_ = resolved_path(s.listing_path);
    base = listing_base(listing_file_);
  }
  // Every run that may replace the listing holds the new listing's name
  // from before it opens the listing until it is done: where an open
  // file cannot be replaced (Windows), a run that waits for another must
  // not hold the listing open meanwhile, nor take its lock in the moment
  // the other has let go of it to replace it.
  new_listing_ = std::make_unique<block_writer>(claim_new_listing(base), new_listing_name_);
  open_listing();
  take_mode_of(new_listing_->file(), *listing_info());
  new_listing_->write_only_differences_from(listing_->blocks());
}

std::optional<file_info> listing_update::listing_info() const {
  std::optional<file_info> info = listing_->blocks().file().info();
  if (!info) {
    int error = errno;
    fatal("Can't Open " + settings_.listing_name + "\n", settings_.listing_name, error);
  }
  return info;
}

void listing_update::open_listing() {
  const std::string& name = settings_.listing_name;
  bool preview = settings_.preview();
  const int step_ms = 100;
  for (int attempt = 0, waited_ms = 0;; ++attempt) {
    std::unique_ptr<block_reader> blocks = block_reader::open(settings_.listing_path, !preview);
    if (!blocks) {
      int error = errno;
      fatal("Can't Open " + name + "\n", name, error);
    }
    listing_ = std::make_unique<listing_line_reader>(std::move(blocks));
    if (preview) return;
    // Two runs over one listing would each replace it with their own copy.
    if (!listing_->blocks().lock()) {
      listing_.reset();
      check_stop();
      if (waited_ms >= listing_lock_wait_seconds * 1000) fatal("Listing " + name + " Is in Use by Another Run\n");
      pause_milliseconds(step_ms);
      waited_ms += step_ms;
      --attempt;
      continue;
    }
    // A run that waited for another holds the file that run replaced:
    // the listing is now the file the path names.
    std::optional<file_info> named = stat_path(settings_.listing_path);
    std::optional<file_info> held = listing_->blocks().file().info();
    if (named && held && named->identity.same_file(held->identity)) {
      listing_identity_ = held->identity;
      return;
    }
    if (attempt == 10) fatal("Listing " + name + " Is in Use by Another Run\n");
  }
}

// Claims the new listing, base.tmp, as a file of the run's own. A run
// over another listing of the same base wants that name too: held apart
// like two runs over one listing.
file_handle listing_update::claim_new_listing(const std::string& base) {
  new_listing_name_ = base + ".tmp";
  file_handle file;
  if (same_name(new_listing_name_, listing_file_)) {
    // The listing is called base.tmp: the new listing takes a free name.
    file = create_unique_file(new_listing_name_ + ".", new_listing_name_);
  } else {
    switch (claim_new_file(new_listing_name_, listing_lock_wait_seconds, file)) {
      case claim_outcome::claimed:
        break;
      case claim_outcome::in_use:
        fatal("Listing " + settings_.listing_name + " Is in Use by Another Run\n");
      case claim_outcome::failed:
        check_stop();
        break;
    }
  }
  if (!file) {
    int error = errno;
    fatal("Can't Open " + new_listing_name_ + "\n", new_listing_name_, error);
  }
  return file;
}

bool listing_update::read_line(std::string_view& raw) {
  check_stop();
  if (listing_->read_line(raw)) {
    ++totals.lines;
    return true;
  }
  if (listing_->blocks().error() != 0)
    fatal("Can't Read " + settings_.listing_name + "\n", settings_.listing_name, listing_->blocks().error());
  return false;
}

void listing_update::write_failed() {
  int error = errno;
  fatal("Can't Write " + new_listing_name_ + "\n", new_listing_name_, error);
}

void listing_update::write_new_line(std::string_view line) {
  last_line_ended_ = line.ends_with('\n');
  if (!write_dos_line(*new_listing_, line)) write_failed();
}

void listing_update::write_held_end_mark() {
  if (held_end_mark_.empty()) return;
  write_new_line(held_end_mark_);
  held_end_mark_.clear();
}

// Writes out an end mark held back before, and holds back `line` when
// it is one, in case added lines follow.
bool listing_update::held_back(std::string_view line) {
  write_held_end_mark();
  if (!settings_.request.add_new || line != "\x1a") return false;
  held_end_mark_.assign(line);
  return true;
}

void listing_update::write_line(std::string_view line) {
  if (settings_.request.dry_run || held_back(line)) return;
  write_new_line(line);
}

void listing_update::write_listing_line(std::string_view raw) {
  if (settings_.request.dry_run || held_back(raw)) return;
  last_line_ended_ = raw.ends_with('\n');
  if (!notalis::write_listing_line(*new_listing_, raw)) write_failed();
}

void listing_update::write_added_line(std::string_view line) {
  if (settings_.request.dry_run) return;
  // Nothing may be joined to a last listing line without a line end.
  if (!last_line_ended_) write_new_line("\n");
  write_new_line(line);
}

bool listing_update::is_listing_file(const file_info& info) const {
  std::optional<file_info> listing = listing_->blocks().file().info();
  std::optional<file_info> backup = backup_name_.empty() ? std::nullopt : stat_path(backup_name_);
  std::optional<file_info> new_listing = new_listing_ ? new_listing_->file().info() : std::nullopt;
  for (const auto& own : {listing, backup, new_listing})
    if (own && own->identity.same_file(info.identity)) return true;
  return false;
}

void listing_update::finish() {
  const run_request& request = settings_.request;
  if (request.dry_run) return;
  write_held_end_mark();
  if (!request.output.empty()) {
    if (!new_listing_->finish(true)) {
      int error = errno;
      fatal("Can't Write " + new_listing_name_ + "\n", new_listing_name_, error);
    }
    if (!new_listing_->rename_onto(native_path(request.output))) {
      int error = errno;
      fatal("Can't Replace " + request.output + "\n", request.output, error);
    }
  } else {
    put_in_place();
  }
  if (!new_listing_->close()) {
    int error = errno;
    fatal("Can't Write " + settings_.listing_name + "\n", settings_.listing_name, error);
  }
}

// Bytes a board appended to the listing after the run read it reached
// the old file; they go on the end of the new one. A writer that opened
// the old file just before the replacement may still be writing, so the
// old file is looked at twice.
void listing_update::carry_appends() {
  bool after_cr = listing_->blocks().last_byte() == '\r';
  for (int look = 0; look < 2; ++look) {
    if (look > 0) pause_milliseconds(2);
    std::string appended;
    if (!listing_->blocks().read_rest(appended)) {
      int error = errno;
      console_err("notalis: " + settings_.listing_name + ": lines added during the run may be only in " +
                  backup_name_ + ": " + error_text(error) + "\n");
      return;
    }
    if (appended.empty()) continue;
    // The board may append to the new listing already.
    if (!new_listing_->append_at_end(as_dos_text(appended, &after_cr))) {
      int error = errno;
      fatal("Can't Write " + settings_.listing_name + "\n", settings_.listing_name, error);
    }
  }
}

// Puts the finished new listing in place of the listing and makes the
// backup, the listing as the run read it. Until the new listing is in
// place, the backup waits under a name of its own, so that no run that
// stops leaves base.BAK a second name of the live listing.
void listing_update::put_in_place() {
  std::int64_t size = listing_->blocks().bytes_read();
  // A new listing that would be the listing's bytes is never written out:
  // it goes unused.
  bool changed = !new_listing_->same_as_original(size);
  if (changed && !new_listing_->finish(true)) write_failed();
  if (!changed) {
    // The listing keeps its file and its time; the backup is a copy, as
    // it must not share storage with the live listing. Nothing here needs
    // to reach the disk at once: the listing itself is as it was. A backup
    // from a night that changed nothing either already is that copy.
    if (backup_is_listing_ || is_separate_copy(backup_name_, listing_->blocks().file(), size)) return;
    std::string copy = name_open_file(listing_->blocks().file(), size, backup_name_, false, false);
    if (copy.empty() || !replace_file(copy, backup_name_, false)) {
      int error = errno;
      if (!copy.empty()) remove_file(copy);
      fatal("Can't Make Backup " + backup_name_ + "\n", backup_name_, error);
    }
    return;
  }
  // The board may have changed the listing meanwhile, or put another
  // file in its place; replacing it now would lose that.
  std::optional<file_info> now = stat_path(listing_file_);
  if (!now || !(now->identity == listing_identity_)) {
    new_listing_->keep();
    fatal("Listing " + settings_.listing_name + " Changed During the Run; New Listing Left in " + new_listing_name_ +
          "\n");
  }
  std::string old_listing;
  if (!backup_is_listing_) {
    old_listing = name_open_file(listing_->blocks().file(), size, backup_name_, true, true);
    if (old_listing.empty()) {
      int error = errno;
      fatal("Can't Make Backup " + backup_name_ + "\n", backup_name_, error);
    }
  }
  // Where an open file's name cannot be replaced, the old file is closed
  // for the replacement and read on through the backup's name (for the
  // appends); a backup that is a copy has none of them.
  bool let_go = open_files_block_replacement();
  if (let_go) listing_->blocks().let_go();
  if (!new_listing_->rename_onto(listing_file_)) {
    int error = errno;
    if (!old_listing.empty()) remove_file(old_listing);
    new_listing_->keep();
    fatal("Can't Replace " + settings_.listing_name + "\n", settings_.listing_name, error);
  }
  if (let_go && !old_listing.empty()) listing_->blocks().reopen_as(old_listing);
  carry_appends();
  if (!old_listing.empty() && !replace_file(old_listing, backup_name_)) {
    int error = errno;
    fatal("Can't Make Backup " + backup_name_ + "\n" + error_text(error) + "; the old listing is in " + old_listing +
          "\n");
  }
}

}  // namespace notalis
