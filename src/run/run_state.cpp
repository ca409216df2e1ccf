#include "run/run_state.h"

#include "platform/signals.h"

namespace notalis {

void fatal(std::string message) { throw fatal_error{std::move(message)}; }

void check_stop() {
  if (int signal = pending_stop_signal()) throw stop_signal{signal};
}

void close_entry_streams(run_state& st) {
  st.desc_buf.reset();
  st.desc_read.reset();
  st.diz_file.reset();
}

void put_line(run_state& st, std::string_view line) {
  if (st.dry_run) return;
  if (!st.newfile->write_line(line)) fatal("Can't Write " + st.temp_dirname + "\n");
}

bool read_listing_line(run_state& st, std::string& into) {
  check_stop();
  if (st.tfile->read_line(into)) {
    ++st.totals.lines;
    return true;
  }
  if (st.tfile->error() != 0) fatal("Can't Read " + st.udirname + "\n");
  return false;
}

}  // namespace notalis
