// ASCII letters as DOS treats them: a name matches whatever the case of
// its letters, and every byte beyond ASCII is a byte of its own, never
// folded (CP437 has no case rule DOS applies to names). The one fold of
// the programs, below every other layer: the listing's formats and the
// upload folder's lookup fold alike.
#ifndef NOTALIS_TEXT_ASCII_H
#define NOTALIS_TEXT_ASCII_H

#include <cstdint>
#include <cstring>
#include <string_view>

namespace notalis {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Below 0, 0 or above 0, as `a` sorts before, with or after `b` once
// their letters are folded.
int compare_ignoring_case(std::string_view a, std::string_view b);

// Eight bytes at a time, for the scans every listing line passes through
// (names folded and hashed, fields found): the eight bytes at `p` as one
// word, the first in its lowest byte on a little-endian machine.
[[gnu::always_inline]] inline std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// For the scans of eight bytes a step: the lowest bit of each byte of a
// word, and the highest.
constexpr std::uint64_t byte_ones = 0x0101010101010101ull, byte_highs = 0x8080808080808080ull;

// The word with each ASCII capital letter made small, as ascii_lower()
// makes each byte; bytes from 0x80 up stay as they are.
[[gnu::always_inline]] inline std::uint64_t ascii_lower_word(std::uint64_t word) {
  std::uint64_t seven = word & ~byte_highs;
  std::uint64_t from_a = seven + (0x80 - 'A') * byte_ones;      // high bit: at least 'A'
  std::uint64_t past_z = seven + (0x80 - 'Z' - 1) * byte_ones;  // high bit: past 'Z'
  std::uint64_t capital = from_a & ~past_z & ~word & byte_highs;
  return word | (capital >> 2);
}

}  // namespace notalis

#endif
