/*
 * Copies an old entry from the listing into a scratch file and opens that file again for reading.
 * The order is get_desc, which calls open_desc itself, then rewind_desc, which trades the writer
 * in desc_buf for the reader in desc_read. A failure to create, write, close or reopen the file is
 * fatal.
 */
#include "description/capture.h"

#include <cerrno>

#include "description/layout.h"
#include "listing/entry.h"
#include "platform/files.h"

namespace notalis {

namespace {

void put_scratch_line(run_state& st, std::string_view line) {
  if (!st.desc_buf->write_line(line)) fatal("Can't Write " + scratch_file(st) + "\n", scratch_file(st), errno);
}

}  // namespace

std::string scratch_file(const run_state& st) { return join_path(st.scratch->path(), "temp_id.diz"); }

void open_desc(run_state& st) {
  std::string path = scratch_file(st);
  file_handle file = create_new_file(path);
  if (file) st.desc_buf = std::make_unique<text_writer>(std::move(file), path);
  if (!st.desc_buf) fatal("Can't Open Tempory File\n", path, errno);
}

void get_desc(run_state& st, const std::string& entry_line) {
  st.Dbuf.clear();
  open_desc(st);
  // A last listing line without a line end compares as if it had one.
  st.temp_buf = old_first_part(entry_line, st.description_start);
  put_scratch_line(st, st.temp_buf.empty() ? "\n" : st.temp_buf);
  read_listing_line(st, st.Dbuf);
  while (starts_with_whitespace(st.Dbuf)) {
    put_scratch_line(st, st.Dbuf);
    read_listing_line(st, st.Dbuf);
  }
}

void rewind_desc(run_state& st) {
  // Kept for reading back; the scratch folder is emptied after the entry.
  st.desc_buf->keep();
  if (!st.desc_buf->finish(false) || !st.desc_buf->close())
    fatal("Can't Write " + scratch_file(st) + "\n", scratch_file(st), errno);
  // open_desc tells a failed creation by a null desc_buf, so no old writer may remain.
  st.desc_buf.reset();
  st.desc_read = text_reader::open(scratch_file(st), {.rule = text_rule::exact});
  if (!st.desc_read) fatal("Can't Open Tempory File\n", scratch_file(st), errno);
}

}  // namespace notalis
