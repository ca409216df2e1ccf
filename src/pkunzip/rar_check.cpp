#include "pkunzip/rar_check.h"

#include <array>

#include "pkunzip/little_endian.h"

namespace pkunzip {

namespace {

const std::array<std::uint32_t, 256> crc_table = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

// Block types and flags of RAR 1.5 to 4.
constexpr unsigned char file_block = 0x74;
constexpr unsigned split_parts = 0x0003;  // continued from or in the next volume
constexpr unsigned large_sizes = 0x0100;  // HIGH_PACK_SIZE and HIGH_UNP_SIZE follow

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = crc_table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::optional<std::uint32_t> rar_declared_crc(std::string_view blocks, std::string_view name) {
  // The reader may have started before the end of the previous member's
  // data: the header is looked for, known by its type, its own CRC and
  // the member's name, not walked to.
  for (std::size_t at = 0; at + 32 <= blocks.size(); ++at) {
    if (static_cast<unsigned char>(blocks[at + 2]) != file_block) continue;
    unsigned flags = little_endian(blocks, at + 3, 2);
    std::size_t size = little_endian(blocks, at + 5, 2);
    if (size < 32 || at + size > blocks.size() ||
        (crc32_update(0, blocks.data() + at + 2, size - 2) & 0xffff) != little_endian(blocks, at, 2))
      continue;
    // PACK_SIZE 4, UNP_SIZE 4, HOST_OS 1, FILE_CRC 4, FTIME 4, UNP_VER 1,
    // METHOD 1, NAME_SIZE 2, ATTR 4, [HIGH sizes 8], FILE_NAME.
    std::size_t name_at = at + 32 + ((flags & large_sizes) ? 8 : 0);
    std::size_t name_size = little_endian(blocks, at + 26, 2);
    if (name_at + name_size > at + size) continue;
    // A Unicode name follows the plain one after a NUL.
    std::string_view stored = blocks.substr(name_at, name_size);
    stored = stored.substr(0, stored.find('\0'));
    // Stored with "\" between folders, as DOS wrote it.
    bool same = stored.size() == name.size();
    for (std::size_t i = 0; same && i < stored.size(); ++i)
      same = stored[i] == name[i] || (stored[i] == '\\' && name[i] == '/');
    if (!same) continue;
    if ((flags & split_parts) != 0) return std::nullopt;
    return little_endian(blocks, at + 16, 4);
  }
  return std::nullopt;
}

}  // namespace pkunzip
