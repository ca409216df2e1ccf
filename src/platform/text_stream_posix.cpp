/*
 * Moves DOS text between descriptors and lines, a block at a time. On the reading side, fill()
 * reads and decodes a block and leaves `pending_` as a view of it, from which read_line() takes
 * pieces until a line is whole. On the writing side, lines gather in `buffer_` and flush() sends
 * them on once a block is full. A writer must be ended with finish(): the destructor only closes
 * the descriptor, so lines still buffered would be lost.
 */
#include "platform/text_stream.h"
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

// Failures are ignored, so a file whose owner or mode cannot be changed is still written. Without
// `like`, the file keeps the mode it was opened with.
void take_mode_of(int fd, const file_info* like) {
  if (like == nullptr) return;
  // Owner first: changing it may clear set-id bits that fchmod then sets.
  if (::geteuid() == 0) (void)::fchown(fd, like->owner, like->group);
  (void)::fchmod(fd, like->mode);
}

}  // namespace

std::unique_ptr<text_reader> text_reader::open(const std::string& path, reader_options options) {
  int fd = ::open(path.c_str(), (options.for_update ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A directory can be opened for reading, so it is turned away here. The error is put back
    // after close(), which may change errno.
    int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = saved;
    return nullptr;
  }
  // A small file needs no large block.
  std::size_t block = std::min<std::size_t>(block_size, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  // A file of 10 bytes asks for 11 and gets the floor of 4096; one of a megabyte gets the full
  // 262144.
  return std::unique_ptr<text_reader>(new text_reader(fd, options, std::max<std::size_t>(block, 4096)));
}

text_reader::text_reader(int fd, reader_options options, std::size_t block)
    : fd_(fd), options_(options), decoder_(options.sub), block_size_(block) {}

text_reader::~text_reader() { ::close(fd_); }

// Call this only when `pending_` is empty, since it views `block_`, which is overwritten here. A
// block that decodes to nothing is not the end: the loop reads on until text comes, the decoder
// has ended or the source is done.
bool text_reader::fill() {
  while (!source_done_ && !decoder_.ended()) {
    block_.resize(block_size_);
    ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error_ = errno;
      source_done_ = true;
      return false;
    }
    block_.resize(static_cast<std::size_t>(n));
    decoder_.decode(block_);
    pending_ = block_;
    if (!pending_.empty()) return true;
  }
  return false;
}

bool text_reader::read_line(std::string& line) {
  line.clear();
  if (eof_) return false;
  for (;;) {
    // A line may span blocks, so `line` keeps what earlier rounds gathered. When no more comes,
    // those characters are a last line without a line end, returned as true; eof() turns true only
    // at the next call, which finds nothing.
    if (pending_.empty() && !fill()) {
      dos_line_decoder::drop_carriage_returns(line);
      if (line.empty()) {
        eof_ = true;
        return false;
      }
      if (options_.complete_last && line.back() != '\n') line.push_back('\n');
      return true;
    }
    if (dos_line_decoder::take(pending_, line)) return true;
  }
}

file_identity text_reader::identity() const {
  struct stat st;
  file_identity id;
  if (::fstat(fd_, &st) != 0) return id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

bool text_reader::lock(int wait_seconds) {
  const long step_ms = 100;
  // LOCK_NB keeps flock() from blocking, so the wait is counted in pauses: 0 seconds means a
  // single try, 1 second up to 11 tries. Errors other than a held lock or an interruption give up
  // at once.
  for (long waited = 0;; waited += step_ms) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= wait_seconds * 1000L) return false;
    struct timespec pause = {0, step_ms * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

std::unique_ptr<text_writer> text_writer::create(const std::string& path, const file_info* like) {
  // Not emptied here: what was in the file is written over, and finish()
  // cuts off what is left of it, which spares freeing and allocating its
  // blocks again.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  take_mode_of(fd, like);
  return std::unique_ptr<text_writer>(new text_writer(fd, path));
}

std::unique_ptr<text_writer> text_writer::create_unique(const std::string& prefix, const file_info* like) {
  std::string path = prefix + "XXXXXX";
  // mkostemp() puts the chosen letters over the X's in place, so `path` then names the file that
  // was made.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  take_mode_of(fd, like);
  return std::unique_ptr<text_writer>(new text_writer(fd, path));
}

text_writer::text_writer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

text_writer::~text_writer() {
  if (fd_ >= 0) ::close(fd_);
}

bool text_writer::flush() {
  if (failed_) return false;
  if (!write_all(fd_, buffer_.data(), buffer_.size())) {
    failed_ = true;
    saved_errno_ = errno;
    return false;
  }
  // Counts only bytes that reached the file; finish() relies on it as the final length.
  written_ += static_cast<off_t>(buffer_.size());
  buffer_.clear();
  return true;
}

bool text_writer::write_line(std::string_view line) {
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  append_one_dos_line(buffer_, line);
  if (buffer_.size() < block_size) return true;
  off_t from = written_;
  if (!flush()) return false;
#ifdef __linux__
  // A file of many blocks: start writing each to the disk now, so that a
  // sync at the end finds little left to do.
  ::sync_file_range(fd_, from, written_ - from, SYNC_FILE_RANGE_WRITE);
#endif
  return true;
}

bool text_writer::finish(bool durable) {
  // A repeated call finds the descriptor gone and just gives the earlier result again.
  if (fd_ < 0) return !failed_;
  bool ok = flush();
  // Must follow the flush, which brings `written_` up to date. If create() opened a file of 1000
  // bytes and 600 were written, the old last 400 go here.
  if (ok && ::ftruncate(fd_, written_) != 0) {
    ok = false;
    saved_errno_ = errno;
  }
  if (ok && durable && ::fsync(fd_) != 0) {
    ok = false;
    saved_errno_ = errno;
  }
  // Closes even after a failure, so the descriptor never leaks, but an error from close() is
  // recorded only if nothing failed before it.
  if (::close(fd_) != 0 && ok) {
    ok = false;
    saved_errno_ = errno;
  }
  fd_ = -1;
  failed_ = !ok;
  if (!ok) errno = saved_errno_;
  return ok;
}

}  // namespace notalis
