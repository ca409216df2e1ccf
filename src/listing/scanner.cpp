#include "listing/scanner.h"

#include "description/capture.h"
#include "description/extraction.h"
#include "description/layout.h"
#include "description/rewrite.h"
#include "listing/entry.h"
#include "platform/console.h"
#include "platform/files.h"
#include "run/report.h"

namespace notalis {

namespace {

// The extractor's status when no member matched: the archive is fine, it
// just carries no description.
constexpr int extractor_found_nothing = 1;

// Handles the entry in temp_str, whose archive is present.
void handle_present_entry(run_state& st) {
  ++st.totals.present;
  check_diz(st, st.full_file_name);
  if (st.result != 0 || !choose_description(st)) {
    // No description: the entry line goes out as it is, and its
    // continuation lines follow as ordinary lines.
    bool extractor_ok = st.result == 0 || st.result == extractor_found_nothing;
    record_entry(st, extractor_ok ? entry_outcome::no_description : entry_outcome::extractor_failed);
    put_line(st, st.temp_str);
    read_listing_line(st, st.linebuf);
    return;
  }
  if (!st.dry_run && !st.quiet) console_out("Found Description File\n");
  get_desc(st, st.temp_str);
  st.linebuf = st.Dbuf;
  comp_diz(st, st.temp_buf);
  record_entry(st, st.compares != 0 ? entry_outcome::rewritten : entry_outcome::unchanged);
  if (st.compares != 0) {
    build_line(st);
  } else {
    put_line(st, st.temp_str);
    put_desc(st);
  }
}

// True when `path` is one of the files around the listing, which are
// never uploads.
bool is_listing_file(const run_state& st, const file_info& info) {
  std::optional<file_info> listing = st.tfile->file().info();
  std::optional<file_info> backup = st.backup_name.empty() ? std::nullopt : stat_path(st.backup_name);
  std::optional<file_info> new_listing = st.newfile ? st.newfile->file().info() : std::nullopt;
  for (const auto& own : {listing, backup, new_listing})
    if (own && own->identity.same_file(info.identity)) return true;
  return false;
}

}  // namespace

void add_new_entries(run_state& st) {
  if (!st.upload_index) st.upload_index = folder_index::read(st.upload_folder);
  bool first = true;
  for (const std::string& name : st.upload_index->unmarked()) {
    if (!can_stand_as_entry_name(name)) continue;
    std::string path = join_path(st.upload_folder, name);
    std::optional<file_info> info = stat_path(path);
    if (!info || !info->regular || is_listing_file(st, *info)) continue;
    if (first && !st.last_line_ended) put_added_line(st, "\n");
    first = false;
    st.file_name = name;
    st.file_size_str = std::to_string(info->identity.size);
    st.file_date_str = listing_date(info->identity.mtime_ns);
    st.temp_buf.clear();
    st.diz_buf.clear();
    check_diz(st, path);
    bool described = st.result == 0 && choose_description(st);
    if (described) comp_diz(st, st.temp_buf);
    record_entry(st, entry_outcome::added);
    put_added_line(st, entry_line(st.file_name, st.file_size_str, st.file_date_str, st.diz_buf));
    if (described)
      while (st.diz_file->read_line(st.built)) put_added_line(st, continuation_line(st.built));
    close_entry_streams(st);
    st.scratch->empty();
  }
  put_held_end_mark(st);
}

bool name_of_file(run_state& st) {
  std::optional<entry_fields> fields = split_entry_line(st.linebuf);
  if (!fields) return false;
  st.file_name = fields->file_name();
  st.file_size_str.assign(fields->size);
  st.file_date_str.assign(fields->date);
  st.description_start = description_start(st.linebuf, *fields);
  return names_plain_file(st.file_name);
}

void get_file_name(run_state& st) {
  st.temp_str.clear();
  while (st.done != 0) {
    if (st.tfile->eof()) return;
    st.file_name.clear();
    bool entry = is_entry_line(st.linebuf);
    st.totals.entries += entry;
    if (entry && name_of_file(st)) {
      if (!st.upload_index) st.upload_index = folder_index::read(st.upload_folder);
      std::optional<std::string> archive = find_regular_file(*st.upload_index, st.upload_folder, st.file_name);
      if (st.add_new) st.upload_index->mark(st.file_name);
      st.done = archive ? 0 : 1;
      if (archive) st.full_file_name = *archive;
      st.totals.missing += !archive;
    }
    if (st.done == 0) {
      st.temp_str = st.linebuf;
      handle_present_entry(st);
    } else {
      // linebuf is never cut up by the split, so it is its own unchanged copy.
      put_line(st, st.linebuf);
      read_listing_line(st, st.linebuf);
    }
  }
  if (starts_with_whitespace(st.linebuf)) {
    put_line(st, st.linebuf);
    read_listing_line(st, st.linebuf);
  }
  close_entry_streams(st);
  // Nothing one archive brought may be read as another's.
  st.scratch->empty();
}

}  // namespace notalis
