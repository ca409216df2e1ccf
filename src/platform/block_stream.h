// Files read and written in large blocks: the listing as it is read, and
// a new file of the run's own as it is written. Bytes only; what the
// bytes mean is the business of the layers above.
#ifndef NOTALIS_PLATFORM_BLOCK_STREAM_H
#define NOTALIS_PLATFORM_BLOCK_STREAM_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/page_buffer.h"

namespace notalis {

// A 64-bit digest of a stream of bytes, the same however the stream is
// cut into pieces: enough to tell whether bytes read earlier are still
// what they were (it guards against accidents, not against an attacker,
// who may change the file later anyway). Every block of the listing
// passes here, 32 bytes a step in lanes that do not wait for each other.
class stream_digest {
 public:
  void add(const char* bytes, std::size_t size);
  std::uint64_t value() const;

 private:
  static constexpr std::size_t group = 32;
  std::uint64_t lanes_[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                             0x082efa98ec4e6c89ull};
  char pending_[group] = {};  // the bytes of an unfinished group
  std::size_t pending_bytes_ = 0;
  std::uint64_t length_ = 0;
};

class block_reader;
class kept_span;

// Bytes a block_reader gave, and where its file holds them: a writer that
// compares a copy with that file takes the bytes without a look where its
// copy has come to `at` (see block_writer::write()). Valid until the
// reader reads on, unless kept (see block_reader::keep()). Bytes that
// are no piece of a block read (a line put together over the end of a
// block) have no reader.
class block_span {
 public:
  block_span() = default;
  // Bytes of no reader's.
  explicit block_span(std::string_view bytes) : bytes_(bytes) {}

  std::string_view bytes() const { return bytes_; }
  std::int64_t at() const { return at_; }
  const block_reader* from() const { return from_; }
  // The span of `size` bytes from `from` on.
  block_span piece(std::size_t from, std::size_t size) const {
    return {bytes_.substr(from, size), from_ != nullptr ? at_ + static_cast<std::int64_t>(from) : -1, from_};
  }

 private:
  friend class block_reader;
  friend class kept_span;
  block_span(std::string_view bytes, std::int64_t at, const block_reader* from) : bytes_(bytes), at_(at), from_(from) {}

  std::string_view bytes_;
  std::int64_t at_ = -1;
  const block_reader* from_ = nullptr;
};

// A span that keeps the block it lies in: valid as long as it is,
// whatever its reader reads meanwhile, and even once the reader is gone.
class kept_span {
 public:
  const block_span& span() const { return span_; }
  std::string_view bytes() const { return span_.bytes(); }

  // Takes in `bytes` when they follow the span at once in its block;
  // false (and the span as it was) when they do not.
  bool extend(std::string_view bytes) {
    const char* end = span_.bytes_.data() + span_.bytes_.size();
    if (bytes.data() != end || bytes.size() > static_cast<std::size_t>(block_end_ - end)) return false;
    span_.bytes_ = {span_.bytes_.data(), span_.bytes_.size() + bytes.size()};
    return true;
  }

 private:
  friend class block_reader;
  kept_span(block_span span, std::shared_ptr<const page_buffer> block, const char* block_end)
      : span_(span), block_(std::move(block)), block_end_(block_end) {}

  block_span span_;
  std::shared_ptr<const page_buffer> block_;
  const char* block_end_;
};

class block_reader {
 public:
  // Null when the file cannot be opened or is not a regular file (errno
  // tells why). With `for_update` it is opened for reading and writing,
  // though only read.
  static std::unique_ptr<block_reader> open(const std::string& path, bool for_update);
  // A reader of a regular file already open.
  static std::unique_ptr<block_reader> of(file_handle file);
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;

  // The next block of the file, valid until the next call; empty at the
  // end of the file. A read error counts as the end and is kept in
  // error().
  std::string_view next_block();
  int error() const { return error_; }

