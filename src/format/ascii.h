// ASCII letters as DOS treats them: a name matches whatever the case of
// its letters, and every byte beyond ASCII is a byte of its own, never
// folded (CP437 has no case rule DOS applies to names).
#ifndef NOTALIS_FORMAT_ASCII_H
#define NOTALIS_FORMAT_ASCII_H

#include <string_view>

namespace notalis {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Below 0, 0 or above 0, as `a` sorts before, with or after `b` once
// their letters are folded.
int compare_ignoring_case(std::string_view a, std::string_view b);

}  // namespace notalis

#endif
