#include "pkunzip/signatures.h"

#include <cstdint>

#include "pkunzip/little_endian.h"

namespace pkunzip {

namespace {

// An LZMA-alone header: a properties byte, a dictionary size an encoder
// writes, and the uncompressed size (all ones when unknown).
bool lzma_alone(std::string_view head) {
  if (head.size() < 13 || static_cast<unsigned char>(head[0]) > (4 * 5 + 4) * 9 + 8) return false;
  bool usual = static_cast<unsigned char>(head[0]) == 0x5d || static_cast<unsigned char>(head[0]) == 0x5e;
  bool size_unknown = little_endian(head, 5, 8) == ~std::uint64_t(0);
  std::uint64_t dictionary = little_endian(head, 1, 4);
  for (int bits = 12; bits <= 27; ++bits)
    if (dictionary == (std::uint64_t(1) << bits)) return true;
  // What XZ Utils writes when it had to lower the dictionary by MiBs.
  return usual && size_unknown && dictionary >= 0x300000 && dictionary <= 0x3f00000 && (dictionary & 0xfffff) == 0;
}

}  // namespace

compression compression_of(std::string_view head) {
  auto byte = [&](std::size_t offset) { return offset < head.size() ? static_cast<unsigned char>(head[offset]) : -1; };
  if (head.starts_with("\x1f\x8b\x08") && (byte(3) & 0xe0) == 0) return compression::gzip;
  if (head.starts_with("BZh") && byte(3) >= '1' && byte(3) <= '9' &&
      (head.substr(4).starts_with("\x31\x41\x59\x26\x53\x59") ||
       head.substr(4).starts_with("\x17\x72\x45\x38\x50\x90")))
    return compression::bzip2;
  if (head.starts_with(std::string_view("\xfd"
                                        "7zXZ\0",
                                        6)))
    return compression::xz;
  if (head.starts_with("LZIP") && (byte(4) == 0 || byte(4) == 1) && (byte(5) & 0x1f) >= 12 && (byte(5) & 0x1f) <= 29)
    return compression::lzip;
  if (head.size() >= 4) {
    std::uint64_t magic = little_endian(head, 0, 4);
    if (magic == 0xfd2fb528 || (magic & 0xfffffff0) == 0x184d2a50) return compression::zstd;
    if (magic == 0x184c2102) return compression::lz4;
    // A frame: version 1, no reserved flag, a block size from 64 KiB on.
    if (magic == 0x184d2204 && ((byte(4) & 0xc0) >> 6) == 1 && (byte(4) & 2) == 0 && ((byte(5) & 0x70) >> 4) >= 4 &&
        (byte(5) & ~0x70) == 0)
      return compression::lz4;
  }
  if (head.starts_with("\x1f\x9d") && byte(2) >= 0 && (byte(2) & 0x60) == 0) return compression::compress;
  if (lzma_alone(head)) return compression::lzma;
  return compression::none;
}

bool has_archive_signature(std::string_view head) {
  auto at = [&](std::size_t offset, std::string_view magic) {
    return offset <= head.size() && head.substr(offset).starts_with(magic);
  };
  auto byte = [&](std::size_t offset) { return offset < head.size() ? static_cast<unsigned char>(head[offset]) : -1; };
  for (std::string_view magic :
       {std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4), std::string_view("PK\x07\x08", 4),
        std::string_view("\x60\xea", 2), std::string_view("Rar!"), std::string_view("ZOO "),
        std::string_view("7z\xbc\xaf"), std::string_view("HLSQZ"), std::string_view("MSCF"),
        std::string_view("\x1f\x8b"), std::string_view("\x1f\x9d"), std::string_view("BZh"),
        std::string_view("\xfd"
                         "7zXZ"),
        std::string_view("\x28\xb5\x2f\xfd"), std::string_view("\x02\x21\x4c\x18"),
        std::string_view("\x04\x22\x4d\x18"), std::string_view("LZIP")})
    if (at(0, magic)) return true;
  // LZH: "-lh5-" and its kin after two bytes of header size and sum.
  if (at(2, "-lh") || at(2, "-lz") || at(2, "-pm")) return byte(6) == '-';
  // ACE: its signature after the header's sum, size and type.
  if (at(7, "**ACE**")) return true;
  // HA: "HA" and a count of members.
  if (at(0, "HA") && head.size() >= 4) return true;
  // ARC: 0x1A and a method from 1 to 20 (0 ends the archive).
  return byte(0) == 0x1a && byte(1) >= 1 && byte(1) <= 20;
}

}  // namespace pkunzip
