#include "update/listing_destination.h"

#include <cerrno>

#include "text/ascii.h"
#include "format/line_diff.h"
#include "format/paths.h"
#include "format/report.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "update/failure.h"

namespace notalis {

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

// Everything reached the disk before; a failed close still says so.
void close_new_listing(block_writer& writer, const std::string& listing, const std::string& path) {
  bool placed = writer.placed();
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
    close_new_listing(*writer_, settings_.listing_name, writer_->path());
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
    close_new_listing(*writer_, output, writer_->path());
  }

 private:
  const settings& settings_;
  std::unique_ptr<block_writer> writer_;
};

// The listing as a walk through its folders reaches it, each folder held
// as it is opened and the link rule kept on every link on the way: only
// links this user or root owns, or whose target's owner owns them, are
// followed in a run that may replace the listing, unless the operator
// says so (--follow-any-link).
walked_file walk_to_listing(const settings& s, bool for_update) {
  walked_file w = walk_to_file(s.listing_path, for_update, !for_update || s.request.follow_any_link);
  if (!w.refused_link.empty())
    fatal("Won't Write Through " + s.listing_name + ": It Is a Link of Another Owner's\n" + w.refused_link +
          "\n(--follow-any-link writes through it)\n");
  if (w.not_regular) {
    std::string message = "Can't Open " + s.listing_name + "\n";
    fatal(message + (message.find(s.listing_path) == std::string::npos ? s.listing_path + ": " : "") +
          "Not a Regular File\n");
  }
  if (!w.file) fatal("Can't Open " + s.listing_name + "\n", s.listing_path, w.error != 0 ? w.error : ENOENT);
  return w;
}

// The new listing in the listing's place, with the backup: the listing as
// the run read it. Every name it uses is reached through the folders the
// walk to the listing held: the backup's beside the listing's own name
// (a link keeps its place), the new listing's beside the file the name
// leads to.
class in_place : public listing_destination {
 public:
  // Claims the new listing's name before the listing is opened (see
  // attach()).
  in_place(const settings& s, const walked_file& walk);
  ~in_place() override;
  // The listing, walked to again and checked to be in the folders held.
  file_handle open_listing() const;
  // Opened, the listing is compared with as the new listing is written,
  // and with the backup as it is read.
  void attach(listing_source& source);

  block_writer* writer() override { return writer_.get(); }
  void finish() override;

 private:
  file_handle claim(std::string& path, bool listing_named_so);
  void compare_backup_as_read();
  bool backup_already_holds_listing() const;
  void make_sure_of_backup_place(const std::string& old_listing);
  std::string keep_old_listing(const std::string& old_listing);
  void replace_listing();
  [[noreturn]] void cannot_replace(int error);
  [[noreturn]] void write_failed() const;
  std::string carry_late_lines(const std::string& old_name, const std::string& backup_copy);
  // A path through a held folder as messages name it.
  std::string shown(const std::string& path) const {
    return walk_.file_folder.shown_path(walk_.name_folder.shown_path(path));
  }

  const settings& settings_;
  const walked_file& walk_;
  listing_source* source_ = nullptr;
  std::unique_ptr<block_writer> writer_;
  std::string listing_file_;  // the listing's file through its folder
  std::string new_listing_;   // base.tmp beside it, or a free name there
  std::string backup_;        // base.BAK beside the listing's name
  std::string old_base_;      // base beside the listing's name, for base.OLD
  std::string name_lock_path_;  // base.tmp beside a link of another base or folder
  file_handle name_lock_;
  bool backup_is_listing_ = false;
  file_identity backup_compared_;       // a backup read alongside the listing
  file_identity backup_copy_identity_;  // a backup made as a copy
  attributes_not_taken attributes_missed_;  // of the listing's, by the new listing
};

in_place::in_place(const settings& s, const walked_file& walk) : settings_(s), walk_(walk) {
  listing_file_ = walk.file_folder.path_of(walk.file_name);
  std::string base = listing_base(walk.name);
  old_base_ = walk.name_folder.path_of(base);
  backup_ = old_base_ + ".BAK";
  backup_is_listing_ = same_name(backup_, walk.name_folder.path_of(walk.name));
  std::optional<file_info> old_backup = lstat_path(backup_);
  if (!backup_is_listing_ && old_backup && old_backup->directory)
    fatal("Can't Make Backup " + shown(backup_) + "\n", shown(backup_), EISDIR);
  // Runs over listings of one base go one at a time whatever names lead
  // to them: a link and the file it leads to share the lock of the
  // file's base in its folder, and the link's base beside the link is
  // held too, as the backup there is shared with a listing of that base.
  new_listing_ = walk.file_folder.path_of(listing_base(walk.file_name) + ".tmp");
  std::string name_lock = walk.name_folder.path_of(base + ".tmp");
  std::optional<file_info> name_folder = walk.name_folder.info(), file_folder = walk.file_folder.info();
  bool same_folder = name_folder && file_folder && name_folder->identity.same_file(file_folder->identity);
  if (!same_folder || compare_ignoring_case(listing_base(walk.file_name), base) != 0) {
    bool named_so = same_name(name_lock, walk.name_folder.path_of(walk.name));
    name_lock_ = claim(name_lock, named_so);
    name_lock_path_ = name_lock;
  }
  // Every run that may replace the listing holds the new listing's name
  // from before it opens the listing until it is done: where an open
  // file cannot be replaced (Windows), a run that waits for another must
  // not hold the listing open meanwhile, nor take its lock in the moment
  // the other has let go of it to replace it.
  file_handle file = claim(new_listing_, same_name(new_listing_, listing_file_));
  writer_ = std::make_unique<block_writer>(std::move(file), new_listing_);
}

