/*
 * Holds the operations the run shares on its state: ending the run by exception, reading the
 * listing and writing the new one. Lines for the new listing all pass through
 * write_new_listing_line(), which keeps last_line_ended true to what was written. With add_new, a
 * final end mark waits in held_end_mark until put_held_end_mark() is called after the added
 * entries.
 */
#include "run/run_state.h"

#include <cerrno>

#include "platform/process.h"
#include "platform/signals.h"

namespace notalis {

void fatal(std::string message) { throw fatal_error{std::move(message)}; }

void fatal(std::string message, const std::string& path, int error) {
  std::string reason = error_text(error) + "\n";
  // The path is added only if the message lacks it: "Can't Read LIST\n" with path LIST gets just
  // the system's reason as its second line.
  if (message.find(path) == std::string::npos) reason = path + ": " + reason;
  throw fatal_error{std::move(message) + reason};
}

void check_stop() {
  if (int signal = pending_stop_signal()) throw stop_signal{signal};
}

void close_entry_streams(run_state& st) {
  st.desc_buf.reset();
  st.desc_read.reset();
  st.diz_file.reset();
}

namespace {

void write_new_listing_line(run_state& st, std::string_view line) {
  st.last_line_ended = line.ends_with('\n');
  if (!st.newfile->write_line(line)) fatal("Can't Write " + st.temp_dirname + "\n", st.temp_dirname, errno);
}

}  // namespace

void put_line(run_state& st, std::string_view line) {
  if (st.dry_run) return;
  // A line after a held mark proves that the mark was not last, so the mark goes out first, in its
  // old place.
  if (!st.held_end_mark.empty()) {
    write_new_listing_line(st, st.held_end_mark);
    st.held_end_mark.clear();
  }
  // A listing that ends in DOS's end mark keeps it last when --add-new
  // appends entries.
  if (st.add_new && line == "\x1a") {
    st.held_end_mark.assign(line);
    return;
  }
  write_new_listing_line(st, line);
}

void put_added_line(run_state& st, std::string_view line) {
  // Goes round put_line(), which would write the held mark before the added line.
  if (!st.dry_run) write_new_listing_line(st, line);
}

void put_held_end_mark(run_state& st) {
  if (st.dry_run || st.held_end_mark.empty()) return;
  write_new_listing_line(st, st.held_end_mark);
  st.held_end_mark.clear();
}

bool read_listing_line(run_state& st, std::string& into) {
  check_stop();
  if (st.tfile->read_line(into)) {
    ++st.totals.lines;
    return true;
  }
  // read_line() gives false at the end and on a failure alike; error() tells them apart, so that a
  // failed read can't pass for a short listing.
  if (st.tfile->error() != 0) fatal("Can't Read " + st.udirname + "\n", st.udirname, st.tfile->error());
  return false;
}

}  // namespace notalis
