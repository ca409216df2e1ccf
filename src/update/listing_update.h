// The files of one update: the listing, read (and locked); the new
// listing, written as a file of the run's own; the backup; the scratch
// folder; and the totals. One owner holds them all: when it goes without
// finish() having put the new listing in place, the new listing and the
// scratch folder go with it, and the listing is as it was.
#ifndef NOTALIS_UPDATE_LISTING_UPDATE_H
#define NOTALIS_UPDATE_LISTING_UPDATE_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/report.h"
#include "platform/files.h"
#include "platform/block_stream.h"
#include "update/text_lines.h"
#include "update/settings.h"

namespace notalis {

class listing_update {
 public:
  // Opens the listing (for reading only in a preview) and, but in a dry
  // run, creates the new listing; a fatal condition when it cannot.
  explicit listing_update(const settings& s);
  listing_update(const listing_update&) = delete;
  listing_update& operator=(const listing_update&) = delete;

  // The next raw listing line (see format/dos_text.h), valid until the
  // next call; false at the end of the listing.
  bool read_line(std::string_view& raw);

  // A line for the new listing, as read (nothing in a dry run).
  void write_line(std::string_view line);

  // A raw listing line for the new listing (nothing in a dry run).
  void write_listing_line(std::string_view raw);

  // A line the listing did not have (an added entry): it goes before a
  // last line that is only DOS's end mark, so that the mark stays last.
  void write_added_line(std::string_view line);

  // Writes the end mark held back for added lines, and puts the new
  // listing in place of the listing (or onto --output), with the backup.
  void finish();

  const scratch_folder& scratch() const { return *scratch_; }

  // True when `info` is the listing, its backup or the new listing.
  bool is_listing_file(const file_info& info) const;

  // True when `path` is a name the run uses beside the listing, whether
  // or not it is there now: the backup, the new listing, and the
  // temporary names of both (NAME.PID-N), case aside.
  bool is_run_name(const std::string& path) const;

  run_totals totals;

 private:
  void open_listing();
  std::optional<file_info> listing_info() const;
  void refuse_links_of_another_owner(const std::string& path, const std::string& name) const;
  file_handle claim_new_listing(const std::string& base);
  void take_listing_attributes(const file_handle& file);
  void put_in_place();
  void replace_listing();
  [[noreturn]] void cannot_replace(int error);
  void show_diff();
  std::string carry_late_lines(const std::string& old_name, const std::string& backup_copy);
  bool held_back(dos_line line);
  void write_new_line(std::string_view line);
  [[noreturn]] void write_failed();
  void write_held_tail();

  const settings& settings_;
  std::optional<scratch_folder> scratch_;
  std::unique_ptr<listing_line_reader> listing_;
  std::unique_ptr<block_writer> new_listing_;
  std::string listing_file_;     // the file the listing path names, links resolved
  std::string new_listing_name_; // base.tmp, or a free name beside it
  std::string backup_name_;      // base.BAK
  std::vector<std::string> run_names_;  // base.BAK and base.tmp, in every kind of run
  bool backup_is_listing_ = false;
  file_identity listing_identity_;  // the listing as locked
  file_identity backup_copy_identity_;  // a backup made as a copy
  attributes_not_taken attributes_missed_;  // of the listing's, by the new listing
  std::string held_tail_;  // the end-of-text mark and what follows, while added lines may come
  bool last_line_ended_ = true;     // the last line written had a line end
};

}  // namespace notalis

#endif
