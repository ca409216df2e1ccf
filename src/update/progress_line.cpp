/*
 * Counts finished archives and redraws the count in place on one console line. archive_done() and
 * erase() share drawn_width_, the width last drawn, to blank out what is left of it.
 */
#include "update/progress_line.h"

#include "format/report.h"
#include "platform/console.h"

namespace notalis {

std::string progress_text(long done, long known, long seconds) {
  return "notalis: " + std::to_string(done) + " of " + counted(known, "archive", "archives") + ", " +
         std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
}

void progress_line::archive_done() {
  ++done_;
  if (!shown_) return;
  auto now = std::chrono::steady_clock::now();
  // drawn_ starts out equal to started_, so nothing is drawn in the first 250 ms; the count above
  // goes on regardless.
  if (now - drawn_ < std::chrono::milliseconds(250)) return;
  drawn_ = now;
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - started_).count());
  std::string line = progress_text(done_, known_, seconds);
  std::string padding(line.size() < drawn_width_ ? drawn_width_ - line.size() : 0, ' ');
  drawn_width_ = line.size();
  console_err("\r" + line + padding);
}

void progress_line::erase() {
  if (drawn_width_ > 0) console_err("\r" + std::string(drawn_width_, ' ') + "\r");
  drawn_width_ = 0;
}

}  // namespace notalis
