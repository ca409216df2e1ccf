// The file services that are the same on every platform: names that
// differ only in ASCII case, the case-blind index of a folder, the check
// that a backup already is a separate copy, and the removal of the
// temporary names a run that ended early left.
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/page_buffer.h"

namespace notalis {

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  return true;
}

std::size_t folded_hash(std::string_view name) {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(fold_ascii(c))) * 1099511628211ull;
  return hash;
}

}  // namespace

folder_index folder_index::read(const std::string& folder) {
  folder_index index;
  index.names_ = folder_names(folder);
  std::size_t size = 16;
  while (size < 2 * index.names_.size()) size *= 2;
  index.slots_.assign(size, 0);
  for (std::size_t i = 0; i < index.names_.size(); ++i) {
    std::size_t slot = folded_hash(index.names_[i]) & (size - 1);
    while (index.slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    index.slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
  return index;
}

std::optional<std::string> folder_index::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const std::string* best = nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = folded_hash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::string& candidate = names_[slots_[slot] - 1];
    if (!folded_equal(candidate, name)) continue;
    if (candidate == name) return candidate;
    if (best == nullptr || candidate < *best) best = &candidate;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

void folder_index::mark(std::string_view name) {
  if (slots_.empty()) return;
  if (marked_.empty()) marked_.assign(names_.size(), false);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = folded_hash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask)
    if (folded_equal(names_[slots_[slot] - 1], name)) marked_[slots_[slot] - 1] = true;
}

std::vector<std::string> folder_index::unmarked() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (marked_.empty() || !marked_[i]) names.push_back(names_[i]);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> find_regular_file(const folder_index& index,
                                             const std::string& folder,
                                             const std::string& name) {
  std::optional<std::string> entry = index.find(name);
  if (!entry) return std::nullopt;
  std::string path = join_path(folder, *entry);
  std::optional<file_info> info = stat_path(path);
  if (!info || !info->regular) return std::nullopt;
  return path;
}

std::int64_t nanoseconds_since_1970(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t whole = 0, total = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t(1000000000), &whole) ||
      __builtin_add_overflow(whole, nanoseconds, &total))
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return total;
}

bool same_name(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!folded_equal(a, b)) return false;
  std::optional<file_info> x = lstat_path(a), y = lstat_path(b);
  return x && y && x->identity.same_file(y->identity);
}

// Looked at by name, then opened and checked to be the file looked at, so
// that nothing put at the name meanwhile is read instead.
bool is_separate_copy(const std::string& path, const file_handle& from, std::int64_t size) {
  std::optional<file_info> named = lstat_path(path);
  std::optional<file_info> source = from.info();
  if (!named || !named->regular || named->links != 1 || named->identity.size != size || !source ||
      named->identity.same_file(source->identity))
    return false;
  file_handle copy = open_regular_file(path, false);
  std::optional<file_info> opened = copy ? copy.info() : std::nullopt;
  if (!opened || !opened->identity.same_file(named->identity)) return false;
  // On page boundaries: the kernel copies into them several times faster.
  page_buffer a(std::size_t(1) << 16), b(std::size_t(1) << 16);
  for (std::int64_t at = 0; at < size;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(a.capacity())));
    long long n = read_at(from, at, a.data(), want);
    if (n <= 0 || read_at(copy, at, b.data(), static_cast<std::size_t>(n)) != n ||
        std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0)
      return false;
    at += n;
  }
  return true;
}

void remove_names_left_beside(const std::string& beside) {
  std::size_t slash = beside.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "." : beside.substr(0, slash == 0 ? 1 : slash);
  std::string stem = (slash == std::string::npos ? beside : beside.substr(slash + 1)) + ".";
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 10 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (const std::string& name : folder_names(folder)) {
    if (!name.starts_with(stem)) continue;
    std::string_view rest = std::string_view(name).substr(stem.size());
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
    std::string path = join_path(folder, name);
    std::optional<file_info> info = lstat_path(path);
    if (info && info->regular) remove_file(path);
  }
}

}  // namespace notalis