in_place::~in_place() {
  if (name_lock_) remove_own_name(name_lock_path_, name_lock_);
}

file_handle in_place::open_listing() const {
  walked_file again = walk_to_listing(settings_, true);
  std::optional<file_info> held = walk_.file_folder.info(), now = again.file_folder.info();
  std::optional<file_info> held_name = walk_.name_folder.info(), now_name = again.name_folder.info();
  if (!held || !now || !held->identity.same_file(now->identity) || again.file_name != walk_.file_name || !held_name ||
      !now_name || !held_name->identity.same_file(now_name->identity) || again.name != walk_.name)
    fatal("Listing " + settings_.listing_name + " Changed During the Run\n");
  return std::move(again.file);
}

void in_place::attach(listing_source& source) {
  source_ = &source;
  // Runs over listings of this base go one at a time from here to their
  // end (the new listing's name stays claimed until then): what a run
  // that ended early left under the temporary names is no other live
  // run's. What cannot be proved a run's is left, and said.
  for (const std::string& beside : {backup_, new_listing_})
    for (const std::string& left : remove_names_left_beside(beside, source.identity()))
      console_err("notalis: left " + shown(left) + ": not this program's\n");
  attributes_missed_ = take_attributes_of(writer_->file(), source.blocks().file());
  writer_->write_only_differences_from(source.blocks());
  compare_backup_as_read();
}

// Claims `path` as a file of the run's own. A run over another listing of
// the same base wants that name too: held apart like two runs over one
// listing. `path` is set to the name the file has.
file_handle in_place::claim(std::string& path, bool listing_named_so) {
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
        fatal("Can't Replace " + settings_.listing_name + ": " + shown(path) + " Belongs to " +
              user_name(there ? there->owner : 0) + "\n");
      }
      case claim_outcome::failed:
        check_stop();
        break;
    }
  }
  if (!file) {
    int error = errno;
    fatal("Can't Open " + shown(name) + "\n", shown(name), error);
  }
  return file;
}

// A run that changes nothing keeps yesterday's backup when it already is
// a copy of the listing: a regular file of one name, not the listing's,
// of the listing's size. It is read alongside the listing, so that the
// listing is read once.
void in_place::compare_backup_as_read() {
  if (backup_is_listing_) return;
  std::optional<file_info> named = lstat_path(backup_);
  if (!named || !named->regular || named->links != 1 || named->identity.size != source_->identity().size ||
      named->identity.same_file(source_->identity()))
    return;
  file_handle backup = open_regular_file(backup_, false);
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
  std::optional<file_info> named = lstat_path(backup_);
  std::optional<file_info> held = blocks.other().info();
  return named && held && named->regular && named->links == 1 && named->identity == backup_compared_ &&
         held->identity == backup_compared_ && backup_compared_.size == blocks.bytes_read();
}

// The backup's place is made sure of before anything is replaced: what
// stands at base.BAK must be a name the old listing's own name can be
// renamed onto. Else the run stops here, the listing as it was.
void in_place::make_sure_of_backup_place(const std::string& old_listing) {
  name_in_the_way way = look_before_replacing(backup_);
  if (way.what == name_in_the_way::free || way.what == name_in_the_way::replaceable) return;
  if (!old_listing.empty()) remove_file(old_listing);
  if (way.what == name_in_the_way::another_owners)
    fatal("Can't Replace " + settings_.listing_name + ": " + shown(backup_) + " Belongs to " + user_name(way.owner) +
          "\n");
  fatal("Can't Make Backup " + shown(backup_) + "\n", shown(backup_), way.error);
}

// The old listing, once the listing is replaced and its backup could not
// be made, under base.OLD (base.OLD.N when that is taken), a name no run
// removes and none overwrites; the name it has then.
std::string in_place::keep_old_listing(const std::string& old_listing) {
  for (int n = 0; n < 100; ++n) {
    std::string kept = old_base_ + ".OLD" + (n == 0 ? std::string() : "." + std::to_string(n));
    if (rename_without_replacing(old_listing, kept)) return kept;
    if (errno != EEXIST) break;
  }
  return old_listing;
}

