// A ZIP's end record and central directory, read as bytes, and a smaller
// directory made of some of its entries: what lets libarchive's seekable
// ZIP reader read only the members a run may take, instead of the local
// header of every member. Only a plain directory is taken: one end record
// ending the file where libarchive looks for it, a directory that ends
// where it starts, every entry whole and pointing inside the file before
// the directory, nothing of zip64, of several disks, of a masked
// (encrypted) directory or of Mac resource forks. Anything else gives nothing, and the archive is read whole.
#ifndef PKUNZIP_ZIP_DIRECTORY_H
#define PKUNZIP_ZIP_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pkunzip {

// How much of a file's end libarchive's seekable ZIP reader looks through
// for the end record.
constexpr std::size_t zip_end_search_bytes = 16 * 1024;

// The most directory bytes taken; a larger one is read by libarchive.
constexpr std::size_t zip_directory_limit = std::size_t(16) << 20;

// Where a ZIP's end record says its central directory is.
struct zip_end {
  std::int64_t directory_offset = 0;
  std::size_t directory_size = 0;
  std::size_t entries = 0;
};

// The end record at the end of the file of `file_size` bytes, `tail`
// being its last bytes (at most zip_end_search_bytes): the last one in
// `tail`, as libarchive finds it, when it ends the file with its comment
// and describes a plain directory just before it.
std::optional<zip_end> find_zip_end(std::string_view tail, std::int64_t file_size);

// The entries of `directory` (the bytes `end` names) that `may_match`
// keeps by their stored name, and every entry whose name libarchive may
// give otherwise than as its bytes (a byte outside printable ASCII, an
// Info-ZIP Unicode path field), as a directory of their own placed at
// `file_size`, followed by an end record for it: what a file that holds
// the whole file and then these bytes gives to a reader of its
// directory. `kept` counts the entries kept. Nothing when an entry is
// not whole or not plain.
struct narrowed_directory {
  std::string bytes;
  std::size_t kept = 0;
};
std::optional<narrowed_directory> narrow_zip_directory(std::string_view directory, const zip_end& end,
                                                       std::int64_t file_size,
                                                       const std::function<bool(std::string_view)>& may_match);

}  // namespace pkunzip

#endif
