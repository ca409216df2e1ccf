// The file services and rules that are the same on every platform, over
// the system calls of files_<platform>.cpp (see files_native.h): names
// that differ only in ASCII case, the case-blind index of a folder, how
// a new file's name is claimed against other runs, how an open file gets
// a name of its own beside another, and the removal of what a run that
// ended early left.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/files_native.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace notalis {

namespace {

// Names are looked up for every entry of a listing: folded and hashed
// eight bytes at a time.
[[gnu::always_inline]] inline std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// A name of fewer than eight bytes as one word, zero bytes after it.
std::uint64_t short_word(std::string_view name) {
  std::uint64_t word = 0;
  std::memcpy(&word, name.data(), name.size());
  return word;
}

// The word with each ASCII capital letter made small; bytes from 0x80 up
// stay as they are.
[[gnu::always_inline]] inline std::uint64_t folded_word(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  std::uint64_t seven = word & ~high;
  std::uint64_t from_a = seven + (0x80 - 'A') * ones;      // high bit: at least 'A'
  std::uint64_t past_z = seven + (0x80 - 'Z' - 1) * ones;  // high bit: past 'Z'
  std::uint64_t capital = from_a & ~past_z & ~word & high;
  return word | (capital >> 2);
}

// Calls `each` with the name's folded words: eight bytes a step, the last
// step the name's last eight bytes (overlapping the one before), or one
// word for a name of fewer bytes. False as soon as `each` is.
template <class Each>
bool for_each_folded_word(std::string_view name, Each&& each) {
  if (name.size() < 8) return each(folded_word(short_word(name)));
  const char* p = name.data();
  const char* last = p + name.size() - 8;
  for (; p < last; p += 8)
    if (!each(folded_word(word_at(p)))) return false;
  return each(folded_word(word_at(last)));
}

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* p = b.data();
  const char* last = p + (b.size() < 8 ? 0 : b.size() - 8);
  if (b.size() < 8) return folded_word(short_word(a)) == folded_word(short_word(b));
  return for_each_folded_word(a, [&](std::uint64_t word) {
    bool same = word == folded_word(word_at(p));
    p = p + 8 < last ? p + 8 : last;
    return same;
  });
}

[[gnu::always_inline]] inline std::uint64_t hash_step(std::uint64_t hash, std::uint64_t word) {
  return std::rotl((hash ^ word) * 0x9e3779b97f4a7c15ull, 29);
}

[[gnu::always_inline]] inline std::size_t folded_hash(std::string_view name) {
  std::uint64_t hash = 0x243f6a8885a308d3ull ^ name.size();
  // Most names are of 8 to 16 bytes: two words.
  if (name.size() >= 8 && name.size() <= 16) {
    hash = hash_step(hash, folded_word(word_at(name.data())));
    hash = hash_step(hash, folded_word(word_at(name.data() + name.size() - 8)));
  } else {
    for_each_folded_word(name, [&](std::uint64_t word) {
      hash = hash_step(hash, word);
      return true;
    });
  }
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

}  // namespace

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
    std::size_t hash = folded_hash(index.names_[i]);
    std::size_t slot = hash & (size - 1);
    while (index.slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    index.slots_[slot] = slot_of(hash, i);
  }
  return index;
}

const std::string* folder_index::spelling_of(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  std::size_t hash = folded_hash(name);
  // Most names sought in a sparse table meet an empty slot at once.
  if (slots_[hash & (slots_.size() - 1)] == 0) return nullptr;
  return spelling_at(name, hash);
}

const std::string* folder_index::spelling_at(std::string_view name, std::size_t hash) const {
  const std::string* best = nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (!tag_matches(slots_[slot], hash)) continue;
    const std::string& candidate = names_[index_of(slots_[slot])];
    if (!folded_equal(candidate, name)) continue;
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
  std::size_t hash = folded_hash(name);
  for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask)
    if (tag_matches(slots_[slot], hash) && folded_equal(names_[index_of(slots_[slot])], name))
      marked_[index_of(slots_[slot])] = true;
}

std::vector<std::string> folder_index::unmarked() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (marked_.empty() || !marked_[i]) names.push_back(names_[i]);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> find_regular_file(const folder_index& index, const std::string& folder,
                                             std::string_view name) {
  const std::string* entry = index.spelling_of(name);
  if (entry == nullptr) return std::nullopt;
  return regular_file_in(folder, *entry);
}

