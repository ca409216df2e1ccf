// An ARC archive's member headers, read by pkunzip itself, so that a run
// of arc is spent on the member wanted and not on a listing. A member's
// header is 0x1A, its method (1 to 9), its name in 13 bytes ended by a
// zero byte, its stored size (4 bytes, low byte first), its date, time
// and CRC-16 (2 bytes each) and, but for method 1, its length (4 bytes);
// its stored bytes follow, then the next header, until 0x1A and method 0.
// Only such a plain archive is taken, whose names are what arc's listing
// shows as they are: any other form (PAK's methods, ARC 6's records, a
// header cut off, a size past the file's end, a name holding a blank, a
// byte outside printable ASCII, or one of / \ : * ?, which arc takes for
// more than a name) gives nothing, and arc lists the archive.
#ifndef PKUNZIP_ARC_HEADERS_H
#define PKUNZIP_ARC_HEADERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pkunzip {

// The bytes of the longest header.
constexpr std::size_t arc_header_bytes = 29;

// The most members walked; an archive of more is listed by arc.
constexpr std::size_t arc_headers_limit = 4096;

// One header: a member's, or the archive's end.
struct arc_header {
  bool end = false;
  std::string name;
  std::int64_t length = 0;  // the member's bytes once unpacked
  std::int64_t next = 0;    // where the next header starts
};

// The header at `at` in a file of `file_size` bytes, `bytes` being what
// the file holds from `at` on (arc_header_bytes of it, fewer at the end).
std::optional<arc_header> read_arc_header(std::string_view bytes, std::int64_t at, std::int64_t file_size);

}  // namespace pkunzip

#endif
