// The block streams on every platform: all they ask of the system goes
// through the file calls of files.h.
#include "platform/block_stream.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace notalis {

namespace {

constexpr std::size_t block_size = 1 << 18;
// Written back sixteen blocks at a time: a push towards the disk for each
// block cost more than it saved.
constexpr std::int64_t writing_back_bytes = std::int64_t(16) << 18;

}  // namespace

namespace {

// The 128-bit product of two words, its halves folded into one.
std::uint64_t folded_product(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ using wide = unsigned __int128;
  wide product = static_cast<wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
  std::uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32, b_lo = b & 0xffffffffu, b_hi = b >> 32;
  std::uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo, lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
  std::uint64_t cross = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
  return ((cross << 32) | (lo_lo & 0xffffffffu)) ^ (hi_hi + (hi_lo >> 32) + (cross >> 32));
#endif
}

// A step of a lane over 16 bytes: the lane and the first word, times the
// second word and a constant, so that the lane's every earlier byte and
// both words reach every bit of the next lane.
std::uint64_t product_step(std::uint64_t lane, const char* bytes) {
  std::uint64_t word[2];
  std::memcpy(word, bytes, sizeof word);
  return folded_product(word[0] ^ lane, word[1] ^ 0x9e3779b97f4a7c15ull);
}

// 32-byte groups, two lanes of 16 bytes each.
void product_groups(std::uint64_t* lanes, const char* bytes, std::size_t groups) {
  std::uint64_t a = lanes[0], b = lanes[1];
  for (; groups > 0; --groups, bytes += 32) {
    a = product_step(a, bytes);
    b = product_step(b, bytes + 16);
  }
  lanes[0] = a;
  lanes[1] = b;
}

// Where the processor has CRC32C (SSE 4.2), each of four lanes is the
// CRC32C of its 8-byte words, one instruction each: a quarter of the
// instructions, and what file systems use to find damaged blocks.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("sse4.2")]] void crc_groups(std::uint64_t* lanes, const char* bytes, std::size_t groups) {
  std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
  auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  for (; groups > 0; --groups, bytes += 32) {
    a = __builtin_ia32_crc32di(a, word(bytes));
    b = __builtin_ia32_crc32di(b, word(bytes + 8));
    c = __builtin_ia32_crc32di(c, word(bytes + 16));
    d = __builtin_ia32_crc32di(d, word(bytes + 24));
  }
  lanes[0] = a;
  lanes[1] = b;
  lanes[2] = c;
  lanes[3] = d;
}

// Asked of the processor itself: __builtin_cpu_supports would link in
// the compiler's probe of every feature, which runs at every start, and
// CPUID is slow where it traps to a hypervisor.
bool has_crc32c() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSE4_2) != 0;
}
#else
void crc_groups(std::uint64_t*, const char*, std::size_t) {}
bool has_crc32c() { return false; }
#endif

// Chosen once: both reads of a stream are digested alike.
void digest_groups(std::uint64_t* lanes, const char* bytes, std::size_t groups) {
  static const bool crc = has_crc32c();
  if (crc) {
    crc_groups(lanes, bytes, groups);
  } else {
    product_groups(lanes, bytes, groups);
  }
}

}  // namespace

void stream_digest::add(const char* bytes, std::size_t size) {
  length_ += size;
  if (pending_bytes_ != 0) {
    std::size_t n = std::min(size, group - pending_bytes_);
    std::memcpy(pending_ + pending_bytes_, bytes, n);
    pending_bytes_ += n;
    bytes += n;
    size -= n;
    if (pending_bytes_ < group) return;
    digest_groups(lanes_, pending_, 1);
    pending_bytes_ = 0;
  }
  digest_groups(lanes_, bytes, size / group);
  bytes += size / group * group;
  size %= group;
  std::memcpy(pending_, bytes, size);
  pending_bytes_ = size;
}

std::uint64_t stream_digest::value() const {
  std::uint64_t h = length_ * 0x94d049bb133111ebull;
  for (std::uint64_t lane : lanes_) h = std::rotl((h ^ lane) * 0xbf58476d1ce4e5b9ull, 31);
  for (std::size_t i = 0; i < pending_bytes_; ++i) h = (h ^ static_cast<unsigned char>(pending_[i])) * 0x100000001b3ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

std::unique_ptr<block_reader> block_reader::open(const std::string& path, bool for_update) {
  file_handle file = open_regular_file(path, for_update);
  if (!file) return nullptr;
  return of(std::move(file));
}

std::unique_ptr<block_reader> block_reader::of(file_handle file) {
  std::optional<file_info> info = file.info();
  std::int64_t size = info ? info->identity.size : 0;
  // A small file needs no large block.
  std::size_t block = std::min<std::size_t>(block_size, static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) + 1);
  return std::unique_ptr<block_reader>(new block_reader(std::move(file), std::max<std::size_t>(block, 4096)));
}

