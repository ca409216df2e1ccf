/*
 * Builds the archives that tests feed to the programs. make_archive() turns a format name into
 * libarchive settings, opens the file, then writes each member as a header followed, for a regular
 * file, by its bytes; check() turns libarchive's failures into exceptions. stored_rar() uses no
 * library: it joins little-endian fields into header blocks, each led by a checksum from
 * zip_crc32(), and returns the bytes rather than a file. The two ways share the member type but no
 * state.
 */
#include "support/archive_maker.h"

#include <cstdint>
#include <string_view>

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace testing_support {

namespace {

// libarchive's codes fall as they get worse, so a warning passes and only what lies below
// ARCHIVE_WARN, a failed or fatal call, throws.
void check(struct archive* a, int r, const char* what) {
  if (r < ARCHIVE_WARN) throw std::runtime_error(std::string(what) + ": " + archive_error_string(a));
}

}  // namespace

void make_archive(const std::filesystem::path& path, const std::string& format, const std::vector<member>& members) {
  struct archive* a = archive_write_new();
  // Format and filter must both be set before the archive is opened below. A null filter leaves
  // the tar uncompressed.
  auto tar_with = [&](int (*filter)(struct archive*)) {
    check(a, archive_write_set_format_pax_restricted(a), "format");
    if (filter != nullptr) check(a, filter(a), "filter");
  };
  // The prefix chooses the container and the exact name an option on top of it, so "zip" and "7z"
  // alone keep the library's default compression.
  if (format.rfind("zip", 0) == 0) {
    check(a, archive_write_set_format_zip(a), "format");
    if (format == "zip-store") check(a, archive_write_set_options(a, "zip:compression=store"), "options");
    if (format == "zip-encrypted") {
      check(a, archive_write_set_options(a, "zip:encryption=zipcrypt"), "options");
      check(a, archive_write_set_passphrase(a, "secret"), "passphrase");
    }
  } else if (format.rfind("7z", 0) == 0) {
    check(a, archive_write_set_format_7zip(a), "format");
    if (format == "7z-bzip2") check(a, archive_write_set_options(a, "7zip:compression=bzip2"), "options");
    if (format == "7z-deflate") check(a, archive_write_set_options(a, "7zip:compression=deflate"), "options");
    if (format == "7z-ppmd") check(a, archive_write_set_options(a, "7zip:compression=ppmd"), "options");
  } else if (format == "tar") {
    tar_with(nullptr);
  } else if (format == "tar.gz") {
    tar_with(archive_write_add_filter_gzip);
  } else if (format == "tar.bz2") {
    tar_with(archive_write_add_filter_bzip2);
  } else if (format == "tar.xz") {
    tar_with(archive_write_add_filter_xz);
  } else if (format == "tar.zst") {
    tar_with(archive_write_add_filter_zstd);
  } else if (format == "tar.Z") {
    tar_with(archive_write_add_filter_compress);
  } else if (format == "gz") {
    // The raw format writes no header of its own, so the member's name is lost and the result is a
    // plain gzip stream.
    check(a, archive_write_set_format_raw(a), "format");
    check(a, archive_write_add_filter_gzip(a), "filter");
  } else {
    throw std::runtime_error("unknown format " + format);
  }
#ifdef _WIN32
  // A name outside the ANSI code page has only its wide form there.
  check(a, archive_write_open_filename_w(a, path.wstring().c_str()), "open");
#else
  check(a, archive_write_open_filename(a, path.string().c_str()), "open");
#endif
  for (const member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    // A fixed time, so that members do not differ from one run to the next.
    archive_entry_set_mtime(e, 760000000, 0);
    if (m.kind == member::symlink) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_perm(e, 0777);
      archive_entry_set_symlink(e, m.data.c_str());
    } else if (m.kind == member::folder) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else if (m.kind == member::hardlink) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_hardlink(e, m.data.c_str());
      // Here m.data is the target's name, not content: the size is 0 and the loop below, which
      // serves only member::file, writes nothing.
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    }
    check(a, archive_write_header(a, e), "header");
    if (m.kind == member::file && !m.data.empty()) {
      std::size_t at = 0;
      while (at < m.data.size()) {
        // At most 1 MiB goes in one call: 2,500,000 bytes are written as 1,048,576, 1,048,576 and
        // 402,848.
        std::size_t n = std::min<std::size_t>(1 << 20, m.data.size() - at);
        // The call returns a byte count or a negative code. ARCHIVE_FATAL is passed in place of
        // that code so that check() throws even for one it would let pass as a warning.
        if (archive_write_data(a, m.data.data() + at, n) < 0) check(a, ARCHIVE_FATAL, "data");
        at += n;
      }
    }
    archive_entry_free(e);
  }
  // Closing writes what must follow the last member, such as a ZIP's central directory, so an
  // error can still appear here and is checked before the writer is freed.
  check(a, archive_write_close(a), "close");
  archive_write_free(a);
}

