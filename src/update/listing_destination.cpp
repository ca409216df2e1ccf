#include "update/listing_destination.h"

#include <cerrno>

#include "format/ascii.h"
#include "format/line_diff.h"
#include "format/paths.h"
#include "format/report.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "update/failure.h"

namespace notalis {

namespace {

// How long a run waits for another run over a listing of the same base.
constexpr int listing_lock_wait_seconds = 5;

// How long after the replacement lines that reach the old file are still
// carried onto the new listing, at most: a writer that opened the listing
// before the replacement may write through that handle a moment later.
// The watch ends as soon as no such writer has the old file open, where
// the system can tell.
constexpr int late_writer_milliseconds = 2000;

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

// Everything reached the disk before; a failed close still says so.
void close_new_listing(block_writer& writer, const std::string& listing) {
  bool placed = writer.placed();
  std::string path = writer.path();
  if (!writer.close()) {
    int error = errno;
    if (!placed) fatal("Can't Write " + path + "\n", path, error);
    fatal("Listing " + listing + " Replaced; Closing It Failed\n", path, error);
  }
}

// A dry run: nothing is written.
class dry_run : public listing_destination {
 public:
  block_writer* writer() override { return nullptr; }
  void finish() override {}
};

// The new listing kept in the scratch folder until it is shown: for
// --diff, as a diff against the listing as read; for --output -, on
// standard output.
class shown_listing : public listing_destination {
 public:
  shown_listing(const settings& s, const listing_source& source, const scratch_folder& scratch)
      : settings_(s), source_(source) {
    std::string name;
    file_handle file = create_unique_file(join_path(scratch.path(), "listing."), name);
    if (!file) {
      int error = errno;
      fatal("Can't Write " + name + "\n", name, error);
    }
    writer_ = std::make_unique<block_writer>(std::move(file), name);
  }

  block_writer* writer() override { return writer_.get(); }

  void finish() override {
    if (!writer_->finish(false)) write_failed();
    if (settings_.request.diff) {
      show_diff();
    } else {
      char block[1 << 16];
      for (std::int64_t at = 0;;) {
        long long n = read_at(writer_->file(), at, block, sizeof block);
        if (n < 0) write_failed();
        if (n == 0) break;
        console_out(std::string_view(block, static_cast<std::size_t>(n)));
        at += n;
      }
    }
    close_new_listing(*writer_, settings_.listing_name);
  }

 private:
  [[noreturn]] void write_failed() const {
    int error = errno;
    fatal("Can't Write " + writer_->path() + "\n", writer_->path(), error);
  }

  // The listing as the run read it against the new listing, as diff -u
  // shows them: the new listing under the name a real run would give it.
  void show_diff() {
    std::string old_bytes, new_bytes;
    if (!read_whole(source_.blocks().file(), source_.blocks().bytes_read(), old_bytes)) {
      int error = errno;
      fatal("Can't Read " + settings_.listing_name + "\n", settings_.listing_path, error);
    }
    std::optional<file_info> made = writer_->file().info();
    if (!made || !read_whole(writer_->file(), made->identity.size, new_bytes)) write_failed();
    std::vector<diff_hunk> hunks = line_diff(lines_of(old_bytes), lines_of(new_bytes));
    const bool raw = settings_.request.diff_raw, utf8 = settings_.request.utf8_console;
    auto show = [&](std::string_view text) {
      if (raw) return std::string(text);
      if (text.ends_with('\r')) text.remove_suffix(1);
      return shown_text(text, utf8);
    };
    console_out(unified_diff(hunks, settings_.listing_name, listing_base(settings_.listing_name) + ".tmp", show));
  }

