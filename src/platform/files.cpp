// The file services and rules that are the same on every platform, over
// the system calls of files_<platform>.cpp (see files_native.h): names
// that differ only in ASCII case, how a new file's name is claimed
// against other runs, how an open file gets a name of its own beside
// another, and the removal of what a run that ended early left.
#include "platform/files.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/files_native.h"
#include "platform/folder_index.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace notalis {

std::int64_t nanoseconds_since_1970(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t whole = 0, total = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t(1000000000), &whole) ||
      __builtin_add_overflow(whole, nanoseconds, &total))
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return total;
}

bool same_name(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!equal_ignoring_case(a, b)) return false;
  std::optional<file_info> x = lstat_path(a), y = lstat_path(b);
  return x && y && x->identity.same_file(y->identity);
}

std::vector<std::string> remove_names_left_beside(const std::string& beside, const file_identity& live) {
  std::size_t slash = beside.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "." : beside.substr(0, slash == 0 ? 1 : slash);
  std::string stem = (slash == std::string::npos ? beside : beside.substr(slash + 1)) + ".";
  auto all_of = [](std::string_view part, bool letters) {
    return !part.empty() && part.size() <= 10 && std::all_of(part.begin(), part.end(), [&](char c) {
      return (c >= '0' && c <= '9') || (letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')));
    });
  };
  std::vector<std::string> left;
  for (const std::string& name : folder_names(folder)) {
    if (!name.starts_with(stem)) continue;
    std::string_view rest = std::string_view(name).substr(stem.size());
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !all_of(rest.substr(0, dash), false) || !all_of(rest.substr(dash + 1), true))
      continue;
    std::string path = join_path(folder, name);
    std::optional<file_info> info = lstat_path(path);
    if (!info) continue;
    bool removable = false;
    if (info->regular && native::process_gone(std::stoul(std::string(rest.substr(0, dash))))) {
      if (info->identity.same_file(live)) {
        // A second name of the live listing: a run stopped before its
        // replacement left it, and it holds nothing the listing lacks.
        removable = true;
      } else if (info->owner == native::own_user() && native::carries_run_mark(path)) {
        file_handle there;
        removable = native::look_at(path, there) == native::found::a_file &&
                    try_lock_file(there) == lock_outcome::locked && names_file(path, there);
      }
    }
    if (!removable || !remove_file(path)) left.push_back(path);
  }
  return left;
}

namespace {

// A name of this run's own beside `beside`: `beside` + ".PID-R", R
// random, so that names planted ahead cannot take all of a run's.
std::string own_name_beside(const std::string& beside) {
  return beside + "." + std::to_string(process_id()) + "-" + native::random_part(6);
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

claim_outcome claim_new_file(const std::string& path, int wait_ms, file_handle& file) {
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
    native::found what = native::look_at(path, there);
    if (what == native::found::a_file) {
      lock_outcome lock = try_lock_file(there);
      if (lock == lock_outcome::failed) return claim_outcome::failed;
      if (lock == lock_outcome::locked) {
        // Stale: removed while its lock is held here, so that no other
        // run can have put a file of its own at the name meanwhile.
        if (names_file(path, there) && !native::remove_by_name(path)) return claim_outcome::failed;
        continue;
      }
      what = native::found::held_elsewhere;
    }
    switch (what) {
      case native::found::nothing:
        // Taken a moment ago and gone now: on Windows a name whose file is
        // being deleted comes and goes until the deletion is done, which
        // is waited for as a deletion still pending is.
        pause_milliseconds(10);
        continue;
      case native::found::a_file:
        continue;
      case native::found::not_a_file:
      case native::found::unreadable_own:
        // No run makes anything but regular files here, and this user's
        // runs can read their own.
        if (!native::remove_by_name(path)) return claim_outcome::failed;
        continue;
      case native::found::another_owners:
        return claim_outcome::another_owners;
      case native::found::folder:
      case native::found::failed:
        return claim_outcome::failed;
      case native::found::held_elsewhere:
        // Another run's new file, or another user's file that this
        // process may not read, which may be that user's run's new listing
        // in the moment before it takes the listing's mode: it is waited
        // for, never removed.
        if (waited_ms >= wait_ms) return claim_outcome::in_use;
        pause_milliseconds(100);
        waited_ms += 100;
        continue;
    }
  }
  errno = EBUSY;
  return claim_outcome::failed;
}

std::string link_open_file(const file_handle& from, const std::string& beside) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = own_name_beside(beside);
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
                           bool durable, bool marked) {
  if (!from.info()) return {};
  if (may_link) {
    std::string linked = link_open_file(from, beside);
    if (!linked.empty()) return linked;
  }
  std::string temp;
  file_handle out;
  for (int attempt = 0; attempt < 200 && !out; ++attempt) {
    temp = own_name_beside(beside);
    out = native::create_exclusively(temp);
    if (!out && errno != EEXIST) return {};
  }
  if (!out) return {};
  (void)take_attributes_of(out, from);
  if (marked) set_run_mark(out, true);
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
  return file && read_rest(file, bytes, limit);
}

bool read_rest(const file_handle& file, std::string& bytes, std::size_t limit) {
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
