// The check libarchive does not make of RAR 1.5 to 4 archives: a stored
// member's bytes against the CRC-32 its file header carries. Pure
// functions over bytes.
#ifndef PKUNZIP_RAR_CHECK_H
#define PKUNZIP_RAR_CHECK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pkunzip {

// The CRC-32 (as ZIP and RAR use it) of `crc`'s bytes followed by these.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

// The CRC-32 that the file header of the member `name` declares, the
// first such header whole in `blocks` (the archive's bytes from where its
// reader started on that member: the marker and main header, or the end
// of the previous member). Nothing when there is none, or when the member
// is split across volumes (its CRC is of another part).
std::optional<std::uint32_t> rar_declared_crc(std::string_view blocks, std::string_view name);

}  // namespace pkunzip

#endif
