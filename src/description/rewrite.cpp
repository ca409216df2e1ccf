#include "description/rewrite.h"

#include <cerrno>

#include "description/capture.h"
#include "description/layout.h"
#include "platform/files.h"

namespace notalis {

void comp_diz(run_state& st, const std::string& old_first) {
  std::string path = join_path(st.scratch->path(), st.file_type);
  st.diz_file = text_reader::open(path, {.rule = text_rule::dos, .complete_last = true});
  if (!st.diz_file) fatal("Can't Open Description File\n", path, errno);
  st.diz_file->read_line(st.diz_buf);
  st.compares = compare_first_lines(old_first, st.diz_buf);
}

void build_line(run_state& st) {
  st.built = entry_line(st.file_name, st.file_size_str, st.file_date_str, st.diz_buf);
  put_line(st, st.built);
  while (st.diz_file->read_line(st.built)) put_line(st, continuation_line(st.built));

  rewind_desc(st);
  // Line 1 is the old entry line's description part: carried over, it
  // must become a continuation line, or the next run would take it for
  // an entry line.
  bool first = true;
  while (st.desc_read->read_line(st.built)) {
    if (has_marker(st.built)) put_line(st, first ? continuation_line(st.built) : with_line_end(st.built));
    first = false;
  }
  st.desc_read.reset();
}

void put_desc(run_state& st) {
  rewind_desc(st);
  std::string desc_str;
  st.desc_read->read_line(desc_str);  // line 1 is part of the entry line, already written
  while (st.desc_read->read_line(desc_str)) put_line(st, desc_str);
  st.desc_read.reset();
}

}  // namespace notalis