void in_place::write_failed() const {
  int error = errno;
  fatal("Can't Write " + shown(new_listing_) + "\n", shown(new_listing_), error);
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
      make_sure_of_backup_place({});
      std::string copy = name_open_file(source_->blocks().file(), size, backup_, false, false, true);
      if (copy.empty() || !replace_file(copy, backup_, false)) {
        int error = errno;
        if (!copy.empty()) remove_file(copy);
        fatal("Can't Make Backup " + shown(backup_) + "\n", shown(backup_), error);
      }
    }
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
  std::string taken = shown(new_listing_);
  std::string kept = writer_->keep_under_new_name();
  if (kept.empty()) {
    int lost = errno;
    fatal("Can't Replace " + name + "\n" + taken + ": another file took its name; the new listing is lost: " +
          error_text(lost) + "\n");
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
    fatal("Listing " + name + " Changed During the Run; New Listing Left in " + shown(new_listing_) + "\n");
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
  if (!backup_is_listing_) {
    const bool linked = now->links == 1 && !sticky_keeps(walk_.name_folder.path_of(""), now->owner);
    old_listing = name_open_file(blocks.file(), size, backup_, linked, true, now->links != 1);
    if (old_listing.empty()) {
      int error = errno;
      fatal("Can't Make Backup " + shown(backup_) + "\n", shown(backup_), error);
    }
    std::optional<file_info> made = lstat_path(old_listing);
    backup_is_copy = !made || !made->identity.same_file(source_->identity());
    if (made) backup_copy_identity_ = made->identity;
    make_sure_of_backup_place(old_listing);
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
  bool backup_made = old_listing.empty() || replace_file(old_listing, backup_);
  int backup_error = errno;
  // What stood in the backup's way came after it was looked at: the old
  // listing goes where no run removes it.
  std::string old_now = backup_made ? backup_ : keep_old_listing(old_listing);
  std::string late = carry_late_lines(backup_is_copy ? std::string() : old_now,
                                      backup_is_copy && backup_made ? backup_ : std::string());
  if (!backup_made)
    fatal("Listing " + name + " Replaced; Can't Make Backup " + shown(backup_) + "; the Old Listing Is in " +
          shown(old_now) + "\n" + shown(backup_) + ": " + error_text(backup_error) + "\n" + late);
  if (!late.empty()) fatal(late);
}

// Lines a writer puts into the old file through a handle it opened before
// the replacement go on the end of the new listing, after whatever the
// board has appended there since, and on the end of a backup that is a
// copy: until no such writer has the old file open, or for
// settings::late_watch_ms where the system cannot tell. Empty, or the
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
  const std::string only_in = backup_copy.empty() ? shown(backup_) : "the old listing's other names";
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
               (in_copy ? shown(backup_) : only_in) + "\n" + name + ": " + error_text(error) + "\n";
      }
    }
    if (writers == false || waited >= settings_.late_watch_ms) break;
    sleep_milliseconds(5);
  }
  if (copy) (void)sync_file(copy);
  return {};
}

}  // namespace

listing_files::listing_files(const settings& s, const scratch_folder& scratch) {
  const bool update = !s.preview();
  walk_ = walk_to_listing(s, update);
  // Messages name the files as the configuration does, and those beside a
  // link's target by the target's folder.
  folder_and_name named = split_folder(s.listing_path);
  std::optional<file_info> name_folder = walk_.name_folder.info(), file_folder = walk_.file_folder.info();
  bool linked = walk_.name != walk_.file_name || !name_folder || !file_folder ||
                !name_folder->identity.same_file(file_folder->identity);
  walk_.name_folder.show_as(named.folder);
  if (!linked) walk_.file_folder.show_as(named.folder);
  if (update) {
    // Closed until the run's names are claimed, then walked to again.
    walk_.file = file_handle();
    auto place = std::make_unique<in_place>(s, walk_);
    in_place* opener = place.get();
    source_ = std::make_unique<listing_source>(s, [opener] { return opener->open_listing(); });
    place->attach(*source_);
    destination_ = std::move(place);
    return;
  }
  source_ = std::make_unique<listing_source>(s, [this, &s]() -> file_handle {
    if (walk_.file) return std::move(walk_.file);
    return std::move(walk_to_listing(s, false).file);
  });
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
  const std::string base = listing_base(walk_.name);
  const std::string backup = walk_.name_folder.path_of(base + ".BAK");
  for (std::optional<file_info> file :
       {source_->blocks().file().info(), lstat_path(backup), writer != nullptr ? writer->file().info() : std::nullopt})
    if (file) own.files.push_back(file->identity);
  if (std::optional<file_info> folder = walk_.name_folder.info())
    for (const char* suffix : {".BAK", ".OLD", ".tmp"}) own.names.emplace_back(folder->identity, base + suffix);
  if (std::optional<file_info> folder = walk_.file_folder.info())
    own.names.emplace_back(folder->identity, listing_base(walk_.file_name) + ".tmp");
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
