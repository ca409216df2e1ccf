#include "pkunzip/arc_headers.h"

#include "pkunzip/little_endian.h"

namespace pkunzip {

namespace {

constexpr std::size_t name_bytes = 13;

}  // namespace

std::optional<arc_header> read_arc_header(std::string_view bytes, std::int64_t at, std::int64_t file_size) {
  if (bytes.size() < 2 || bytes[0] != '\x1a') return std::nullopt;
  const int method = static_cast<unsigned char>(bytes[1]);
  arc_header header;
  if (method == 0) {
    header.end = true;
    header.next = at + 2;
    return header;
  }
  if (method > 9) return std::nullopt;
  const std::size_t size = method == 1 ? arc_header_bytes - 4 : arc_header_bytes;
  if (bytes.size() < size) return std::nullopt;
  std::string_view name = bytes.substr(2, name_bytes);
  const std::size_t zero = name.find('\0');
  if (zero == 0 || zero == std::string_view::npos) return std::nullopt;
  name = name.substr(0, zero);
  // arc takes these as a folder, a drive or a pattern, and refuses an
  // archive with a name holding "/": such names are left to its listing.
  for (char c : name)
    if (c <= ' ' || c > '~' || std::string_view("/\\:*?").find(c) != std::string_view::npos) return std::nullopt;
  const auto stored = static_cast<std::int64_t>(little_endian(bytes, 2 + name_bytes, 4));
  header.name = std::string(name);
  header.length = method == 1 ? stored : static_cast<std::int64_t>(little_endian(bytes, arc_header_bytes - 4, 4));
  header.next = at + static_cast<std::int64_t>(size) + stored;
  if (header.next > file_size) return std::nullopt;
  return header;
}

}  // namespace pkunzip
