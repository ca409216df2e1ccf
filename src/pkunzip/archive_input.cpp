/*
 * Feeds libarchive from a file through read, seek and skip callbacks that share one archive_file.
 * In it, pos is where the next read starts, while at and have bound the part of the block not yet
 * handed over; a seek empties that part. Bytes given to append_to_file() are read as if they
 * followed the file's last byte. attach_file() must run before libarchive opens the archive, and
 * the archive_file must stay in place while it reads.
 */
#include "pkunzip/archive_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "pkunzip/extract.h"
#include "platform/system.h"

namespace pkunzip {

namespace {

// Smaller first reads trip libarchive 3.6's PPMd decoder in 7z archives
// (a 512-byte read after a seek ends it as "Truncated").
constexpr std::size_t first_read = 1 << 10;

bool past_deadline(struct archive* a, archive_file& file) {
  if (std::chrono::steady_clock::now() < file.deadline) return false;
  file.timed_out = true;
  archive_set_error(a, ETIMEDOUT, "%s", not_read_in_time().c_str());
  return true;
}

// Where libarchive stands in the file: where the next read starts, less
// what of the block it has not been handed yet.
std::int64_t reader_position(archive_file& file) { return file.pos - static_cast<std::int64_t>(file.have - file.at); }

}  // namespace

std::string not_read_in_time() {
  return "not read to its end within " + std::to_string(run_time_limit_seconds) + " seconds";
}

long long read_file_at(const archive_file& file, std::int64_t offset, char* into, std::size_t count) {
  if (file.appended.empty()) return notalis::read_at(file.handle, offset, into, count);
  // size counts the appended bytes too, so they are taken off to find where the file itself ends.
  const std::int64_t own_size = file.size - static_cast<std::int64_t>(file.appended.size());
  long long n = 0;
  if (offset < own_size) {
    std::size_t own = static_cast<std::size_t>(std::min<std::int64_t>(count, own_size - offset));
    n = notalis::read_at(file.handle, offset, into, own);
    // After a short or failed read the appended bytes would land at the wrong place, so the result
    // goes back as it is.
    if (n != static_cast<long long>(own)) return n;
  }
  // With 100 bytes of its own and 20 appended, a read of 30 at 90 takes 10 from the file, and from
  // is then 90 + 10 - 100 = 0, the start of the appended bytes.
  std::size_t from = static_cast<std::size_t>(offset + n - own_size);
  if (from < file.appended.size()) {
    std::size_t more = std::min(count - static_cast<std::size_t>(n), file.appended.size() - from);
    std::memcpy(into + n, file.appended.data() + from, more);
    n += static_cast<long long>(more);
  }
  return n;
}

void append_to_file(archive_file& file, std::string bytes) {
  // Call this once per file: the bytes are replaced, but the size is added to.
  file.appended = std::move(bytes);
  file.size += static_cast<std::int64_t>(file.appended.size());
}

la_ssize_t read_archive(struct archive* a, void* data, const void** buffer) {
  auto* file = static_cast<archive_file*>(data);
  if (past_deadline(a, *file)) return ARCHIVE_FATAL;
  if (file->slice != 0) {
    // The block is refilled only once all of it is handed over, as the buffer given to libarchive
    // points into it.
    if (file->at == file->have) {
      long long n = read_file_at(*file, file->pos, file->block.get(), block_size);
      if (n <= 0) return n;
      file->pos += n;
      file->at = 0;
      file->have = static_cast<std::size_t>(n);
    }
    // With a slice of 100 and 250 bytes in the block, libarchive gets 100, 100 and 50.
    std::size_t n = std::min(file->slice, file->have - file->at);
    *buffer = file->block.get() + file->at;
    file->at += n;
    return static_cast<la_ssize_t>(n);
  }
  std::size_t want = std::max(first_read, std::min(file->next_read, block_size));
  long long n = read_file_at(*file, file->pos, file->block.get(), want);
  if (n > 0) file->pos += n;
  // Reads after a seek start at 1024 bytes and double up to block_size, so jumping about costs
  // little and a long run is read in large blocks.
  file->next_read = want * 2;
  *buffer = file->block.get();
  return n;
}

la_int64_t seek_archive(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* file = static_cast<archive_file*>(data);
  // pos is ahead of libarchive by the bytes not handed over: at pos 4096 with 1000 left, a move of
  // 10 leads to 3106. This must come before the next line clears the counts.
  if (whence == SEEK_CUR) offset -= static_cast<la_int64_t>(file->have - file->at);
  file->at = file->have = 0;
  file->next_read = first_read;
  std::int64_t at = -1;
  if (whence == SEEK_SET)
    at = offset;
  else if (whence == SEEK_CUR)
    at = file->pos + offset;
  else if (file->size >= 0)
    at = file->size + offset;
  else
    at = notalis::seek_file(file->handle, offset, whence);
  // A failed seek leaves pos where it was.
  if (at >= 0) file->pos = at;
  // A reader that looks past the end of the file was sent there by the
  // archive's own structure.
  if (file->size >= 0 && at > file->size) file->cut_short = true;
  return at < 0 ? ARCHIVE_FATAL : at;
}

la_int64_t skip_archive(struct archive* a, void* data, la_int64_t request) {
  auto* file = static_cast<archive_file*>(data);
  // Skipping nothing makes libarchive read instead, and read_archive() then reports the timeout.
  if (past_deadline(a, *file)) return 0;
  std::int64_t from = reader_position(*file);
  if (from < 0) return 0;
  std::int64_t to = from + request;
  if (file->size >= 0 && to > file->size) {
    file->cut_short = true;
    // From 900 in a file of 1000, a skip of 300 stops at 1000 and returns 100; the max keeps a
    // start already past the end from moving back.
    to = std::max(from, file->size);
  }
  std::int64_t at = seek_archive(a, data, to, SEEK_SET);
  return at < 0 ? 0 : at - from;
}

la_ssize_t read_peek(struct archive*, void* data, const void** buffer) {
  auto* file = static_cast<archive_file*>(data);
  // Reads at most 4096 bytes and leaves pos, at and have alone, so it does not mix with the
  // callbacks above.
  long long n = notalis::read_some(file->handle, file->block.get(), 1 << 12);
  *buffer = file->block.get();
  return n;
}

bool attach_file(struct archive* a, archive_file& file, const std::string& path) {
  file.handle = notalis::open_regular_file(path, false);
  if (!file.handle) {
    archive_set_error(a, errno, "%s", notalis::error_text(errno).c_str());
    return false;
  }
  // If the info cannot be had, size keeps its earlier value; a negative one turns off the
  // end-of-file checks in seek and skip.
  if (std::optional<notalis::file_info> info = file.handle.info()) file.size = info->identity.size;
  archive_read_set_callback_data(a, &file);
  archive_read_set_read_callback(a, read_archive);
  archive_read_set_seek_callback(a, seek_archive);
  archive_read_set_skip_callback(a, skip_archive);
  return true;
}

std::string error_of(struct archive* a) {
  // libarchive returns null when no error has been set.
  const char* text = archive_error_string(a);
  std::string error = text != nullptr ? text : "unknown error";
  // Some of libarchive's messages end in a line end of their own.
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  return error;
}

}  // namespace pkunzip
