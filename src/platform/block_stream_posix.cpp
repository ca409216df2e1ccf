/*
 * Reads a file block by block, and writes a new file through a buffer that can first be held
 * against an original. While original_ is set, flush only compares, and written_ counts bytes that
 * agree though the new file holds none of them yet. The first difference, or finish, makes
 * stop_comparing copy that agreeing start into the new file; from then on flush writes. The first
 * failure stays in failed_ and saved_errno_, and write, finish and close report it again.
 */
#include "platform/block_stream.h"
#include "platform/signals.h"
#include "platform/write_all_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace notalis {

namespace {

constexpr std::size_t block_size = 1 << 18;

}  // namespace

std::unique_ptr<block_reader> block_reader::open(const std::string& path, bool for_update) {
  file_handle file = open_regular_file(path, for_update);
  if (!file) return nullptr;
  std::optional<file_info> info = file.info();
  std::int64_t size = info ? info->identity.size : 0;
  // A small file needs no large block.
  std::size_t block = std::min<std::size_t>(block_size, static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) + 1);
  // A file of 10000 bytes gets a block of 10001, so one read can take it whole; one of 100 bytes,
  // or of unknown size, gets 4096.
  return std::unique_ptr<block_reader>(new block_reader(std::move(file), std::max<std::size_t>(block, 4096)));
}

block_reader::block_reader(file_handle file, std::size_t block) : file_(std::move(file)), block_size_(block) {}

std::string_view block_reader::next_block() {
  for (;;) {
    block_.resize(block_size_);
    ssize_t n = ::read(file_.fd(), block_.data(), block_.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file and a failed read both give an empty view; only error_ tells them apart.
    if (n <= 0) {
      if (n < 0) error_ = errno;
      return {};
    }
    bytes_read_ += n;
    last_byte_ = block_[static_cast<std::size_t>(n) - 1];
    return std::string_view(block_.data(), static_cast<std::size_t>(n));
  }
}

bool block_reader::read_rest(std::string& bytes) {
  char block[1 << 16];
  for (;;) {
    // Reads at bytes_read_ without moving the descriptor's offset; on failure, bytes keeps what
    // was appended before it.
    ssize_t n = ::pread(file_.fd(), block, sizeof block, bytes_read_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(block, static_cast<std::size_t>(n));
    bytes_read_ += n;
    last_byte_ = block[n - 1];
  }
}

// Tries once even when wait_seconds is 0; with 1 it makes up to 11 tries with 10 pauses between
// them. A pending stop signal ends the wait early.
bool block_reader::lock(int wait_seconds) {
  const long step_ms = 100;
  for (long waited = 0;; waited += step_ms) {
    if (::flock(file_.fd(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= wait_seconds * 1000L || pending_stop_signal() != 0) return false;
    struct timespec pause = {0, step_ms * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

block_writer::block_writer(file_handle file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

block_writer::~block_writer() {
  if (!kept_) remove_own_name(path_, file_);
}

// True when the next `size` bytes of the original, from where the file
// has come to, are `bytes`.
bool original_holds(const file_handle& original, std::int64_t at, std::string_view bytes, std::string& scratch) {
  scratch.resize(bytes.size());
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(original.fd(), scratch.data() + got, bytes.size() - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // An original that ends early or can't be read counts as different, which sends flush on to
    // copying and writing.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(scratch) == bytes;
}

bool block_writer::stop_comparing() {
  bool copied = copy_file_bytes(*original_, file_, written_) && ::lseek(file_.fd(), written_, SEEK_SET) == written_;
  original_ = nullptr;
  compare_ = std::string();
  if (!copied) {
    failed_ = true;
    saved_errno_ = errno;
  }
  return copied;
}

bool block_writer::same_as_original(std::int64_t size) {
  // flush must come first, as it may find a difference and clear original_. The size check turns
  // down a new file that is only the original's beginning, say 10 bytes of 30.
  return flush() && original_ != nullptr && written_ == size;
}

bool block_writer::flush() {
  if (failed_) return false;
  if (original_ != nullptr) {
    if (original_holds(*original_, written_, buffer_, compare_)) {
      written_ += static_cast<std::int64_t>(buffer_.size());
      buffer_.clear();
      return true;
    }
    if (!stop_comparing()) return false;
  }
  if (!write_all(file_.fd(), buffer_.data(), buffer_.size())) {
    failed_ = true;
    saved_errno_ = errno;
    return false;
  }
  written_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  return true;
}

bool block_writer::write(std::string_view bytes) {
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  buffer_.append(bytes);
  if (buffer_.size() < block_size) return true;
  off_t from = written_;
  // Taken before flush, which may itself switch from comparing to writing.
  bool writing = original_ == nullptr;
  if (!flush()) return false;
  if (!writing) return true;
#ifdef __linux__
  // A file of many blocks: start writing each to the disk now, so that a
  // sync at the end finds little left to do.
  ::sync_file_range(file_.fd(), from, written_ - from, SYNC_FILE_RANGE_WRITE);
#endif
  return true;
}

bool block_writer::finish(bool durable) {
  // If everything agreed, the new file is still empty here, and stop_comparing fills it from the
  // original.
  bool ok = flush() && (original_ == nullptr || stop_comparing());
  if (ok && durable && ::fsync(file_.fd()) != 0) {
    ok = false;
    failed_ = true;
    saved_errno_ = errno;
  }
  if (!ok) errno = saved_errno_;
  return ok;
}

bool block_writer::rename_onto(const std::string& to) {
  if (!replace_file(path_, to)) return false;
  path_ = to;
  kept_ = true;
  return true;
}

bool block_writer::close() {
  // The name is removed while file_ is still open, since remove_own_name is given it.
  if (!kept_) remove_own_name(path_, file_);
  bool ok = file_.close();
  if (!ok && !failed_) {
    failed_ = true;
    saved_errno_ = errno;
  }
  if (failed_) errno = saved_errno_;
  return !failed_;
}

}  // namespace notalis
