// The archive file as libarchive reads it, through read, seek and skip
// callbacks of pkunzip's own. The run's deadline is looked at in every
// read and skip, so that it holds inside libarchive too; a skip goes no
// further than the end of the file, so that a member that runs past it
// shows as the cut it is; reads give their offset, so that a seek costs
// no system call.
#ifndef PKUNZIP_ARCHIVE_INPUT_H
#define PKUNZIP_ARCHIVE_INPUT_H

#include <archive.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace pkunzip {

// The block is left uninitialised: zeroing it cost every run of pkunzip
// the writing and faulting in of 64 KiB that the reads mostly never touch.
constexpr std::size_t block_size = 1 << 16;

// The slice of a block a read hands on under a compression: bzip2 stands
// for at most 45 MB with about 40 bytes, zstd for 128 KiB with 4.
constexpr std::size_t compressed_slice = 64;

struct archive_file {
  notalis::file_handle handle;
  std::size_t next_read = 0;
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(block_size);
  std::size_t slice = 0;         // bytes handed on per read; 0: the block whole
  std::size_t at = 0, have = 0;  // of the block, what is handed on and what was read
  std::int64_t size = -1;        // of the file, when known
  // Where the next read of the file starts: reads give their offset, so
  // that a seek, thousands of them in a large ZIP, costs no system call.
  std::int64_t pos = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool timed_out = false;  // a read or skip came after the deadline
  bool cut_short = false;  // a skip was asked to go past the end of the file
  // Bytes read as if they came after the file's own (a ZIP directory of
  // the members a run may take); `size` counts them.
  std::string appended;
  // The file ends in a ZIP end record, found before it was opened.
  bool zip_end_found = false;
};

// Reads at most `count` bytes of `file` from `offset`, the appended bytes
// after the file's own; as notalis::read_at counts.
long long read_file_at(const archive_file& file, std::int64_t offset, char* into, std::size_t count);

// Makes `bytes` read as if they came after the file's end.
void append_to_file(archive_file& file, std::string bytes);

// What a read or skip past the deadline fails with: not read to its end
// within the run's time limit.
std::string not_read_in_time();

// The callbacks, their data an archive_file. A ZIP is read through its
// central directory, and the reader seeks to each member's header: after
// a seek the reads start small and grow while they run on, so that
// passing over thousands of members costs kilobytes each, not a block.
// Under a compression (a `slice` set) the reads are handed on in slices
// of a few dozen bytes from a block read at once, each of which decodes
// in a fraction of a second whatever it stands for: a member passed over
// is decoded through to its end, and a few bytes of bzip2 or zstd stand
// for gigabytes.
la_ssize_t read_archive(struct archive* a, void* data, const void** buffer);
la_int64_t seek_archive(struct archive* a, void* data, la_int64_t offset, int whence);
la_int64_t skip_archive(struct archive* a, void* data, la_int64_t request);

// A read callback that hands on the file's next 4 KiB as they come, for
// a look at a stream's first bytes.
la_ssize_t read_peek(struct archive* a, void* data, const void** buffer);

// Opens `path` into `file` (its size taken when known) and sets `file`'s
// callbacks on `a`; false, with the error set on `a`, when the file
// cannot be opened.
bool attach_file(struct archive* a, archive_file& file, const std::string& path);

// libarchive's last error on `a`, without the line end some of its
// messages carry; "unknown error" when it gives none.
std::string error_of(struct archive* a);

}  // namespace pkunzip

#endif
