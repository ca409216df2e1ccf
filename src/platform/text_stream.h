// Line streams over DOS text files (see dos_text.h for the format).
// Readers and writers move blocks, never characters, so that copying a
// listing costs little more than copying its bytes.
#ifndef NOTALIS_PLATFORM_TEXT_STREAM_H
#define NOTALIS_PLATFORM_TEXT_STREAM_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_text.h"
#include "platform/files.h"

namespace notalis {

struct reader_options {
  sub_rule sub = sub_rule::ordinary;
  bool for_update = false;     // open for reading and writing, though only read
  bool complete_last = false;  // a last line without a line end gets one
};

class text_reader {
 public:
  // Null when the file cannot be opened (errno tells why).
  static std::unique_ptr<text_reader> open(const std::string& path, reader_options options);
  ~text_reader();
  text_reader(const text_reader&) = delete;
  text_reader& operator=(const text_reader&) = delete;

  // One line read: `line` is set to the next line, line end kept. False
  // when no character was left; the stream is then at end of file and
  // `line` is empty. A read error counts as the end of the file and is
  // kept in error().
  bool read_line(std::string& line);
  bool eof() const { return eof_; }
  int error() const { return error_; }

  // The identity of the open file, for telling later whether the path
  // still names it.
  file_identity identity() const;

  // Holds an advisory lock for the stream's life; false when another
  // process holds one past `wait_seconds`.
  bool lock(int wait_seconds);

 private:
  text_reader(int fd, reader_options options, std::size_t block);
  bool fill();

  int fd_;
  reader_options options_;
  dos_line_decoder decoder_;
  std::size_t block_size_;
  std::string block_;
  std::string_view pending_;
  bool source_done_ = false;
  bool eof_ = false;
  int error_ = 0;
};

class text_writer {
 public:
  // Creates `path`, or writes over what it holds (finish() cuts off the
  // rest). With `like`, the file takes its
  // permission bits (and its owner, where the process may set it).
  // Null when it cannot be created (errno tells why).
  static std::unique_ptr<text_writer> create(const std::string& path, const file_info* like);
  // Creates a new file of a free name `prefix` + six characters, beside
  // whatever `prefix` names.
  static std::unique_ptr<text_writer> create_unique(const std::string& prefix, const file_info* like);
  ~text_writer();
  text_writer(const text_writer&) = delete;
  text_writer& operator=(const text_writer&) = delete;

  // Writes one line (a line feed at most at its end, as every line read
  // or built has it) as DOS text. False once any write has failed (errno
  // tells why); nothing after a failure reaches the file.
  bool write_line(std::string_view line);

  // Writes out what is buffered, syncs it to the disk when `durable`, and
  // closes the file; false when any of that, or any earlier write, failed.
  bool finish(bool durable);

  const std::string& path() const { return path_; }

 private:
  text_writer(int fd, std::string path);
  bool flush();

  int fd_;
  std::string path_;
  std::string buffer_;  // DOS text not yet written
  off_t written_ = 0;
  bool failed_ = false;
  int saved_errno_ = 0;
};

}  // namespace notalis

#endif
