// A number an archive format stores low byte first.
#ifndef PKUNZIP_LITTLE_ENDIAN_H
#define PKUNZIP_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pkunzip {

// The `count` bytes (at most 8) of `bytes` from `at`, which the caller
// has made sure are there.
inline std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace pkunzip

#endif
