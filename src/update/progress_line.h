// The progress line of a quiet run on a terminal: the archives done of
// those found so far and the time gone, on standard error, redrawn at
// most four times a second, and erased at the end.
#ifndef NOTALIS_UPDATE_PROGRESS_LINE_H
#define NOTALIS_UPDATE_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <string>

namespace notalis {

// The line's words: "notalis: 3 of 10 archives, 1:05".
std::string progress_text(long done, long known, long seconds);

class progress_line {
 public:
  // `shown`: drawn at all; else only counted.
  explicit progress_line(bool shown) : shown_(shown) {}
  // A run that stops leaves no progress line behind its message.
  ~progress_line() { erase(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  void archive_found_ahead() { ++known_; }
  void archive_done();
  void erase();

 private:
  const bool shown_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_ = started_;
  std::size_t drawn_width_ = 0;
  long done_ = 0;
  long known_ = 0;
};

}  // namespace notalis

#endif
