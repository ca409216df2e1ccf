// Archives made by the tests, with libarchive's writer.
#ifndef NOTALIS_TESTS_SUPPORT_ARCHIVE_MAKER_H
#define NOTALIS_TESTS_SUPPORT_ARCHIVE_MAKER_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct member {
  std::string name;
  std::string data;
  enum { file, symlink, folder, hardlink } kind = file;  // a hard link's data names its target
};

// `format` is one of: zip (deflate), zip-store, zip-encrypted, 7z (its
// default), 7z-bzip2, 7z-deflate, 7z-ppmd, tar, tar.gz, tar.bz2, tar.xz,
// tar.zst, tar.Z, or gz (one member's bytes gzipped, no archive around them).
// Throws when libarchive cannot write it.
void make_archive(const std::filesystem::path& path, const std::string& format, const std::vector<member>& members);

// The CRC-32 of `bytes`, as ZIP, ARJ and RAR use it.
std::uint32_t zip_crc32(std::string_view bytes);

// The bytes of a RAR 2.0 archive (headers of RAR 1.5 to 4) whose members
// are stored, as no free program on Debian writes them.
std::string stored_rar(const std::vector<member>& members);

// A ZIP of FILE_ID.DIZ holding `description`, plus a readme.
void make_zip_with_description(const std::filesystem::path& path, const std::string& description,
                               const std::string& member_name = "FILE_ID.DIZ");

}  // namespace testing_support

#endif
