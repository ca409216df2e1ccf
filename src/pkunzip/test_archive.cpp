#include "pkunzip/test_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "pkunzip/archive_formats.h"
#include "platform/files.h"
#include "platform/system.h"

namespace pkunzip {

namespace {

struct source {
  notalis::file_handle handle;
  std::int64_t offset = 0;
  char buffer[1 << 16];
};

la_ssize_t read_source(struct archive*, void* data, const void** buffer) {
  auto* s = static_cast<source*>(data);
  long long got = notalis::read_at(s->handle, s->offset, s->buffer, sizeof s->buffer);
  if (got < 0) return -1;
  s->offset += got;
  *buffer = s->buffer;
  return static_cast<la_ssize_t>(got);
}

la_int64_t seek_source(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<source*>(data);
  std::optional<notalis::file_info> info = s->handle.info();
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->offset : (info ? info->identity.size : 0);
  if (base + offset < 0) return ARCHIVE_FATAL;
  s->offset = base + offset;
  return s->offset;
}

// A ZIP read member by member still ends in its end of central directory
// record (22 bytes and a comment of at most 65535); one cut before it is
// not whole, however whole the members before the cut are.
bool zip_end_record_present(const source& s) {
  std::optional<notalis::file_info> info = s.handle.info();
  if (!info) return false;
  const std::int64_t size = info->identity.size;
  const std::int64_t tail = std::min<std::int64_t>(size, 22 + 65535);
  std::string bytes(static_cast<std::size_t>(tail), '\0');
  if (notalis::read_at(s.handle, size - tail, bytes.data(), bytes.size()) != tail) return false;
  for (std::int64_t at = tail - 22; at >= 0; --at) {
    std::string_view record(bytes.data() + at, static_cast<std::size_t>(tail - at));
    if (!record.starts_with("PK\x05\x06")) continue;
    const std::size_t comment = static_cast<unsigned char>(record[20]) | static_cast<unsigned char>(record[21]) << 8;
    // Bytes after the record's comment (a board's own trailer) are let be.
    if (22 + comment <= record.size()) return true;
  }
  return false;
}

}  // namespace

test_report test_archive(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  test_report rep;
  std::unique_ptr<struct archive, int (*)(struct archive*)> owner(archive_read_new(), archive_read_free);
  struct archive* a = owner.get();
  enable_formats(a);
  // Only filters that decode inside this process: for some libarchive
  // would run an outside program when it lacks their library.
  enable_in_process_filters(a);
  auto s = std::make_unique<source>();
  s->handle = notalis::open_regular_file(path, false);
  if (!s->handle) {
    rep.reason = notalis::error_text(errno);
    return rep;
  }
  archive_read_set_callback_data(a, s.get());
  archive_read_set_read_callback(a, read_source);
  archive_read_set_seek_callback(a, seek_source);
  if (archive_read_open1(a) != ARCHIVE_OK) {
    rep.reason = error_of(a);
    rep.not_an_archive = archive_errno(a) == unknown_format_errno;
    return rep;
  }
  struct archive_entry* entry = nullptr;
  static char block[1 << 16];
  for (;;) {
    int next = archive_read_next_header(a, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) {
      rep.reason = error_of(a);
      return rep;
    }
    const char* name = archive_entry_pathname(entry);
    const std::string member = name != nullptr ? name : "?";
    if (archive_entry_is_encrypted(entry)) {
      rep.reason = member + ": encrypted, its data cannot be checked";
      return rep;
    }
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        rep.reason = "the test took too long";
        return rep;
      }
      la_ssize_t got = archive_read_data(a, block, sizeof block);
      if (got == 0) break;
      // A reader warns of a CRC that fails.
      if (got < 0) {
        rep.reason = member + ": " + error_of(a);
        return rep;
      }
    }
  }
  const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == ARCHIVE_FORMAT_ZIP && !zip_end_record_present(*s)) {
    rep.reason = "the end of central directory record is missing";
    return rep;
  }
  // A tar is made of whole 512-byte blocks; one cut inside its end blocks
  // still gives every member.
  std::optional<notalis::file_info> info = s->handle.info();
  if (format == ARCHIVE_FORMAT_TAR && archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE && info &&
      info->identity.size % 512 != 0) {
    rep.reason = "the archive ends inside a 512-byte block";
    return rep;
  }
  rep.whole = true;
  return rep;
}

}  // namespace pkunzip