  // `bytes`, a view into the block next_block() gave last, as a span of
  // the file; bytes that lie elsewhere as bytes of no reader's.
  block_span span_of(std::string_view bytes) const {
    std::uintptr_t from =
        reinterpret_cast<std::uintptr_t>(bytes.data()) - reinterpret_cast<std::uintptr_t>(newest_data_);
    if (from <= newest_size_ && bytes.size() <= newest_size_ - from)
      return {bytes, newest_offset_ + static_cast<std::int64_t>(from), this};
    return block_span(bytes);
  }

  // `bytes`, a view into one of the blocks read last, as a span that
  // keeps its block: the reader then reads on into another. Nothing when
  // they lie in no such block.
  std::optional<kept_span> keep(std::string_view bytes) const;

  // From the first block on, reads the same bytes of `other` alongside
  // each block and compares them: other_agrees() then says whether
  // `other` holds every byte read so far at the same place, so that a
  // copy of the file is known to be one without reading the file twice.
  // stop_comparing_alongside() gives that up (and `other`) for good.
  void compare_alongside(file_handle other);
  bool other_agrees() const { return other_agrees_; }
  const file_handle& other() const { return other_; }
  void stop_comparing_alongside();

  // The bytes taken from the file so far, and the last of them.
  std::int64_t bytes_read() const { return bytes_read_; }
  char last_byte() const { return last_byte_; }

  // Whatever the file holds beyond what was read (bytes a writer added
  // since), appended to `bytes` and counted as read; false on a read
  // error.
  bool read_rest(std::string& bytes);

  const file_handle& file() const { return file_; }

  // Closes the file (and lets go of its lock), so that a platform where
  // an open file's name cannot be replaced can replace it; until
  // reopen_as(), nothing more is read.
  void let_go();

  // Reads on through `other_name`, another name of the file that was let
  // go of, from where reading stopped. False (errno set) when
  // `other_name` is not that file.
  bool reopen_as(const std::string& other_name);

  // Takes the run's lock for the file's life, without waiting; false when
  // another process holds it.
  bool lock();

  // True when the file still begins with every byte read through
  // next_block(), as it stood when it was `opened` (looked at before the
  // first read) or grown since: bytes appended meanwhile are no change.
  // Read again only when the file is not as it was.
  bool unchanged_since(const file_identity& opened) const;

  // Reads on through a read-only handle of its own of the same file (see
  // reopen_for_reading()); false (errno set) when none can be had.
  bool read_only_from_here();

  // Compares `bytes` with the file's bytes from `at`, as far as the last
  // few blocks read still hold them: true when they agree, false when
  // they differ; nothing when those bytes are no longer held.
  std::optional<bool> holds(std::int64_t at, std::string_view bytes) const;

 private:
  block_reader(file_handle file, std::size_t block);

  // The blocks read last, the newest at the back, so that a copy of the
  // file can be checked against them without reading them again. A block
  // a kept span holds is left to the span; of those, a few are kept to
  // read into again once no span holds them.
  static constexpr std::size_t kept_blocks = 3;
  static constexpr std::size_t spare_blocks = 8;
  struct kept_block {
    std::int64_t offset = 0;
    std::shared_ptr<page_buffer> bytes;
  };

  // The kept block that holds the byte at `at`, or null.
  const kept_block* block_holding(std::int64_t at) const;

