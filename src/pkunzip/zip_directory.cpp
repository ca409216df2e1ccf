/*
 * Takes a ZIP's end record and central directory as bytes already in memory and builds a shorter
 * directory from some of the entries. find_zip_end() comes first, on the file's tail; the caller
 * then cuts out the bytes its result names and passes both to narrow_zip_directory(), which walks
 * them entry by entry. No state is kept between calls, and a failed check gives nullopt, not a
 * partial result.
 */
#include "pkunzip/zip_directory.h"

#include "pkunzip/little_endian.h"

namespace pkunzip {

namespace {

constexpr std::size_t end_record_bytes = 22;
constexpr std::size_t entry_bytes = 46;

// The caller makes sure beforehand that the field lies inside `bytes`.
std::uint32_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(little_endian(bytes, at, 2));
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(little_endian(bytes, at, 4));
}

void put16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8 & 0xff));
}

// The low half goes first: 0x00012345 is appended as the bytes 45 23 01 00. Bits above the 32nd
// are dropped.
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16 & 0xffff);
}

// True when the extra fields `extra` are whole and hold no zip64 field;
// `unicode_path` says whether they hold an Info-ZIP Unicode path.
bool plain_extra(std::string_view extra, bool& unicode_path) {
  unicode_path = false;
  std::size_t at = 0;
  while (at < extra.size()) {
    if (extra.size() - at < 4) return false;
    std::uint32_t id = le16(extra, at), length = le16(extra, at + 2);
    // The check for 4 bytes above keeps this subtraction from wrapping. With 10 bytes left and a
    // length of 7, only 6 remain after the field's header, so the field is not whole.
    if (extra.size() - at - 4 < length) return false;
    if (id == 0x0001) return false;
    if (id == 0x7075) unicode_path = true;
    at += 4 + length;
  }
  return true;
}

bool printable_ascii(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

std::optional<zip_end> find_zip_end(std::string_view tail, std::int64_t file_size) {
  // A tail shorter than a bare end record would make the subtraction in the search below wrap.
  if (tail.size() < end_record_bytes || static_cast<std::int64_t>(tail.size()) > file_size) return std::nullopt;
  // libarchive takes the last signature in what it looks through, and
  // none at the very start of it.
  std::size_t at = tail.rfind(std::string_view("PK\x05\x06", 4), tail.size() - end_record_bytes);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view record = tail.substr(at);
  // The record and its comment must reach the last byte: with a 5-byte comment, exactly 27 bytes
  // follow from `at`.
  if (record.size() != end_record_bytes + le16(record, 20)) return std::nullopt;
  // A zip64 end record's locator stands just before the end record.
  if (at >= 20 && tail.substr(at - 20, 4) == std::string_view("PK\x06\x07", 4)) return std::nullopt;
  if (le16(record, 4) != 0 || le16(record, 6) != 0 || le16(record, 8) != le16(record, 10)) return std::nullopt;
  zip_end end;
  end.entries = le16(record, 10);
  end.directory_size = le32(record, 12);
  end.directory_offset = le32(record, 16);
  // Turns a place in the tail into one in the file: for a file of 1000 bytes, a tail of 100 and
  // `at` 78, the record is at 978.
  std::int64_t record_at = file_size - static_cast<std::int64_t>(tail.size() - at);
  if (end.entries == 0xffff || end.directory_size == 0xffffffff || end.directory_offset == 0xffffffff)
    return std::nullopt;
  // Bytes put before an archive shift the record but not the stored offset, so such a file stops
  // here.
  if (end.directory_offset + static_cast<std::int64_t>(end.directory_size) != record_at) return std::nullopt;
  if (end.directory_size > zip_directory_limit) return std::nullopt;
  return end;
}

std::optional<narrowed_directory> narrow_zip_directory(std::string_view directory, const zip_end& end,
                                                       std::int64_t file_size,
                                                       const std::function<bool(std::string_view)>& may_match) {
  // The new directory's place is within the end record's reach.
  if (directory.size() != end.directory_size ||
      end.directory_offset + static_cast<std::int64_t>(directory.size()) > file_size || file_size > 0xfffffffe)
    return std::nullopt;
  narrowed_directory narrowed;
  std::size_t at = 0;
  for (std::size_t i = 0; i < end.entries; ++i) {
    // `at` never passes the directory's end, since each entry is checked whole before it is
    // stepped over; the subtraction cannot wrap.
    if (directory.size() - at < entry_bytes || directory.substr(at, 4) != std::string_view("PK\x01\x02", 4))
      return std::nullopt;
    std::string_view fixed = directory.substr(at, entry_bytes);
    std::size_t name_length = le16(fixed, 28), extra_length = le16(fixed, 30), comment_length = le16(fixed, 32);
    std::size_t whole = entry_bytes + name_length + extra_length + comment_length;
    if (directory.size() - at < whole) return std::nullopt;
    std::uint32_t compressed = le32(fixed, 20), size = le32(fixed, 24), local = le32(fixed, 42);
    if (compressed == 0xffffffff || size == 0xffffffff || local == 0xffffffff || le16(fixed, 34) != 0)
      return std::nullopt;
    // A directory encrypted by PKWARE's strong encryption masks its fields.
    if (le16(fixed, 8) & 0x2000) return std::nullopt;
    // The member's local header and data lie before the directory.
    if (std::int64_t(local) + 30 + compressed > end.directory_offset) return std::nullopt;
    std::string_view name = directory.substr(at + entry_bytes, name_length);
    bool unicode_path = false;
    if (!plain_extra(directory.substr(at + entry_bytes + name_length, extra_length), unicode_path)) return std::nullopt;
    // libarchive joins a resource fork to its file by name.
    if (name.substr(0, 9) == "__MACOSX/") return std::nullopt;
    if (may_match(name) || unicode_path || !printable_ascii(name)) {
      // The entry is copied unchanged. Its local header offset stays right because the new
      // directory goes after the whole file and moves nothing.
      narrowed.bytes.append(directory.substr(at, whole));
      ++narrowed.kept;
    }
    at += whole;
  }
  // Bytes left over mean that the count and the directory's size disagree.
  if (at != directory.size()) return std::nullopt;
  // Taken before the end record is appended, so that it counts the entries alone.
  std::size_t size = narrowed.bytes.size();
  narrowed.bytes.append("PK\x05\x06", 4);
  put16(narrowed.bytes, 0);
  put16(narrowed.bytes, 0);
  put16(narrowed.bytes, narrowed.kept);
  put16(narrowed.bytes, narrowed.kept);
  put32(narrowed.bytes, size);
  // The limit on `file_size` at the top keeps this within 32 bits and below the zip64 marker
  // 0xffffffff.
  put32(narrowed.bytes, static_cast<std::uint64_t>(file_size));
  put16(narrowed.bytes, 0);
  return narrowed;
}

}  // namespace pkunzip
