/*
 * Compares two open files through their handles: sizes first, then blocks of up to 64 KiB read at
 * the same offset in both.
 */
#include "platform/moves.h"

namespace notalis {

std::optional<int> same_contents(const file_handle& a, const file_handle& b) {
  std::optional<file_info> info_a = a.info();
  std::optional<file_info> info_b = b.info();
  if (!info_a || !info_b) return std::nullopt;
  if (!info_b->regular || info_a->identity.size != info_b->identity.size) return 1;
  std::string x(1 << 16, '\0'), y(1 << 16, '\0');
  for (std::int64_t offset = 0;;) {
    long long got_a = read_at(a, offset, x.data(), x.size());
    long long got_b = read_at(b, offset, y.data(), y.size());
    if (got_a < 0 || got_b < 0) return std::nullopt;
    if (got_a != got_b) return 1;
    // Both files end here with every earlier block equal, so two empty files count as the same.
    if (got_a == 0) return 0;
    if (x.compare(0, static_cast<std::size_t>(got_a), y, 0, static_cast<std::size_t>(got_b)) != 0) return 1;
    offset += got_a;
  }
}

}  // namespace notalis