std::uint32_t zip_crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  // Taken as unsigned, since a byte from 0x80 up held in a signed char would spread its sign over
  // the upper 24 bits of crc. No bytes at all give 0.
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, which applies the
    // polynomial without a branch: a crc of 1 becomes 0xedb88320, a crc of 2 becomes 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

namespace {

// Lowest byte first, whatever the host's own order: 13 in two bytes is 0d 00. Bits above `size`
// bytes are dropped.
void put_le(std::string& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A header block: its CRC (the low half of the CRC-32 of the rest) first.
std::string rar_block(const std::string& rest) {
  std::string block;
  put_le(block, zip_crc32(rest) & 0xffff, 2);
  return block + rest;
}

}  // namespace

// Each member is written as a regular file, whatever its kind. The size fields hold 32 bits, and
// the header size, name included, must fit in 16.
std::string stored_rar(const std::vector<member>& members) {
  // The length is given because the signature ends in a zero byte, at which a plain C string would
  // stop one byte short.
  std::string out = std::string("Rar!\x1a\x07\x00", 7);
  std::string main;
  put_le(main, 0x73, 1);
  put_le(main, 0, 2);
  // The header's size counts the checksum that rar_block() puts in front: 2 + 1 + 2 + 2 + 6 = 13.
  put_le(main, 13, 2);
  put_le(main, 0, 6);
  out += rar_block(main);
  for (const member& m : members) {
    std::string file;
    put_le(file, 0x74, 1);
    put_le(file, 0x8000, 2);  // a data size follows
    // 32 is the 2 checksum bytes plus the 30 bytes of fields put here, so FILE_ID.DIZ, 11 letters
    // long, gives 43. A field added or widened must change this number too.
    put_le(file, static_cast<std::uint32_t>(32 + m.name.size()), 2);
    put_le(file, static_cast<std::uint32_t>(m.data.size()), 4);  // packed
    put_le(file, static_cast<std::uint32_t>(m.data.size()), 4);  // unpacked
    put_le(file, 0, 1);                                          // MS-DOS
    put_le(file, zip_crc32(m.data), 4);
    put_le(file, 0x5a210000, 4);  // 1 January 2025
    put_le(file, 20, 1);          // version 2.0
    put_le(file, 0x30, 1);        // stored
    put_le(file, static_cast<std::uint32_t>(m.name.size()), 2);
    put_le(file, 0x20, 4);
    // The name is inside the block and so under its checksum; the data follows outside it, covered
    // by the CRC-32 field instead.
    out += rar_block(file + m.name) + m.data;
  }
  std::string end;
  put_le(end, 0x7b, 1);
  put_le(end, 0x4000, 2);
  // Nothing but checksum, type, flags and size: 2 + 1 + 2 + 2 = 7.
  put_le(end, 7, 2);
  return out + rar_block(end);
}

void make_zip_with_description(const std::filesystem::path& path, const std::string& description,
                               const std::string& member_name) {
  make_archive(path, "zip", {{member_name, description}, {"README.TXT", "Read me.\r\n"}});
}

}  // namespace testing_support
