#include "pkunzip/signatures.h"

namespace pkunzip {

bool has_archive_signature(std::string_view head) {
  auto at = [&](std::size_t offset, std::string_view magic) {
    return offset <= head.size() && head.substr(offset).starts_with(magic);
  };
  auto byte = [&](std::size_t offset) {
    return offset < head.size() ? static_cast<unsigned char>(head[offset]) : -1;
  };
  for (std::string_view magic : {std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4),
                                 std::string_view("PK\x07\x08", 4), std::string_view("\x60\xea", 2),
                                 std::string_view("Rar!"), std::string_view("ZOO "), std::string_view("7z\xbc\xaf"),
                                 std::string_view("HLSQZ"), std::string_view("MSCF"), std::string_view("\x1f\x8b"),
                                 std::string_view("\x1f\x9d"), std::string_view("BZh"),
                                 std::string_view("\xfd" "7zXZ"), std::string_view("\x28\xb5\x2f\xfd")})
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
