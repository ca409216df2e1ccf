/*
 * Decides where a run's new listing goes. The listing_files constructor walks to the listing,
 * makes the source that reads it, and picks one destination: in place for an update; nothing, the
 * scratch folder or another file for a preview. Whichever it is, the new listing is written
 * through writer(), and finish() then shows it or puts it in its place. own_files() collects the
 * identities and names the run itself uses, so that run_files can tell them from other files.
 */
#include "update/listing_destination.h"

#include <cerrno>

#include "format/line_diff.h"
#include "format/paths.h"
#include "format/report.h"
#include "platform/console.h"
#include "text/ascii.h"
#include "update/failure.h"
#include "update/listing_in_place.h"
#include "update/listing_walk.h"

namespace notalis {

namespace {

// The first `size` bytes of an open file; false (errno set) when they
// cannot all be read.
bool read_whole(const file_handle& file, std::int64_t size, std::string& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  // A read may return less than was asked for: of 10 bytes, 6 may come first and the other 4 from
  // offset 6. A read of zero bytes means the file is shorter than `size`; that sets no errno, so
  // EIO is put there for the caller's message.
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

// A dry run: nothing is written.
class dry_run : public listing_destination {
 public:
  // Null means there is no new listing at all; own_files() tests for it.
  block_writer* writer() override { return nullptr; }
  void finish() override {}
};

// The new listing kept in the scratch folder until it is shown: for
// --diff, as a diff against the listing as read; for --output -, on
// standard output.
class shown_listing : public listing_destination {
 public:
  shown_listing(const settings& s, const listing_source& source, run_scratch& scratch) : settings_(s), source_(source) {
    std::string name;
    file_handle file = create_unique_file(join_path(scratch.path(), "listing."), name);
    if (!file) last_error().fatal("Can't Write " + name + "\n", name);
    writer_ = std::make_unique<block_writer>(std::move(file), name);
  }

  block_writer* writer() override { return writer_.get(); }

  void finish() override {
    // Finished before anything is shown, as both ways of showing read the file back rather than
    // what was handed to the writer.
    if (!writer_->finish(false)) write_failed();
    if (settings_.request.diff) {
      show_diff();
    } else {
      char block[1 << 16];
      // Goes by offset until a read returns nothing: 100000 bytes may come as 65536, then 34464,
      // then 0.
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
    last_error().fatal("Can't Write " + writer_->path() + "\n", writer_->path());
  }

  // The listing as the run read it against the new listing, as diff -u
  // shows them: the new listing under the name a real run would give it.
  void show_diff() {
    std::string old_bytes, new_bytes;
    // Only as many bytes as the run read: lines appended to the listing since then would otherwise
    // show up as removed by the run.
    if (!read_whole(source_.blocks().file(), source_.blocks().bytes_read(), old_bytes)) {
      last_error().fatal("Can't Read " + settings_.listing_name + "\n", settings_.listing_path);
    }
    std::optional<file_info> made = writer_->file().info();
    if (!made || !read_whole(writer_->file(), made->identity.size, new_bytes)) write_failed();
    std::vector<diff_hunk> hunks = line_diff(lines_of(old_bytes), lines_of(new_bytes));
    const bool raw = settings_.request.diff_raw, utf8 = settings_.request.utf8_console;
    // Without the raw setting, one carriage return at the end of a line is dropped before the text
    // is made showable; with it, the bytes go out unchanged.
    auto show = [&](std::string_view text) {
      if (raw) return std::string(text);
      if (text.ends_with('\r')) text.remove_suffix(1);
      return shown_text(text, utf8);
    };
    console_out(
        unified_diff(hunks, settings_.listing_name, listing_base(settings_.listing_name) + new_listing_suffix, show));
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
    // Compared by file identity, not by path, so the listing is recognised under another spelling
    // or through a link.
    if (there && there->identity.same_file(source.identity())) fatal("Can't Write " + output + ": It Is the Listing\n");
    std::string name;
    // Made in the same folder as the output, so the rename in finish() does not have to cross file
    // systems.
    file_handle file = create_unique_file(path + ".", name);
    if (!file) last_error().fatal("Can't Open " + output + "\n", output);
    (void)take_attributes_of(file, source.blocks().file());
    writer_ = std::make_unique<block_writer>(std::move(file), name);
  }

  block_writer* writer() override { return writer_.get(); }

  void finish() override {
    const std::string& output = settings_.request.output;
    if (!writer_->finish(true)) last_error().fatal("Can't Write " + writer_->path() + "\n", writer_->path());
    // The last point where a stop signal still leaves an existing output file as it was; after the
    // rename the new one is in place.
    check_stop();
    if (!writer_->rename_onto(native_path(output))) last_error().fatal("Can't Replace " + output + "\n", output);
    close_new_listing(*writer_, output, writer_->path());
  }

 private:
  const settings& settings_;
  std::unique_ptr<block_writer> writer_;
};

}  // namespace

// Closes the new listing and makes a failure fatal. Whether it was already placed is asked before
// closing, since the message must say if the listing has been replaced or the new one was merely
// not written.
void close_new_listing(block_writer& writer, const std::string& listing, const std::string& path) {
  bool placed = writer.placed();
  if (!writer.close()) {
    const last_error failed;
    if (!placed) failed.fatal("Can't Write " + path + "\n", path);
    failed.fatal("Listing " + listing + " Replaced; Closing It Failed\n", path);
  }
}

listing_files::listing_files(const settings& s, run_scratch& scratch) {
  const bool update = !s.preview();
  walk_ = walk_to_listing(s, update);
  // Messages name the files as the configuration does, and those beside a
  // link's target by the target's folder.
  folder_and_name named = split_folder(s.listing_path);
  std::optional<file_info> name_folder = walk_.name_folder.info(), file_folder = walk_.file_folder.info();
  // A folder whose identity cannot be had counts as linked, so the two folders are shown under one
  // name only when they are known to be the same.
  bool linked = walk_.name != walk_.file_name || !name_folder || !file_folder ||
                !name_folder->identity.same_file(file_folder->identity);
  walk_.name_folder.show_as(named.folder);
  if (!linked) walk_.file_folder.show_as(named.folder);
  if (update) {
    // Closed until the run's names are claimed, then walked to again.
    walk_.file = file_handle();
    auto place = std::make_unique<in_place>(s, walk_);
    // The source opens the listing through the in_place object, and that object needs the source
    // in turn, hence attach() afterwards. The plain pointer stays good when `place` is moved into
    // destination_, because the object itself does not move; the source must not open the listing
    // once destination_ is gone.
    in_place* opener = place.get();
    source_ = std::make_unique<listing_source>(s, [opener] { return opener->open_listing(); });
    place->attach(*source_);
    destination_ = std::move(place);
    return;
  }
  // The first opening hands over the file the walk already opened; a later one finds walk_.file
  // empty and walks again. The function holds `this` and a reference to the settings, so both must
  // stay where they are while source_ may call it.
  source_ = std::make_unique<listing_source>(s, [this, &s]() -> file_handle {
    if (walk_.file) return std::move(walk_.file);
    return std::move(walk_to_listing(s, false).file);
  });
  // A dry run is tested first and so wins over the output settings.
  if (s.request.dry_run) {
    destination_ = std::make_unique<dry_run>();
  } else if (s.new_listing_in_scratch()) {
    destination_ = std::make_unique<shown_listing>(s, *source_, scratch);
  } else {
    destination_ = std::make_unique<output_file>(s, *source_);
  }
}

// Files that exist are noted by identity, which holds under other names too; the names cover files
// that may not exist yet. A missing backup or a null writer gives an empty entry, which is
// skipped.
run_files listing_files::own_files() const {
  run_files own;
  block_writer* writer = destination_->writer();
  const std::string base = listing_base(walk_.name);
  const std::string backup = walk_.name_folder.path_of(base + backup_suffix);
  for (std::optional<file_info> file :
       {source_->blocks().file().info(), lstat_path(backup), writer != nullptr ? writer->file().info() : std::nullopt})
    if (file) own.files.push_back(file->identity);
  if (std::optional<file_info> folder = walk_.name_folder.info())
    for (const char* suffix : {backup_suffix, old_listing_suffix, new_listing_suffix})
      own.names.emplace_back(folder->identity, base + suffix);
  // For a listing not reached through a link this repeats a name noted above, which does no harm
  // to the lookup.
  if (std::optional<file_info> folder = walk_.file_folder.info())
    own.names.emplace_back(folder->identity, listing_base(walk_.file_name) + new_listing_suffix);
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
    // Cuts a further ending off, so numbered or otherwise extended names count as well: for
    // LIST.tmp, the name list.tmp.12 has a dot at index 8, is cut to list.tmp and matches whatever
    // its case. LIST.tmpx has no dot there, stays whole and does not match.
    if (stem.size() > own_name.size() && stem[own_name.size()] == '.') stem = stem.substr(0, own_name.size());
    if (compare_ignoring_case(stem, own_name) == 0) return true;
  }
  return false;
}

}  // namespace notalis