block_reader::block_reader(file_handle file, std::size_t block) : file_(std::move(file)), block_size_(block) {}

std::string_view block_reader::next_block() {
  if (blocks_.size() < kept_blocks) {
    blocks_.push_back({0, std::make_shared<page_buffer>(block_size_)});
    newest_ = blocks_.size() - 1;
  } else {
    newest_ = (newest_ + 1) % kept_blocks;
  }
  std::shared_ptr<page_buffer>& slot = blocks_[newest_].bytes;
  if (slot.use_count() > 1) {
    // A kept span holds the block: reading goes on in one no span holds.
    auto unheld = std::find_if(spare_.begin(), spare_.end(),
                               [](const std::shared_ptr<page_buffer>& b) { return b.use_count() == 1; });
    if (unheld != spare_.end()) {
      std::swap(slot, *unheld);
    } else {
      if (spare_.size() < spare_blocks) spare_.push_back(slot);
      slot = std::make_shared<page_buffer>(block_size_);
    }
  }
  page_buffer& block = *slot;
  blocks_[newest_].offset = bytes_read_;
  block.resize(0);
  newest_data_ = block.data();
  newest_size_ = 0;
  newest_offset_ = bytes_read_;
  long long n = read_some(file_, block.data(), block.capacity());
  if (n <= 0) {
    if (n < 0) error_ = errno;
    return {};
  }
  bytes_read_ += n;
  block_bytes_ += n;
  block.resize(static_cast<std::size_t>(n));
  newest_size_ = block.size();
  digest_.add(block.data(), block.size());
  last_byte_ = block.data()[n - 1];
  if (other_) {
    std::int64_t from = blocks_[newest_].offset;
    for (std::size_t at = 0; other_agrees_ && at < block.size();) {
      long long got = read_at(other_, from + static_cast<std::int64_t>(at), other_block_->data(), block.size() - at);
      other_agrees_ =
          got > 0 && std::memcmp(other_block_->data(), block.data() + at, static_cast<std::size_t>(got)) == 0;
      at += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    if (!other_agrees_) stop_comparing_alongside();
  }
  return block.view();
}

void block_reader::compare_alongside(file_handle other) {
  if (bytes_read_ != 0 || !other) return;
  other_ = std::move(other);
  other_block_ = std::make_unique<page_buffer>(block_size_);
  other_agrees_ = true;
}

void block_reader::stop_comparing_alongside() {
  other_ = file_handle();
  other_block_.reset();
  other_agrees_ = false;
}

bool block_reader::unchanged_since(const file_identity& opened) const {
  std::optional<file_info> now = file_.info();
  if (!now || now->identity.size < block_bytes_) return false;
  if (now->identity == opened && opened.size == block_bytes_) return true;
  page_buffer again(block_size_);
  stream_digest check;
  for (std::int64_t at = 0; at < block_bytes_;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(block_bytes_ - at, again.capacity()));
    long long n = read_at(file_, at, again.data(), want);
    if (n <= 0) return false;
    check.add(again.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return check.value() == digest_.value();
}

bool block_reader::read_only_from_here() {
  file_handle again = reopen_for_reading(file_);
  if (!again) return false;
  file_ = std::move(again);
  return true;
}

bool block_reader::read_rest(std::string& bytes) {
  if (!file_) return true;
  char block[1 << 16];
  for (;;) {
    long long n = read_at(file_, bytes_read_, block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(block, static_cast<std::size_t>(n));
    bytes_read_ += n;
    last_byte_ = block[n - 1];
  }
}

void block_reader::let_go() {
  if (std::optional<file_info> info = file_.info()) let_go_of_ = info->identity;
  file_ = file_handle();
}

bool block_reader::reopen_as(const std::string& other_name) {
  file_handle other = open_regular_file(other_name, false);
  std::optional<file_info> now = other ? other.info() : std::nullopt;
  if (!let_go_of_ || !now || !let_go_of_->same_file(now->identity)) {
    errno = EINVAL;
    return false;
  }
  if (seek_file(other, bytes_read_, SEEK_SET) != bytes_read_) return false;
  file_ = std::move(other);
  return true;
}

const block_reader::kept_block* block_reader::block_holding(std::int64_t at) const {
  // Most often the newest block, the one being read.
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const kept_block& block = blocks_[(newest_ + blocks_.size() - i) % blocks_.size()];
    if (at >= block.offset && at < block.offset + static_cast<std::int64_t>(block.bytes->size())) return &block;
  }
  return nullptr;
}

std::optional<bool> block_reader::holds(std::int64_t at, std::string_view bytes) const {
  while (!bytes.empty()) {
    const kept_block* found = block_holding(at);
    if (found == nullptr) return std::nullopt;
    std::size_t from = static_cast<std::size_t>(at - found->offset);
    std::size_t n = std::min(bytes.size(), found->bytes->size() - from);
    if (std::memcmp(found->bytes->data() + from, bytes.data(), n) != 0) return false;
    bytes.remove_prefix(n);
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

std::optional<kept_span> block_reader::keep(std::string_view bytes) const {
  for (const kept_block& block : blocks_) {
    const char* start = block.bytes->data();
    std::uintptr_t from = reinterpret_cast<std::uintptr_t>(bytes.data()) - reinterpret_cast<std::uintptr_t>(start);
    std::size_t size = block.bytes->size();
    if (from <= size && bytes.size() <= size - from)
      return kept_span(block_span(bytes, block.offset + static_cast<std::int64_t>(from), this), block.bytes,
                       start + size);
  }
  return std::nullopt;
}

bool block_reader::lock() { return try_lock_file(file_) == lock_outcome::locked; }

block_writer::block_writer(file_handle file, std::string path)
    : file_(std::move(file)), path_(std::move(path)), buffer_(block_size) {}

block_writer::~block_writer() {
  if (!kept_) remove_own_name(path_, file_);
}

// True when the original holds `bytes` where the file has come to.
bool block_writer::original_holds(std::string_view bytes) {
  // Most often the reader still holds them: no second read.
  if (std::optional<bool> held = original_->holds(written_, bytes)) return *held;
  if (!compare_) compare_ = std::make_unique<page_buffer>(block_size);
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t want = std::min(bytes.size() - done, compare_->capacity());
    long long n = read_at(original_->file(), written_ + static_cast<std::int64_t>(done), compare_->data(), want);
    if (n <= 0 || std::memcmp(compare_->data(), bytes.data() + done, static_cast<std::size_t>(n)) != 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool block_writer::stop_comparing() {
  bool copied = copy_file_bytes(original_->file(), file_, written_) && seek_file(file_, written_, SEEK_SET) == written_;
  original_->stop_comparing_alongside();
  original_ = nullptr;
  compare_.reset();
  if (!copied) {
    failed_ = true;
    saved_errno_ = errno;
  }
  return copied;
}

bool block_writer::same_as_original(std::int64_t size) { return flush() && original_ != nullptr && written_ == size; }

// Compares `bytes` with the original or writes them.
bool block_writer::emit(std::string_view bytes) {
  if (failed_) return false;
  if (original_ != nullptr) {
    if (original_holds(bytes)) {
      written_ += static_cast<std::int64_t>(bytes.size());
      return true;
    }
    if (!stop_comparing()) return false;
  }
  if (!write_bytes(file_, bytes.data(), bytes.size())) {
    failed_ = true;
    saved_errno_ = errno;
    return false;
  }
  written_ += static_cast<std::int64_t>(bytes.size());
  // A file of many blocks: start writing them to the disk now, some
  // blocks at a time, so that a sync at the end finds little left to do.
  if (written_ - written_back_ >= writing_back_bytes) {
    start_writing_back(file_, written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return true;
}

bool block_writer::flush() {
  bool ok = emit(buffer_.view());
  buffer_.resize(0);
  return ok;
}

bool block_writer::write_slowly(std::string_view bytes) {
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  if (buffer_.append(bytes)) return true;
  if (!flush()) return false;
  // A line longer than a block goes out as it is.
  if (buffer_.append(bytes)) return true;
  return emit(bytes);
}

bool block_writer::write_slowly(const block_span& span) {
  // The original's own bytes where the file has come to, once what is
  // buffered before them is compared.
  if (original_ != nullptr && span.from() == original_ &&
      span.at() == written_ + static_cast<std::int64_t>(buffer_.size())) {
    if (!flush()) return false;
    if (original_ != nullptr) {
      written_ += static_cast<std::int64_t>(span.bytes().size());
      return true;
    }
  }
  return write(span.bytes());
}

bool block_writer::finish(bool durable) {
  bool ok = flush() && (original_ == nullptr || stop_comparing());
  if (ok && durable && !sync_file(file_)) {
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

bool block_writer::place_at(const std::string& to) {
  std::string second = link_open_file(file_, path_);
  if (second.empty()) return rename_onto(to);
  if (!replace_file(second, to)) {
    int error = errno;
    remove_file(second);
    errno = error;
    return false;
  }
  placed_ = true;
  return true;
}

std::string block_writer::keep_under_new_name() {
  kept_ = true;
  std::string name = name_open_file(file_, written_, path_, true, true);
  if (!name.empty()) path_ = name;
  return name;
}

bool block_writer::append_at_end(std::string_view bytes) {
  if (failed_ || !flush()) return false;
  if (!append_bytes(file_, bytes.data(), bytes.size()) || !sync_file(file_)) {
    failed_ = true;
    saved_errno_ = errno;
    return false;
  }
  return true;
}

bool block_writer::close() {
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
