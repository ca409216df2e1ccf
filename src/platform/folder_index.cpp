#include "platform/folder_index.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "text/ascii.h"
#ifdef _WIN32
#include "platform/win32_support.h"
#endif

namespace notalis {

namespace {

// Names are looked up for every entry of a listing: folded and hashed
// eight bytes at a time.
// A name of fewer than eight bytes as one word that, with its size,
// tells it from every other name of that size: from four bytes its first
// and last four, below that its first, middle and last byte. Loads of a
// fixed size, so that the lookup's path needs no copy through memory.
[[gnu::always_inline]] inline std::uint64_t short_word(std::string_view name) {
  const char* p = name.data();
  std::size_t size = name.size();
  if (size >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + size - 4, 4);
    return first | static_cast<std::uint64_t>(last) << 32;
  }
  if (size == 0) return 0;
  auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[at])); };
  return byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
}

// Calls `each` with the offsets of the words a name of `size` bytes is
// read in: eight bytes a step, the last step the name's last eight bytes
// (overlapping the one before); a name of fewer bytes is one short word.
// False as soon as `each` is.
template <class Each>
[[gnu::always_inline]] inline bool for_each_word_at(std::size_t size, Each&& each) {
  if (size < 8) return each(std::size_t(0));
  std::size_t at = 0;
  for (; at + 8 < size; at += 8)
    if (!each(at)) return false;
  return each(size - 8);
}

// The name's folded word at `at`, an offset for_each_word_at() gives.
[[gnu::always_inline]] inline std::uint64_t folded_word_at(std::string_view name, std::size_t at) {
  return ascii_lower_word(name.size() < 8 ? short_word(name) : word_at(name.data() + at));
}

bool folded_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         for_each_word_at(a.size(), [&](std::size_t at) { return folded_word_at(a, at) == folded_word_at(b, at); });
}

std::uint64_t hash_step(std::uint64_t hash, std::uint64_t word) {
  return std::rotl((hash ^ word) * 0x9e3779b97f4a7c15ull, 29);
}

// A loop that holds its constants in registers: kept out of the lookup's
// path, whose names are most often DOS names.
[[gnu::noinline]] std::uint64_t hash_long_name(std::uint64_t hash, std::string_view name) {
  for_each_word_at(name.size(), [&](std::size_t at) {
    hash = hash_step(hash, ascii_lower_word(word_at(name.data() + at)));
    return true;
  });
  return hash;
}

// The words are those of for_each_word_at().
[[gnu::always_inline]] inline std::size_t folded_hash(std::string_view name) {
  std::uint64_t hash = 0x243f6a8885a308d3ull ^ name.size();
  if (name.size() < 8) {
    hash = hash_step(hash, ascii_lower_word(short_word(name)));
  } else if (name.size() <= 16) {
    hash = hash_step(hash, ascii_lower_word(word_at(name.data())));
    hash = hash_step(hash, ascii_lower_word(word_at(name.data() + name.size() - 8)));
  } else {
    hash = hash_long_name(hash, name);
  }
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

#ifdef _WIN32
bool all_ascii(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A name beyond ASCII as Windows' file systems compare it: upper case by
// the system's table, then ASCII letters small, so that its ASCII part
// folds as the names of ASCII only do.
std::string windows_key(std::string_view name) {
  std::string key = upcase_name(std::string(name));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}
#endif

// Names match as the platform's file system matches them: ASCII letters
// without regard to case, and on Windows every letter by the system's
// upper-case table. Names of ASCII only take the fast path everywhere.
bool names_match(std::string_view a, std::string_view b) {
#ifdef _WIN32
  if (!all_ascii(a) || !all_ascii(b)) return windows_key(a) == windows_key(b);
#endif
  return folded_equal(a, b);
}

[[gnu::always_inline]] inline std::size_t name_hash(std::string_view name) {
#ifdef _WIN32
  if (!all_ascii(name)) return folded_hash(windows_key(name));
#endif
  return folded_hash(name);
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) { return names_match(a, b); }

// A slot holds a name's index plus one in its low half and the top half
// of the name's hash in its high half, so that a probe rarely looks at a
// name that is not the one sought.
namespace {

std::uint64_t slot_of(std::size_t hash, std::size_t index) {
  return (static_cast<std::uint64_t>(hash) & 0xffffffff00000000ull) | (index + 1);
}

std::size_t index_of(std::uint64_t slot) { return static_cast<std::size_t>(slot & 0xffffffffu) - 1; }

bool tag_matches(std::uint64_t slot, std::size_t hash) {
  return ((slot ^ static_cast<std::uint64_t>(hash)) & 0xffffffff00000000ull) == 0;
}

}  // namespace

folder_index folder_index::read(const std::string& folder) {
  folder_index index;
  index.names_ = folder_names(folder);
  std::size_t size = 16;
  while (size < 4 * index.names_.size()) size *= 2;
  index.slots_.assign(size, 0);
  for (std::size_t i = 0; i < index.names_.size(); ++i) {
    std::size_t hash = name_hash(index.names_[i]);
    std::size_t slot = hash & (size - 1);
    while (index.slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    index.slots_[slot] = slot_of(hash, i);
  }
  return index;
}

const std::string* folder_index::spelling_of(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  // Longer than a DOS name: out of this path, so that its hash is two
  // words and no loop.
  if (name.size() > 16) return spelling_of_long(name);
  std::size_t hash = name_hash(name);
  // Most names sought in a sparse table meet an empty slot at once; the
  // probe is out of line, a jump at the end.
  if (slots_[hash & (slots_.size() - 1)] == 0) return nullptr;
  return spelling_at(name, hash);
}

[[gnu::noinline]] const std::string* folder_index::spelling_of_long(std::string_view name) const {
  return spelling_at(name, name_hash(name));
}

[[gnu::noinline]] const std::string* folder_index::spelling_at(std::string_view name, std::size_t hash) const {
  const std::string* best = nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (!tag_matches(slots_[slot], hash)) continue;
    const std::string& candidate = names_[index_of(slots_[slot])];
    if (!names_match(candidate, name)) continue;
    if (std::string_view(candidate) == name) return &candidate;
    if (best == nullptr || candidate < *best) best = &candidate;
  }
  return best;
}

std::optional<std::string> folder_index::find(std::string_view name) const {
  const std::string* found = spelling_of(name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

void folder_index::mark(std::string_view name) {
  if (slots_.empty()) return;
  if (marked_.empty()) marked_.assign(names_.size(), false);
  std::size_t mask = slots_.size() - 1;
  std::size_t hash = name_hash(name);
  for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask)
    if (tag_matches(slots_[slot], hash) && names_match(names_[index_of(slots_[slot])], name))
      marked_[index_of(slots_[slot])] = true;
}

std::vector<std::string> folder_index::unmarked() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (marked_.empty() || !marked_[i]) names.push_back(names_[i]);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<found_file> open_regular_file_in(const folder_index& index, const std::string& folder,
                                               std::string_view name) {
  const std::string* entry = index.spelling_of(name);
  if (entry == nullptr) return std::nullopt;
  found_file found{join_path(folder, *entry), {}};
  found.file = open_own_regular_file(found.path);
  // Gone since the look, or a link, a folder or a device.
  if (!found.file && (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == EINVAL)) return std::nullopt;
  return found;
}

}  // namespace notalis