  file_handle file_;
  std::optional<file_identity> let_go_of_;  // the file, once closed by let_go()
  std::size_t block_size_;
  std::vector<kept_block> blocks_;  // a ring of kept_blocks
  std::vector<std::shared_ptr<page_buffer>> spare_;
  std::size_t newest_ = 0;
  // The newest block's bytes and where the file holds them.
  const char* newest_data_ = nullptr;
  std::size_t newest_size_ = 0;
  std::int64_t newest_offset_ = 0;
  std::int64_t bytes_read_ = 0;
  std::int64_t block_bytes_ = 0;  // of bytes_read_, those next_block() gave
  stream_digest digest_;          // of those bytes
  file_handle other_;             // read alongside, while it agrees
  std::unique_ptr<page_buffer> other_block_;
  bool other_agrees_ = false;
  char last_byte_ = 0;
  int error_ = 0;
};

// A new file of the run's own. Unless it is kept, its name is removed
// when the writer goes, so that a run that stops early leaves nothing
// half written.
class block_writer {
 public:
  // Writes into `file`, a new file the run created at `path`.
  block_writer(file_handle file, std::string path);
  ~block_writer();
  block_writer(const block_writer&) = delete;
  block_writer& operator=(const block_writer&) = delete;

  // Writes `bytes`, through a buffer. False once any write has failed
  // (errno tells why); nothing after a failure reaches the file.
  bool write(std::string_view bytes) {
    // Writing on after a difference: most lines fit in the block.
    if (original_ == nullptr && !failed_ && buffer_.append(bytes)) return true;
    return write_slowly(bytes);
  }

  // Writes the span's bytes. A span the original gave (see
  // write_only_differences_from()), where the file has come to, is the
  // original's own bytes there: taken at once, neither copied nor
  // compared.
  bool write(const block_span& span) {
    if (original_ != nullptr && span.from() == original_ && span.at() == written_ && buffer_.size() == 0) {
      written_ += static_cast<std::int64_t>(span.bytes().size());
      return true;
    }
    return write_slowly(span);
  }

  // Compares what is written with `original` instead of writing it, as
  // long as the two agree: a copy that changes nothing then costs no
  // writing at all. At the first difference the agreeing part is copied
  // from `original` (within the kernel where it can be) and writing goes
  // on as usual, and the original stops comparing alongside (see
  // block_reader::compare_alongside()). `original` must outlive the
  // writer.
  void write_only_differences_from(block_reader& original) { original_ = &original; }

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

  // Puts the finished file in place at `to` through a second name of its
  // own (a hard link renamed onto `to`), so that its own name still names
  // it, locked, until the writer closes, and only then is removed: a name
  // claimed with claim_new_file() stays claimed for the whole run. Where
  // the file system has no hard links, it is renamed onto `to`.
  bool place_at(const std::string& to);

  // True once the file is in place: kept, or placed at a name of its own.
  bool placed() const { return kept_ || placed_; }

  // Writes `bytes` at the end of the finished file, after whatever
  // another writer has put there since it took its new name, and makes
  // them durable; false (errno set) on a failure.
  bool append_at_end(std::string_view bytes);

  // Leaves the file where it is when the writer goes.
  void keep() { kept_ = true; }

  // True while the writer's name still names its file.
  bool still_named() const { return names_file(path_, file_); }

  // Keeps the finished file under a new name of its own beside its name
  // (see name_open_file()), for a file whose name another has taken; the
  // new name, empty (errno set) when none can be made.
  std::string keep_under_new_name();

  // Closes the file, first removing its name unless it is kept; false
  // (errno set) when closing or an earlier write failed.
  bool close();

  const std::string& path() const { return path_; }
  const file_handle& file() const { return file_; }

 private:
  bool write_slowly(std::string_view bytes);
  bool write_slowly(const block_span& span);
  bool flush();
  bool emit(std::string_view bytes);
  bool original_holds(std::string_view bytes);
  bool stop_comparing();

  file_handle file_;
  std::string path_;
  page_buffer buffer_;  // bytes not yet written
  std::int64_t written_ = 0;
  std::int64_t written_back_ = 0;         // written_ when writing back was last started
  block_reader* original_ = nullptr;      // while the file agrees with it
  std::unique_ptr<page_buffer> compare_;  // the original's bytes, for comparing
  bool failed_ = false;
  bool kept_ = false;
  bool placed_ = false;
  int saved_errno_ = 0;
};

}  // namespace notalis

#endif
