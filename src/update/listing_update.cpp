#include "update/listing_update.h"

#include <cerrno>

#include "format/ascii.h"
#include "format/dos_text.h"
#include "format/line_diff.h"
#include "format/report.h"
#include "format/paths.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "update/failure.h"

namespace notalis {

namespace {

// How long a run waits for another run over the same listing to end.
constexpr int listing_lock_wait_seconds = 5;

// How long after the replacement lines that reach the old file are still
// carried onto the new listing, at most: a writer that opened the listing
// before the replacement may write through that handle a moment later.
// The watch ends as soon as no such writer has the old file open, where
// the system can tell.
constexpr int late_writer_milliseconds = 2000;

}  // namespace

listing_update::listing_update(const settings& s) : settings_(s) {
  scratch_ = scratch_folder::make();
  if (!scratch_) {
    int error = errno;
    fatal("Can't Make Scratch Folder\n", "$TMPDIR", error);
  }
  listing_file_ = s.listing_path;
  const run_request& request = s.request;
  std::string resolved = resolved_path(s.listing_path);
  run_names_ = {listing_base(s.listing_path) + ".BAK", listing_base(resolved.empty() ? s.listing_path : resolved) + ".tmp"};
  if (s.preview()) {
    open_listing();
    std::optional<file_info> info = listing_info();
    if (request.dry_run) return;
    // The listing and its backup stay as they are; the output is written
    // beside itself and renamed into place like a new listing, or, for
    // standard output ("-"), kept in the scratch folder until it is sent.
    if (s.new_listing_in_scratch()) {
      file_handle file = create_unique_file(join_path(scratch_->path(), "listing."), new_listing_name_);
      if (!file) {
        int error = errno;
        fatal("Can't Write " + new_listing_name_ + "\n", new_listing_name_, error);
      }
      new_listing_ = std::make_unique<block_writer>(std::move(file), new_listing_name_);
      return;
    }
    std::string output = native_path(request.output);
    std::optional<file_info> there = stat_path(output);
    if (there && there->identity.same_file(info->identity))
      fatal("Can't Write " + request.output + ": It Is the Listing\n");
    file_handle file = create_unique_file(output + ".", new_listing_name_);
    if (!file) {
      int error = errno;
      fatal("Can't Open " + request.output + "\n", request.output, error);
    }
    take_listing_attributes(file);
    new_listing_ = std::make_unique<block_writer>(std::move(file), new_listing_name_);
    return;
  }
  // What stops the run at the listing is said before anything else.
  std::optional<file_info> named = stat_path(s.listing_path);
  if (!named || !named->regular) {
    if (!open_regular_file(s.listing_path, true)) {
      int error = errno;
      fatal("Can't Open " + s.listing_name + "\n", s.listing_path, error);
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
    refuse_links_of_another_owner(s.listing_path, s.listing_name);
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
  // Runs over listings of this base go one at a time from here to their
  // end (the new listing's name stays claimed until then): what a run
  // that ended early left under the temporary names is no other live
  // run's.
  remove_names_left_beside(backup_name_);
  remove_names_left_beside(new_listing_name_);
  take_listing_attributes(new_listing_->file());
  new_listing_->write_only_differences_from(listing_->blocks());
}

// A board user who may write the listing's folder may put a symbolic link
// at the listing's name; a run as root would then write wherever it
// points. It is followed only when every link of the chain has the
// owner of the file it ends at, or when the operator says so.
void listing_update::refuse_links_of_another_owner(const std::string& path, const std::string& name) const {
  if (settings_.request.follow_any_link) return;
  std::string link = link_of_another_owner(path);
  if (!link.empty())
    fatal("Won't Write Through " + name + ": It Is a Link of Another Owner's\n" + link +
          "\n(--follow-any-link writes through it)\n");
}

void listing_update::take_listing_attributes(const file_handle& file) {
  attributes_missed_ = take_attributes_of(file, listing_->blocks().file());
}

std::optional<file_info> listing_update::listing_info() const {
  std::optional<file_info> info = listing_->blocks().file().info();
  if (!info) {
    int error = errno;
    fatal("Can't Open " + settings_.listing_name + "\n", settings_.listing_path, error);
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
      fatal("Can't Open " + name + "\n", settings_.listing_path, error);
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
    // DOS's end-of-text mark on a line of its own is no listing line.
    if (!is_end_of_text_line(raw)) ++totals.lines;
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

namespace {

// The first `size` bytes of an open file; false (errno set) when they
// cannot all be read.
bool read_whole(const file_handle& file, std::int64_t size, std::string& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  for (std::int64_t at = 0; at < size;) {
    long long n = read_at(file, at, bytes.data() + at, static_cast<std::size_t>(size - at));
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
  }
  return true;
}

}  // namespace

// The listing as the run read it against the new listing, as diff -u
// shows them: the new listing under the name a real run would give it.
void listing_update::show_diff() {
  std::string old_bytes, new_bytes;
  if (!read_whole(listing_->blocks().file(), listing_->blocks().bytes_read(), old_bytes)) {
    int error = errno;
    fatal("Can't Read " + settings_.listing_name + "\n", settings_.listing_path, error);
  }
  std::optional<file_info> made = new_listing_->file().info();
  if (!made || !read_whole(new_listing_->file(), made->identity.size, new_bytes)) write_failed();
  std::vector<diff_hunk> hunks = line_diff(lines_of(old_bytes), lines_of(new_bytes));
  const bool raw = settings_.request.diff_raw, utf8 = settings_.request.utf8_console;
  auto show = [&](std::string_view text) {
    if (raw) return std::string(text);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return shown_text(text, utf8);
  };
  console_out(unified_diff(hunks, settings_.listing_name, listing_base(settings_.listing_name) + ".tmp", show));
}

void listing_update::write_held_tail() {
  if (held_tail_.empty()) return;
  if (!new_listing_->write(held_tail_)) write_failed();
  last_line_ended_ = held_tail_.ends_with('\n');
  held_tail_.clear();
}

// In a run that may add entries, the listing's end-of-text mark and what
// follows it are held back, so that the added entries go before them; a
// line with text after them writes them out as they came. True when the
// line is held back (or the part of it from the mark on).
bool listing_update::held_back(dos_line line) {
  if (!settings_.request.add_new) return false;
  if (!held_tail_.empty()) {
    if (is_after_end_of_text(line.body)) {
      held_tail_.append(line.body).append(line.end);
      return true;
    }
    write_held_tail();
  }
  std::size_t mark = end_of_text_mark(line.body);
  if (mark == std::string_view::npos) return false;
  if (mark > 0) {
    if (!new_listing_->write(line.body.substr(0, mark))) write_failed();
    last_line_ended_ = false;
  }
  held_tail_.assign(line.body.substr(mark)).append(line.end);
  return true;
}

void listing_update::write_line(std::string_view line) {
  if (settings_.request.dry_run || held_back(as_dos_line(line))) return;
  write_new_line(line);
}

void listing_update::write_listing_line(std::string_view raw) {
  if (settings_.request.dry_run || held_back(listing_line_as_dos(raw))) return;
  last_line_ended_ = raw.ends_with('\n');
  if (!notalis::write_listing_line(*new_listing_, raw)) write_failed();
}

void listing_update::write_added_line(std::string_view line) {
  if (settings_.request.dry_run) return;
  // Nothing may be joined to a last listing line without a line end.
  if (!last_line_ended_) write_new_line("\n");
  write_new_line(line);
}

bool listing_update::is_run_name(const std::string& path) const {
  folder_and_name file = split_folder(path);
  std::optional<file_info> file_folder = stat_path(file.folder.empty() ? "." : file.folder);
  if (!file_folder) return false;
  for (const std::string& own : run_names_) {
    folder_and_name mine = split_folder(own);
    std::optional<file_info> folder = stat_path(mine.folder.empty() ? "." : mine.folder);
    if (!folder || !folder->identity.same_file(file_folder->identity)) continue;
    std::string_view name = file.name;
    if (name.size() > mine.name.size() && name[mine.name.size()] == '.') name = name.substr(0, mine.name.size());
    if (compare_ignoring_case(name, mine.name) == 0) return true;
  }
  return false;
}

bool listing_update::is_listing_file(const file_info& info) const {
  std::optional<file_info> listing = listing_->blocks().file().info();
  std::optional<file_info> backup = stat_path(run_names_.front());
  std::optional<file_info> new_listing = new_listing_ ? new_listing_->file().info() : std::nullopt;
  for (const auto& own : {listing, backup, new_listing})
    if (own && own->identity.same_file(info.identity)) return true;
  return false;
}

void listing_update::finish() {
  const run_request& request = settings_.request;
  if (request.dry_run) return;
  write_held_tail();
  if (settings_.new_listing_in_scratch()) {
    if (!new_listing_->finish(false)) write_failed();
    if (request.diff) {
      show_diff();
    } else {
      char block[1 << 16];
      for (std::int64_t at = 0;;) {
        long long n = read_at(new_listing_->file(), at, block, sizeof block);
        if (n < 0) write_failed();
        if (n == 0) break;
        console_out(std::string_view(block, static_cast<std::size_t>(n)));
        at += n;
      }
    }
  } else if (!request.output.empty()) {
    if (!new_listing_->finish(true)) {
      int error = errno;
      fatal("Can't Write " + new_listing_name_ + "\n", new_listing_name_, error);
    }
    check_stop();
    if (!new_listing_->rename_onto(native_path(request.output))) {
      int error = errno;
      fatal("Can't Replace " + request.output + "\n", request.output, error);
    }
  } else {
    put_in_place();
  }
  // Everything reached the disk before; a failed close still says so.
  bool placed = new_listing_->placed();
  std::string path = new_listing_->path();
  if (!new_listing_->close()) {
    int error = errno;
    if (!placed) fatal("Can't Write " + new_listing_name_ + "\n", new_listing_name_, error);
    fatal("Listing " + (request.output.empty() ? settings_.listing_name : request.output) +
              " Replaced; Closing It Failed\n",
          path, error);
  }
}

// Lines a writer puts into the old file through a handle it opened before
// the replacement go on the end of the new listing, after whatever the
// board has appended there since, and on the end of a backup that is a
// copy: until no such writer has the old file open, or for
// late_writer_milliseconds where the system cannot tell. Empty, or the
// message of a failure, which says where the lines are.
std::string listing_update::carry_late_lines(const std::string& old_name, const std::string& backup_copy) {
  const std::string& name = settings_.listing_name;
  // Let go of for the replacement with no name to read it by: nothing
  // more can be read.
  if (!listing_->blocks().file()) return {};
  file_handle copy;
  if (!backup_copy.empty()) {
    copy = open_regular_file(backup_copy, true);
    std::optional<file_info> opened = copy ? copy.info() : std::nullopt;
    if (!opened || !opened->identity.same_file(backup_copy_identity_)) copy = file_handle();
  }
  bool after_cr = listing_->blocks().last_byte() == '\r';
  const std::string only_in = backup_copy.empty() ? backup_name_ : "the old listing's other names";
  for (int waited = 0;; waited += 5) {
    std::optional<bool> writers = open_for_writing_elsewhere(listing_->blocks().file(), old_name);
    std::string appended;
    if (!listing_->blocks().read_rest(appended)) {
      int error = errno;
      return "Listing " + name + " Replaced; Lines Added During the Run May Be Only in " + only_in + "\n" + name +
             ": " + error_text(error) + "\n";
    }
    if (!appended.empty()) {
      bool in_copy = copy && append_bytes(copy, appended.data(), appended.size());
      // The board may append to the new listing already.
      if (!new_listing_->append_at_end(as_dos_text(appended, &after_cr))) {
        int error = errno;
        return "Listing " + name + " Replaced; Lines Added During the Run Are Only in " +
               (in_copy ? backup_name_ : only_in) + "\n" + name + ": " + error_text(error) + "\n";
      }
    }
    if (writers == false || waited >= late_writer_milliseconds) break;
    sleep_milliseconds(5);
  }
  if (copy) (void)sync_file(copy);
  return {};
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
  replace_listing();
}

[[noreturn]] void listing_update::cannot_replace(int error) {
  const std::string& name = settings_.listing_name;
  if (new_listing_->still_named()) {
    new_listing_->keep();
    fatal("Can't Replace " + name + "\n", name, error);
  }
  // Another file has the new listing's name: the new listing gets one of
  // its own, and nothing at that name is touched.
  std::string taken = new_listing_name_;
  std::string kept = new_listing_->keep_under_new_name();
  if (kept.empty()) {
    int lost = errno;
    fatal("Can't Replace " + name + "\n" + taken + ": another file took its name; the new listing is lost: " +
          error_text(lost) + "\n");
  }
  fatal("Can't Replace " + name + "; New Listing Left in " + kept + "\n" + taken + ": another file took its name\n");
}

void listing_update::replace_listing() {
  const std::string& name = settings_.listing_name;
  // The board may have changed what the run read, or put another file in
  // the listing's place; replacing it now would lose that. Bytes it only
  // appended are no change: they are carried over.
  std::optional<file_info> now = stat_path(listing_file_);
  if (!now || !now->identity.same_file(listing_identity_) || !listing_->blocks().unchanged_since(listing_identity_)) {
    new_listing_->keep();
    fatal("Listing " + name + " Changed During the Run; New Listing Left in " + new_listing_name_ + "\n");
  }
  std::int64_t size = listing_->blocks().bytes_read();
  // The backup is the old file itself, but for a listing with other names
  // (hard links): those keep the old text, as with sed -i, and share no
  // storage with the backup.
  std::string old_listing;
  bool backup_is_copy = false;
  if (!backup_is_listing_) {
    old_listing = name_open_file(listing_->blocks().file(), size, backup_name_, now->links == 1, true);
    if (old_listing.empty()) {
      int error = errno;
      fatal("Can't Make Backup " + backup_name_ + "\n", backup_name_, error);
    }
    std::optional<file_info> made = lstat_path(old_listing);
    backup_is_copy = !made || !made->identity.same_file(listing_identity_);
    if (made) backup_copy_identity_ = made->identity;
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
  if (let_go) listing_->blocks().let_go();
  if (!new_listing_->still_named() || !new_listing_->place_at(listing_file_)) {
    int error = errno;
    if (!old_listing.empty()) remove_file(old_listing);
    cannot_replace(error);
  }
  // Replaced: from here on the run goes to its end, and a message says
  // what became of the listing.
  if (!attributes_missed_.what.empty())
    console_err("notalis: " + name + ": the new listing can't keep " + attributes_missed_.what + " of the old: " +
                error_text(attributes_missed_.error) + "\n");
  if (let_go) {
    if (!old_listing.empty() && !backup_is_copy) listing_->blocks().reopen_as(old_listing);
  } else {
    // No handle of the run's own may count as a writer of the old file.
    (void)listing_->blocks().read_only_from_here();
  }
  bool backup_made = old_listing.empty() || replace_file(old_listing, backup_name_);
  int backup_error = errno;
  std::string late = carry_late_lines(backup_is_copy ? std::string() : backup_made ? backup_name_ : old_listing,
                                      backup_is_copy && backup_made ? backup_name_ : std::string());
  if (!backup_made)
    fatal("Listing " + name + " Replaced; Can't Make Backup " + backup_name_ + "; the Old Listing Is in " +
          old_listing + "\n" + backup_name_ + ": " + error_text(backup_error) + "\n" + late);
  if (!late.empty()) fatal(late);
}

}  // namespace notalis