  const settings& settings_;
  const listing_source& source_;
  std::unique_ptr<block_writer> writer_;
};

// --output FILE: the new listing is written beside FILE and renamed onto
// it; the listing and its backup stay as they are.
class output_file : public listing_destination {
 public:
  output_file(const settings& s, const listing_source& source) : settings_(s) {
    const std::string& output = s.request.output;
    std::string path = native_path(output);
    std::optional<file_info> there = stat_path(path);
    if (there && there->identity.same_file(source.identity()))
      fatal("Can't Write " + output + ": It Is the Listing\n");
    std::string name;
    file_handle file = create_unique_file(path + ".", name);
    if (!file) {
      int error = errno;
      fatal("Can't Open " + output + "\n", output, error);
    }
    (void)take_attributes_of(file, source.blocks().file());
    writer_ = std::make_unique<block_writer>(std::move(file), name);
  }

  block_writer* writer() override { return writer_.get(); }

  void finish() override {
    const std::string& output = settings_.request.output;
    if (!writer_->finish(true)) {
      int error = errno;
      fatal("Can't Write " + writer_->path() + "\n", writer_->path(), error);
    }
    check_stop();
    if (!writer_->rename_onto(native_path(output))) {
      int error = errno;
      fatal("Can't Replace " + output + "\n", output, error);
    }
    close_new_listing(*writer_, output);
  }

 private:
  const settings& settings_;
  std::unique_ptr<block_writer> writer_;
};

// The new listing in the listing's place, with the backup: the listing as
// the run read it.
class in_place : public listing_destination {
 public:
  // Claims the new listing's name before the listing is opened (see
  // attach()).
  explicit in_place(const settings& s);
  // Opened, the listing is compared with as the new listing is written,
  // and with the backup as it is read.
  void attach(listing_source& source);

  block_writer* writer() override { return writer_.get(); }
  void finish() override;

 private:
  void refuse_links_of_another_owner(const std::string& path, const std::string& name) const;
  file_handle claim_new_listing(const std::string& base);
  void compare_backup_as_read();
  bool backup_already_holds_listing() const;
  void replace_listing();
  [[noreturn]] void cannot_replace(int error);
  [[noreturn]] void write_failed() const;
  std::string carry_late_lines(const std::string& old_name, const std::string& backup_copy);

