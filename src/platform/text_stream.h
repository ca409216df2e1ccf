// Line streams over DOS text files (see dos_text.h for the format).
// Readers and writers move blocks, never characters, so that copying a
// listing costs little more than copying its bytes.
#ifndef NOTALIS_PLATFORM_TEXT_STREAM_H
#define NOTALIS_PLATFORM_TEXT_STREAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_text.h"
#include "platform/files.h"

namespace notalis {

struct reader_options {
  text_rule rule = text_rule::exact;
  bool for_update = false;     // open for reading and writing, though only read
  bool complete_last = false;  // a last line without a line end gets one
};

class text_reader {
 public:
  // Null when the file cannot be opened or is not a regular file (errno
  // tells why).
  static std::unique_ptr<text_reader> open(const std::string& path, reader_options options);
  text_reader(const text_reader&) = delete;
  text_reader& operator=(const text_reader&) = delete;

  // One line read: `line` is set to the next line, line end kept. False
  // when no character was left; the stream is then at end of file and
  // `line` is empty. A read error counts as the end of the file and is
  // kept in error().
  bool read_line(std::string& line);
  bool eof() const { return eof_; }
  int error() const { return error_; }

  // The bytes taken from the file so far, and the last of them.
  std::int64_t bytes_read() const { return bytes_read_; }
  char last_byte() const { return last_byte_; }

  // Whatever the file holds beyond what was read (bytes a writer added
  // since), appended to `bytes` and counted as read; false on a read
  // error.
  bool read_rest(std::string& bytes);

  const file_handle& file() const { return file_; }

  // Holds an advisory lock for the stream's life; false when another
  // process holds one past `wait_seconds` (or a stop signal came).
  bool lock(int wait_seconds);

 private:
  text_reader(file_handle file, reader_options options, std::size_t block);
  bool fill();

  file_handle file_;
  reader_options options_;
  dos_line_decoder decoder_;
  std::size_t block_size_;
  std::string block_;
  std::string_view pending_;
  std::int64_t bytes_read_ = 0;
  char last_byte_ = 0;
  bool source_done_ = false;
  bool eof_ = false;
  int error_ = 0;
};

// A new file of the run's own, written as DOS text. Unless it is kept,
// its name is removed when the writer goes, so that a run that stops
// early leaves nothing half written.
class text_writer {
 public:
  // Writes into `file`, a new file the run created at `path`.
  text_writer(file_handle file, std::string path);
  ~text_writer();
  text_writer(const text_writer&) = delete;
  text_writer& operator=(const text_writer&) = delete;

  // Writes one line (a line feed at most at its end, as every line read
  // or built has it) as DOS text. False once any write has failed (errno
  // tells why); nothing after a failure reaches the file.
  bool write_line(std::string_view line);

  // Writes `bytes` as they are.
  bool write_bytes(std::string_view bytes);

  // Compares what is written with `original` instead of writing it, as
  // long as the two agree: a copy that changes nothing then costs no
  // writing at all. At the first difference the agreeing part is copied
  // from `original` (within the kernel where it can be) and writing goes
  // on as usual. `original` must outlive the writer.
  void write_only_differences_from(const file_handle& original) { original_ = &original; }

  // True when everything written so far is what the original holds, and
  // that is `size` bytes: the file would be the original's first `size`
  // bytes. Nothing is then in the file itself until finish().
  bool same_as_original(std::int64_t size);

  // Writes out what is buffered (and what agreed with the original) and,
  // when `durable`, syncs it to the disk; false when any of that, or any
  // earlier write, failed. The file stays open.
  bool finish(bool durable);

  // Renames the finished file onto `to`; from then on it is kept.
  bool rename_onto(const std::string& to);

  // Leaves the file where it is when the writer goes.
  void keep() { kept_ = true; }

  // Closes the file, first removing its name unless it is kept; false
  // (errno set) when closing or an earlier write failed.
  bool close();

  const std::string& path() const { return path_; }
  const file_handle& file() const { return file_; }

 private:
  bool flush();
  bool stop_comparing();

  file_handle file_;
  std::string path_;
  std::string buffer_;  // DOS text not yet written
  std::int64_t written_ = 0;
  const file_handle* original_ = nullptr;  // while the file agrees with it
  std::string compare_;                    // the original's bytes, for comparing
  bool failed_ = false;
  bool kept_ = false;
  int saved_errno_ = 0;
};

}  // namespace notalis

#endif
