#include "platform/files.h"
#include "platform/write_all_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace notalis {

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

file_info info_of(const struct stat& st) {
  file_info info;
  info.regular = S_ISREG(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.identity.device = st.st_dev;
  info.identity.inode = st.st_ino;
  info.identity.size = st.st_size;
  info.identity.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string native_path(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

std::optional<file_info> stat_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string resolved_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string result(real);
  std::free(real);
  return result;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string result = join_path(cwd, path);
  std::free(cwd);
  return result;
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

copy_outcome copy_file(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return copy_outcome::no_source;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return copy_outcome::failed;
  }
  std::string temp = to + ".XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return copy_outcome::failed;
  }
  bool ok = ::fchmod(out, st.st_mode & 07777) == 0;
  std::string block(1 << 16, '\0');
  while (ok) {
    ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out, block.data(), static_cast<std::size_t>(n));
  }
  ::close(in);
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return copy_outcome::failed;
  }
  sync_folder(folder_of(to));
  return copy_outcome::copied;
}

copy_outcome link_or_copy_file(const std::string& from, const std::string& to) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = to + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENOENT) return copy_outcome::no_source;
      return copy_file(from, to);
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
      ::unlink(temp.c_str());
      return copy_outcome::failed;
    }
    sync_folder(folder_of(to));
    return copy_outcome::copied;
  }
  return copy_outcome::failed;
}

bool move_regular_file(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  return sync_folder(folder_of(to));
}

bool read_file(const std::string& path, std::string& bytes, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  bytes.clear();
  char block[1 << 14];
  bool ok = true;
  while (bytes.size() < limit) {
    ssize_t n = ::read(fd, block, std::min(sizeof block, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

namespace {

std::size_t folded_hash(std::string_view name) {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(fold_ascii(c))) * 1099511628211ull;
  return hash;
}

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  return true;
}

}  // namespace

folder_index folder_index::read(const std::string& folder) {
  folder_index index;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return index;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") index.names_.emplace_back(name);
  }
  ::closedir(dir);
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

std::string make_scratch_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::string templ = join_path(base, "notalis.XXXXXX");
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return absolute_path(templ);
}

void empty_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    std::string path = join_path(folder, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      remove_folder(path);
    } else {
      ::unlink(path.c_str());
    }
  }
}

void remove_folder(const std::string& folder) {
  empty_folder(folder);
  ::rmdir(folder.c_str());
}

}  // namespace notalis