  const settings& settings_;
  listing_source* source_ = nullptr;
  std::unique_ptr<block_writer> writer_;
  std::string listing_file_;     // the file the listing path names, links resolved
  std::string new_listing_name_; // base.tmp, or a free name beside it
  std::string backup_name_;      // base.BAK
  bool backup_is_listing_ = false;
  file_identity backup_compared_;       // a backup read alongside the listing
  file_identity backup_copy_identity_;  // a backup made as a copy
  attributes_not_taken attributes_missed_;  // of the listing's, by the new listing
};

in_place::in_place(const settings& s) : settings_(s), listing_file_(s.listing_path) {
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
  writer_ = std::make_unique<block_writer>(claim_new_listing(base), new_listing_name_);
}

void in_place::attach(listing_source& source) {
  source_ = &source;
  // Runs over listings of this base go one at a time from here to their
  // end (the new listing's name stays claimed until then): what a run
  // that ended early left under the temporary names is no other live
  // run's.
  remove_names_left_beside(backup_name_);
  remove_names_left_beside(new_listing_name_);
  attributes_missed_ = take_attributes_of(writer_->file(), source.blocks().file());
  writer_->write_only_differences_from(source.blocks());
  compare_backup_as_read();
}

// A board user who may write the listing's folder may put a symbolic link
// at the listing's name; a run as root would then write wherever it
// points. It is followed only when every link of the chain has the
// owner of the file it ends at, or when the operator says so.
void in_place::refuse_links_of_another_owner(const std::string& path, const std::string& name) const {
  if (settings_.request.follow_any_link) return;
  std::string link = link_of_another_owner(path);
  if (!link.empty())
    fatal("Won't Write Through " + name + ": It Is a Link of Another Owner's\n" + link +
          "\n(--follow-any-link writes through it)\n");
}

// Claims the new listing, base.tmp, as a file of the run's own. A run
// over another listing of the same base wants that name too: held apart
// like two runs over one listing.
file_handle in_place::claim_new_listing(const std::string& base) {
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

// A run that changes nothing keeps yesterday's backup when it already is
// a copy of the listing: a regular file of one name, not the listing's,
// of the listing's size. It is read alongside the listing, so that the
// listing is read once.
void in_place::compare_backup_as_read() {
  if (backup_is_listing_) return;
  std::optional<file_info> named = lstat_path(backup_name_);
  if (!named || !named->regular || named->links != 1 || named->identity.size != source_->identity().size ||
      named->identity.same_file(source_->identity()))
    return;
  file_handle backup = open_regular_file(backup_name_, false);
  std::optional<file_info> opened = backup ? backup.info() : std::nullopt;
  if (!opened || !opened->identity.same_file(named->identity)) return;
  backup_compared_ = opened->identity;
  source_->blocks().compare_alongside(std::move(backup));
}

// True when the backup read alongside agreed with every byte of the
// listing, and is still that file, as it was, at the backup's name.
bool in_place::backup_already_holds_listing() const {
  const block_reader& blocks = source_->blocks();
  if (!blocks.other_agrees()) return false;
  std::optional<file_info> named = lstat_path(backup_name_);
  std::optional<file_info> held = blocks.other().info();
  return named && held && named->regular && named->links == 1 && named->identity == backup_compared_ &&
         held->identity == backup_compared_ && backup_compared_.size == blocks.bytes_read();
}

void in_place::write_failed() const {
  int error = errno;
  fatal("Can't Write " + new_listing_name_ + "\n", new_listing_name_, error);
}

// Puts the finished new listing in place of the listing and makes the
// backup, the listing as the run read it. Until the new listing is in
// place, the backup waits under a name of its own, so that no run that
// stops leaves base.BAK a second name of the live listing.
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
    if (!backup_is_listing_ && !backup_already_holds_listing()) {
      std::string copy = name_open_file(source_->blocks().file(), size, backup_name_, false, false);
      if (copy.empty() || !replace_file(copy, backup_name_, false)) {
        int error = errno;
        if (!copy.empty()) remove_file(copy);
        fatal("Can't Make Backup " + backup_name_ + "\n", backup_name_, error);
      }
    }
  } else {
    replace_listing();
  }
  close_new_listing(*writer_, settings_.listing_name);
}

[[noreturn]] void in_place::cannot_replace(int error) {
  const std::string& name = settings_.listing_name;
  if (writer_->still_named()) {
    writer_->keep();
    fatal("Can't Replace " + name + "\n", name, error);
  }
  // Another file has the new listing's name: the new listing gets one of
  // its own, and nothing at that name is touched.
  std::string taken = new_listing_name_;
  std::string kept = writer_->keep_under_new_name();
  if (kept.empty()) {
    int lost = errno;
    fatal("Can't Replace " + name + "\n" + taken + ": another file took its name; the new listing is lost: " +
          error_text(lost) + "\n");
  }
  fatal("Can't Replace " + name + "; New Listing Left in " + kept + "\n" + taken + ": another file took its name\n");
}

void in_place::replace_listing() {
  const std::string& name = settings_.listing_name;
  block_reader& blocks = source_->blocks();
  // The board may have changed what the run read, or put another file in
  // the listing's place; replacing it now would lose that. Bytes it only
  // appended are no change: they are carried over.
  std::optional<file_info> now = stat_path(listing_file_);
  if (!now || !now->identity.same_file(source_->identity()) || !blocks.unchanged_since(source_->identity())) {
    writer_->keep();
    fatal("Listing " + name + " Changed During the Run; New Listing Left in " + new_listing_name_ + "\n");
  }
  std::int64_t size = blocks.bytes_read();
  // The backup is the old file itself, but for a listing with other names
  // (hard links): those keep the old text, as with sed -i, and share no
  // storage with the backup.
  std::string old_listing;
  bool backup_is_copy = false;
  if (!backup_is_listing_) {
    old_listing = name_open_file(blocks.file(), size, backup_name_, now->links == 1, true);
    if (old_listing.empty()) {
      int error = errno;
      fatal("Can't Make Backup " + backup_name_ + "\n", backup_name_, error);
    }
    std::optional<file_info> made = lstat_path(old_listing);
    backup_is_copy = !made || !made->identity.same_file(source_->identity());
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
  if (let_go) blocks.let_go();
  if (!writer_->still_named() || !writer_->place_at(listing_file_)) {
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
    if (!old_listing.empty() && !backup_is_copy) blocks.reopen_as(old_listing);
  } else {
    // No handle of the run's own may count as a writer of the old file.
    (void)blocks.read_only_from_here();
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

// Lines a writer puts into the old file through a handle it opened before
// the replacement go on the end of the new listing, after whatever the
// board has appended there since, and on the end of a backup that is a
// copy: until no such writer has the old file open, or for
// late_writer_milliseconds where the system cannot tell. Empty, or the
// message of a failure, which says where the lines are.
std::string in_place::carry_late_lines(const std::string& old_name, const std::string& backup_copy) {
  const std::string& name = settings_.listing_name;
  block_reader& blocks = source_->blocks();
  // Let go of for the replacement with no name to read it by: nothing
  // more can be read.
  if (!blocks.file()) return {};
  file_handle copy;
  if (!backup_copy.empty()) {
    copy = open_regular_file(backup_copy, true);
    std::optional<file_info> opened = copy ? copy.info() : std::nullopt;
    if (!opened || !opened->identity.same_file(backup_copy_identity_)) copy = file_handle();
  }
  bool after_cr = blocks.last_byte() == '\r';
  const std::string only_in = backup_copy.empty() ? backup_name_ : "the old listing's other names";
  for (int waited = 0;; waited += 5) {
    std::optional<bool> writers = open_for_writing_elsewhere(blocks.file(), old_name);
    std::string appended;
    if (!blocks.read_rest(appended)) {
      int error = errno;
      return "Listing " + name + " Replaced; Lines Added During the Run May Be Only in " + only_in + "\n" + name +
             ": " + error_text(error) + "\n";
    }
    if (!appended.empty()) {
      bool in_copy = copy && append_bytes(copy, appended.data(), appended.size());
      // The board may append to the new listing already.
      if (!writer_->append_at_end(as_dos_text(appended, &after_cr))) {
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

}  // namespace

listing_files::listing_files(const settings& s, const scratch_folder& scratch) {
  std::string resolved = resolved_path(s.listing_path);
  run_names_ = {listing_base(s.listing_path) + ".BAK", listing_base(resolved.empty() ? s.listing_path : resolved) + ".tmp"};
  if (!s.preview()) {
    auto place = std::make_unique<in_place>(s);
    source_ = std::make_unique<listing_source>(s);
    place->attach(*source_);
    destination_ = std::move(place);
    return;
  }
  source_ = std::make_unique<listing_source>(s);
  if (s.request.dry_run) {
    destination_ = std::make_unique<dry_run>();
  } else if (s.new_listing_in_scratch()) {
    destination_ = std::make_unique<shown_listing>(s, *source_, scratch);
  } else {
    destination_ = std::make_unique<output_file>(s, *source_);
  }
}

run_files listing_files::own_files() const {
  run_files own;
  block_writer* writer = destination_->writer();
  for (std::optional<file_info> file : {source_->blocks().file().info(), stat_path(run_names_.front()),
                                        writer != nullptr ? writer->file().info() : std::nullopt})
    if (file) own.files.push_back(file->identity);
  for (const std::string& name : run_names_) {
    folder_and_name split = split_folder(name);
    if (std::optional<file_info> folder = stat_path(split.folder.empty() ? "." : split.folder))
      own.names.emplace_back(folder->identity, split.name);
  }
  return own;
}

bool run_files::holds(const file_info& info) const {
  for (const file_identity& own : files)
    if (own.same_file(info.identity)) return true;
  return false;
}

bool run_files::names_one(const file_identity& folder, std::string_view name) const {
  for (const auto& [own_folder, own_name] : names) {
    if (!own_folder.same_file(folder)) continue;
    std::string_view stem = name;
    if (stem.size() > own_name.size() && stem[own_name.size()] == '.') stem = stem.substr(0, own_name.size());
    if (compare_ignoring_case(stem, own_name) == 0) return true;
  }
  return false;
}

}  // namespace notalis