std::optional<std::string> regular_file_in(const std::string& folder, const std::string& entry) {
  std::string path = join_path(folder, entry);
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

namespace {

// A name of this run's own beside `beside`: `beside` + ".PID-N".
std::string own_name_beside(const std::string& beside, int attempt) {
  return beside + "." + std::to_string(process_id()) + "-" + std::to_string(attempt);
}

}  // namespace

file_handle create_new_file(const std::string& path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!native::remove_by_name(path)) return file_handle();
    file_handle file = native::create_exclusively(path);
    if (file || errno != EEXIST) return file;
  }
  errno = EEXIST;
  return file_handle();
}

claim_outcome claim_new_file(const std::string& path, int wait_seconds, file_handle& file) {
  long waited_ms = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (pending_stop_signal() != 0) return claim_outcome::failed;
    bool locked_late = false;
    switch (native::create_locked(path, file, locked_late)) {
      case native::creation::made:
        // Created unlocked for a moment, another run may have taken it for
        // a stale file and removed its name; then it is not ours to keep.
        if (!locked_late || names_file(path, file)) return claim_outcome::claimed;
        file = file_handle();
        continue;
      case native::creation::again_soon:
        pause_milliseconds(10);
        continue;
      case native::creation::failed:
        return claim_outcome::failed;
      case native::creation::name_taken:
        break;
    }
    // What stands there may be another run's new file, held locked while
    // that run lives; one nobody holds was left by a run that died or
    // stopped. A name whose file could not be looked at is looked at
    // again, never removed.
    file_handle there;
    switch (native::look_at(path, there)) {
      case native::found::nothing:
        continue;
      case native::found::not_a_file:
      case native::found::unreadable_own:
        // No run makes anything but regular files here, and this user's
        // runs can read their own.
        if (!native::remove_by_name(path)) return claim_outcome::failed;
        continue;
      case native::found::folder:
      case native::found::failed:
        return claim_outcome::failed;
      case native::found::held_elsewhere:
        // Another user's file that this process may not read may be that
        // user's run's new listing in the moment before it takes the
        // listing's mode: it is waited for, never removed.
        if (waited_ms >= wait_seconds * 1000L) return claim_outcome::in_use;
        pause_milliseconds(100);
        waited_ms += 100;
        continue;
      case native::found::stale:
        // Removed while its lock is held here, so that no other run can
        // have put a file of its own at the name meanwhile.
        if (names_file(path, there) && !native::remove_by_name(path)) return claim_outcome::failed;
        continue;
    }
  }
  errno = EBUSY;
  return claim_outcome::failed;
}

std::string link_open_file(const file_handle& from, const std::string& beside) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = own_name_beside(beside, attempt);
    switch (native::link_to(from, temp)) {
      case native::linking::name_taken:
        continue;
      case native::linking::unsupported:
        return {};  // no hard links here
      case native::linking::linked:
        break;
    }
    if (names_file(temp, from)) return temp;
    remove_file(temp);
    break;
  }
  errno = EEXIST;
  return {};
}

std::string name_open_file(const file_handle& from, std::int64_t size, const std::string& beside, bool may_link,
                           bool durable) {
  if (!from.info()) return {};
  if (may_link) {
    std::string linked = link_open_file(from, beside);
    if (!linked.empty()) return linked;
  }
  std::string temp;
  file_handle out;
  for (int attempt = 0; attempt < 200 && !out; ++attempt) {
    temp = own_name_beside(beside, attempt);
    out = native::create_exclusively(temp);
    if (!out && errno != EEXIST) return {};
  }
  if (!out) return {};
  (void)take_attributes_of(out, from);
  bool ok = copy_file_bytes(from, out, size);
  if (ok && durable) ok = sync_file(out);
  int error = errno;
  ok = out.close() && ok;
  if (!ok) {
    remove_file(temp);
    errno = error;
    return {};
  }
  return temp;
}

bool read_file(const std::string& path, std::string& bytes, std::size_t limit) {
  file_handle file = open_regular_file(path, false);
  if (!file) return false;
  bytes.clear();
  char block[1 << 14];
  while (bytes.size() < limit) {
    long long n = read_some(file, block, std::min(sizeof block, limit - bytes.size()));
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  return true;
}

void empty_folder(const std::string& folder) {
  for (const std::string& name : folder_names(folder)) native::remove_path(join_path(folder, name));
}

void remove_names(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) native::remove_path(join_path(folder, name));
}

scratch_folder& scratch_folder::operator=(scratch_folder&& other) noexcept {
  if (this != &other) {
    scratch_folder old(std::move(*this));
    path_ = std::move(other.path_);
    hold_ = std::move(other.hold_);
    other.path_.clear();
  }
  return *this;
}

}  // namespace notalis
