#include "platform/files.h"
#include "platform/files_native.h"
#include "platform/folder_index.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/write_all_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

namespace notalis {

namespace {

file_info info_of(const struct stat& st) {
  file_info info;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.symlink = S_ISLNK(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.links = static_cast<unsigned>(st.st_nlink);
  info.identity.device = st.st_dev;
  info.identity.inode = st.st_ino;
  info.identity.size = st.st_size;
  info.identity.mtime_ns = nanoseconds_since_1970(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return info;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_folder(const std::string& folder) {
  file_handle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  bool ok = ::fsync(dir.native()) == 0;
  return dir.close() && ok;
}

// Copies bytes [0, size) of `in` to `out`: shared blocks where the file
// system offers them, else an in-kernel copy, else a read/write loop.
bool copy_bytes(int in, int out, std::int64_t size) {
#ifdef FICLONE
  if (::ioctl(out, FICLONE, in) == 0) {
    if (::ftruncate(out, size) == 0) return true;
    return false;
  }
#endif
  off_t in_at = 0;
  off_t out_at = 0;
  bool kernel_copy = true;
  while (in_at < size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - in_at, 1 << 30));
    if (kernel_copy) {
      ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, want, 0);
      if (n > 0) continue;
      if (n == 0) return false;  // shorter than it was
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      kernel_copy = false;
    }
    char block[1 << 16];
    ssize_t n = ::pread(in, block, std::min(sizeof block, want), in_at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (::pwrite(out, block, static_cast<std::size_t>(n), out_at) != n) return false;
    in_at += n;
    out_at += n;
  }
  return true;
}

// The ACL that grants access to a file beyond its permission bits, kept
// as the extended attribute the kernel reads it from.
constexpr const char access_acl[] = "system.posix_acl_access";

}  // namespace

bool names_file(const std::string& path, const file_handle& file) {
  struct stat by_name, by_handle;
  return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(file.native(), &by_handle) == 0 &&
         by_name.st_dev == by_handle.st_dev && by_name.st_ino == by_handle.st_ino;
}

file_handle::~file_handle() {
  if (fd_ >= 0) ::close(fd_);
}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::optional<file_info> file_handle::info() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return info_of(st);
}

bool file_handle::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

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

std::optional<file_info> lstat_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

std::string resolved_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string result(real);
  std::free(real);
  return result;
}

std::string find_path_ignoring_case(const std::string& path) {
  std::string found = !path.empty() && path[0] == '/' ? "/" : "";
  std::size_t start = 0;
  bool matching = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::string exact = join_path(found, part);
    struct stat st;
    if (matching && part != "." && part != ".." && ::lstat(exact.c_str(), &st) != 0) {
      std::optional<std::string> spelled = folder_index::read(found.empty() ? "." : found).find(part);
      if (spelled) {
        exact = join_path(found, *spelled);
      } else {
        matching = false;
      }
    }
    found = exact;
  }
  return found.empty() ? path : found;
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

namespace {

// `path` opened with `flags`, when it is a regular file (checked on the
// handle); else empty, errno saying what it is. O_NONBLOCK stays: a
// regular file's reads and writes never block on it.
file_handle regular_file_opened(const std::string& path, int flags) {
  file_handle file(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return file;
  struct stat st;
  if (::fstat(file.native(), &st) != 0) return file_handle();
  if (!S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    file = file_handle();
    errno = error;
  }
  return file;
}

}  // namespace

file_handle open_regular_file(const std::string& path, bool for_update) {
  return regular_file_opened(path, for_update ? O_RDWR : O_RDONLY);
}

file_handle open_own_regular_file(const std::string& path) { return regular_file_opened(path, O_RDONLY | O_NOFOLLOW); }

long long read_some(const file_handle& file, char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(file.native(), into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long read_at(const file_handle& file, std::int64_t offset, char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::pread(file.native(), into, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool sync_file(const file_handle& file) { return ::fsync(file.native()) == 0; }

void start_writing_back(const file_handle& file, std::int64_t from, std::int64_t size) {
#ifdef __linux__
  ::sync_file_range(file.native(), from, size, SYNC_FILE_RANGE_WRITE);
#else
  (void)file, (void)from, (void)size;
#endif
}

lock_outcome try_lock_file(const file_handle& file) {
  if (::flock(file.native(), LOCK_EX | LOCK_NB) == 0) return lock_outcome::locked;
  return errno == EWOULDBLOCK || errno == EINTR ? lock_outcome::held_elsewhere : lock_outcome::failed;
}

bool write_bytes(const file_handle& file, const char* bytes, std::size_t size) {
  return write_all(file.native(), bytes, size);
}

bool append_bytes(const file_handle& file, const char* bytes, std::size_t size) {
  int flags = ::fcntl(file.native(), F_GETFL);
  if (flags < 0 || ::fcntl(file.native(), F_SETFL, flags | O_APPEND) != 0) return false;
  off_t start = ::lseek(file.native(), 0, SEEK_END);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(file.native(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  int error = errno;
  // What part of the bytes a full disk or a size limit let through is
  // taken back, unless another writer has appended behind it meanwhile:
  // no half line is left at the end.
  struct stat st;
  if (done < size && start >= 0 && ::fstat(file.native(), &st) == 0 && st.st_size == start + static_cast<off_t>(done)) {
    // Taking the part back may fail too; what is reported either way is
    // the write's own failure, restored below.
    if (::ftruncate(file.native(), start) != 0) errno = error;
  }
  ::fcntl(file.native(), F_SETFL, flags);
  errno = error;
  return done == size;
}

std::int64_t seek_file(const file_handle& file, std::int64_t offset, int whence) {
  int how = whence == SEEK_CUR ? SEEK_CUR : whence == SEEK_END ? SEEK_END : SEEK_SET;
  return ::lseek(file.native(), static_cast<off_t>(offset), how);
}

file_handle open_discarding_output() { return file_handle(::open("/dev/null", O_WRONLY | O_CLOEXEC)); }

attributes_not_taken take_attributes_of(const file_handle& file, const file_handle& like) {
  attributes_not_taken missed;
  struct stat from, to;
  if (::fstat(like.native(), &from) != 0 || ::fstat(file.native(), &to) != 0) return {"its attributes", errno};
  // Owner and group first: changing them may clear set-id bits that the
  // mode then sets. A process that is not root may give its own file any
  // group it is a member of.
  bool as_root = ::geteuid() == 0;
  // Only root gives a file away: a run over another user's listing makes
  // it the operator's, which is said as a group it cannot keep is.
  if (!as_root && to.st_uid != from.st_uid) missed = {"its owner (uid " + std::to_string(from.st_uid) + ")", EPERM};
  if ((as_root && to.st_uid != from.st_uid) || to.st_gid != from.st_gid) {
    if (::fchown(file.native(), as_root ? from.st_uid : static_cast<uid_t>(-1), from.st_gid) != 0 &&
        missed.what.empty())
      missed = {as_root ? "its owner and group (uid " + std::to_string(from.st_uid) + ", gid " +
                              std::to_string(from.st_gid) + ")"
                        : "its group (gid " + std::to_string(from.st_gid) + ")",
                errno};
  }

  // The mode's group bits of a file with an ACL are the ACL's mask: the
  // ACL itself, set after the mode, gives the group entry back.
  std::vector<char> acl(256);
  ssize_t size;
  while ((size = ::fgetxattr(like.native(), access_acl, acl.data(), acl.size())) < 0 && errno == ERANGE)
    acl.resize(acl.size() * 4);
  if (size < 0) {
    // None to copy; none handed down from the folder may stay either.
    (void)::fremovexattr(file.native(), access_acl);
  }
  // A file system without permission bits of its own (FAT) gives every
  // file the same: no loss when they are the old file's already.
  if (::fchmod(file.native(), from.st_mode & 07777) != 0 && missed.what.empty()) {
    int error = errno;
    if (::fstat(file.native(), &to) != 0 || (to.st_mode & 07777) != (from.st_mode & 07777))
      missed = {"its permission bits", error};
  }
  if (size >= 0 && ::fsetxattr(file.native(), access_acl, acl.data(), static_cast<std::size_t>(size), 0) != 0 &&
      missed.what.empty())
    missed = {"its access ACL", errno};
  return missed;
}

file_handle reopen_for_reading(const file_handle& file) {
  std::string through = "/proc/self/fd/" + std::to_string(file.native());
  file_handle again(::open(through.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat a, b;
  if (again && (::fstat(again.native(), &a) != 0 || ::fstat(file.native(), &b) != 0 || a.st_dev != b.st_dev ||
                a.st_ino != b.st_ino)) {
    again = file_handle();
    errno = EINVAL;
  }
  return again;
}

std::optional<bool> open_for_writing_elsewhere(const file_handle& file, const std::string&) {
#ifdef F_SETLEASE
  // A read lease is granted only while nobody has the file open for
  // writing; it is let go of at once. A writer that opens the file in that
  // moment waits for it, and the lease's break is sent as SIGURG, which
  // the process never heeds.
  if (::fcntl(file.native(), F_SETSIG, SIGURG) == 0 && ::fcntl(file.native(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(file.native(), F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
#else
  (void)file;
#endif
  return std::nullopt;
}

namespace {

// A part of the path still to walk; `own` for the path's own parts, not
// those of a link's target.
struct path_part {
  std::string name;
  bool own;
};

void push_parts(std::deque<path_part>& parts, const std::string& path, bool own) {
  std::vector<path_part> found;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") found.push_back({part, own});
    start = end + 1;
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

// A link met on the way, until what it leads to is reached: when the
// walk has that many parts left.
struct link_met {
  std::string path;
  uid_t owner;
  std::size_t parts_left;
};

std::string parent_of(const std::string& path) { return folder_of(path); }

held_folder hold(file_handle folder, const std::string& shown) {
  std::string via = "/proc/self/fd/" + std::to_string(folder.native()) + "/";
  return held_folder(std::move(folder), via, shown);
}

}  // namespace

walked_file walk_to_file(const std::string& path, bool for_update, bool any_link) {
  walked_file w;
  if (path.empty()) {
    w.error = ENOENT;
    return w;
  }
  const uid_t self = ::geteuid();
  std::deque<path_part> parts;
  push_parts(parts, path, true);
  std::size_t own_left = parts.size();
  std::string at = "/";
  if (path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      w.error = errno;
      return w;
    }
    at = cwd;
    std::free(cwd);
  }
  file_handle folder(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    w.error = errno;
    return w;
  }
  std::vector<link_met> links;
  int followed = 0;
  // The links whose chains end at what was just reached, owned `owner`.
  auto reached = [&](uid_t owner, const std::string& what) {
    while (!links.empty() && links.back().parts_left == parts.size()) {
      const link_met& link = links.back();
      if (!any_link && link.owner != self && link.owner != 0 && link.owner != owner && w.refused_link.empty())
        w.refused_link =
            link.path + " (uid " + std::to_string(link.owner) + ") to " + what + " (uid " + std::to_string(owner) + ")";
      links.pop_back();
    }
    return w.refused_link.empty();
  };
  while (!parts.empty()) {
    path_part part = parts.front();
    parts.pop_front();
    if (part.own) --own_left;
    const bool own_last = part.own && own_left == 0;
    const bool last = parts.empty();
    if (own_last) {
      w.name_folder = hold(file_handle(::fcntl(folder.native(), F_DUPFD_CLOEXEC, 0)), at);
      w.name = part.name;
      if (!w.name_folder) {
        w.error = errno;
        return w;
      }
    }
    if (part.name == "..") {
      file_handle up(::openat(folder.native(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) {
        w.error = errno;
        return w;
      }
      folder = std::move(up);
      at = parent_of(at);
      struct stat st;
      if (::fstat(folder.native(), &st) != 0 || !reached(st.st_uid, at)) {
        if (w.refused_link.empty()) w.error = errno;
        return w;
      }
      if (last) {
        w.error = EISDIR;
        return w;
      }
      continue;
    }
    const std::string here = join_path(at, part.name);
    file_handle opened;
    if (last) {
      opened = file_handle(::openat(folder.native(), part.name.c_str(),
                                    (for_update ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } else {
      opened = file_handle(::openat(folder.native(), part.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!opened && (errno == ELOOP || errno == ENOTDIR || errno == EISDIR || errno == ENXIO || errno == EACCES ||
                    errno == EPERM)) {
      int error = errno;
      // A link, or what cannot be opened so: looked at on a handle of the
      // name itself.
      file_handle name(::openat(folder.native(), part.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (!name || ::fstat(name.native(), &st) != 0) {
        w.error = name ? errno : error;
        return w;
      }
      if (!S_ISLNK(st.st_mode)) {
        if (last && S_ISDIR(st.st_mode)) {
          w.error = EISDIR;
        } else if (last && !S_ISREG(st.st_mode)) {
          w.not_regular = true;
          w.error = EINVAL;
        } else {
          w.error = error;
        }
        return w;
      }
      if (++followed > 40) {
        w.error = ELOOP;
        return w;
      }
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 2);
      ssize_t n = ::readlinkat(name.native(), "", target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
        w.error = n < 0 ? errno : ENAMETOOLONG;
        return w;
      }
      std::string next(target.data(), static_cast<std::size_t>(n));
      if (next.empty()) {
        w.error = ENOENT;
        return w;
      }
      links.push_back({here, st.st_uid, parts.size()});
      push_parts(parts, next, false);
      if (next[0] == '/') {
        file_handle root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) {
          w.error = errno;
          return w;
        }
        folder = std::move(root);
        at = "/";
      }
      if (parts.size() == links.back().parts_left) {
        // A link to "." or "/": it leads to the folder it is in, or the root.
        struct stat there;
        if (::fstat(folder.native(), &there) != 0 || !reached(there.st_uid, at)) {
          if (w.refused_link.empty()) w.error = errno;
          return w;
        }
        if (parts.empty()) {
          w.error = EISDIR;
          return w;
        }
      }
      continue;
    }
    if (!opened) {
      w.error = errno;
      return w;
    }
    struct stat st;
    if (::fstat(opened.native(), &st) != 0) {
      w.error = errno;
      return w;
    }
    if (!reached(st.st_uid, here)) return w;
    if (last) {
      if (S_ISDIR(st.st_mode)) {
        w.error = EISDIR;
        return w;
      }
      if (!S_ISREG(st.st_mode)) {
        w.not_regular = true;
        w.error = EINVAL;
        return w;
      }
      // A second name of another user's file, made in a folder whose owner
      // it is not (where the system lets anyone link to any file), is a
      // link too: one the file's owner did not make there.
      struct stat in;
      if (!any_link && st.st_nlink > 1 && ::fstat(folder.native(), &in) == 0 && st.st_uid != in.st_uid) {
        w.refused_link = here + " (uid " + std::to_string(st.st_uid) + ", " + std::to_string(st.st_nlink) +
                         " names) in " + at + " (uid " + std::to_string(in.st_uid) + ")";
        return w;
      }
      w.file_folder = hold(std::move(folder), at);
      w.file_name = part.name;
      w.file = std::move(opened);
      return w;
    }
    folder = std::move(opened);
    at = here;
  }
  w.error = ENOENT;
  return w;
}

std::string link_of_another_owner(const std::string& path) {
  if (::geteuid() != 0) return {};
  std::vector<std::pair<std::string, uid_t>> links;
  std::string at = path;
  struct stat st;
  for (int depth = 0; depth < 40 && ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++depth) {
    links.emplace_back(at, st.st_uid);
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return {};
    std::string next(target.data(), static_cast<std::size_t>(n));
    at = !next.empty() && next[0] == '/' ? next : join_path(folder_of(at), next);
  }
  if (links.empty() || ::stat(path.c_str(), &st) != 0) return {};
  for (const auto& [link, owner] : links)
    if (owner != st.st_uid)
      return link + " (uid " + std::to_string(owner) + ") to " + at + " (uid " + std::to_string(st.st_uid) + ")";
  return {};
}

file_handle hold_linked_upload(const std::string& path, bool& refused) {
  refused = false;
  if (::geteuid() != 0) return {};
  // The link is looked at on a handle of its own, and the file is opened
  // by what that link says from the folder held, never by the name again.
  std::string folder = folder_of(path), name = path.substr(path.rfind('/') + 1);
  file_handle held_folder(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held_folder || name.empty()) return {};
  const int at = static_cast<int>(held_folder.native());
  file_handle held_link(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat link;
  if (!held_link ||
      ::fstatat(static_cast<int>(held_link.native()), "", &link, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(link.st_mode))
    return {};
  std::vector<char> target(PATH_MAX + 1);
  ssize_t n = ::readlinkat(static_cast<int>(held_link.native()), "", target.data(), target.size() - 1);
  if (n <= 0) return {};
  target[static_cast<std::size_t>(n)] = '\0';
  file_handle file(::openat(at, target.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!file || ::fstat(static_cast<int>(file.native()), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (st.st_uid != link.st_uid) {
    refused = true;
    return {};
  }
  return file;
}

std::string path_of_held(const file_handle& held) {
#ifdef __linux__
  // The programs started get the handle at the same number: a confined
  // program may not look into another process's descriptors, only its own.
  if (held && ::fcntl(static_cast<int>(held.native()), F_SETFD, 0) == 0)
    return "/proc/self/fd/" + std::to_string(held.native());
#endif
  (void)held;
  return {};
}

std::string user_name(unsigned owner) {
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(owner);
}

bool sticky_keeps(const std::string& folder, unsigned owner) {
  const uid_t self = ::geteuid();
  struct stat st;
  return self != 0 && owner != self && ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) != 0 &&
         st.st_uid != self;
}

name_in_the_way look_before_replacing(const std::string& path) {
  name_in_the_way way;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return way;
    return {name_in_the_way::failed, 0, errno};
  }
  way.owner = st.st_uid;
  if (S_ISDIR(st.st_mode)) return {name_in_the_way::folder, st.st_uid, EISDIR};
  if (sticky_keeps(folder_of(path), st.st_uid)) return {name_in_the_way::another_owners, st.st_uid, EPERM};
#ifdef FS_IOC_GETFLAGS
  if (S_ISREG(st.st_mode)) {
    file_handle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int flags = 0;
    if (file && ::ioctl(file.native(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
      return {name_in_the_way::fixed, st.st_uid, EPERM};
  }
#endif
  way.what = name_in_the_way::replaceable;
  return way;
}

bool rename_without_replacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag: a second name, made only where no
  // name is, then the first taken away.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

namespace {

// The mark of a file a run made for itself: an extended attribute of the
// user namespace, which its owner may set on any file system that has
// them.
constexpr const char run_mark[] = "user.notalis.run";

}  // namespace

void set_run_mark(const file_handle& file, bool on) {
  if (on) {
    (void)::fsetxattr(file.native(), run_mark, "1", 1, 0);
  } else {
    (void)::fremovexattr(file.native(), run_mark);
  }
}

file_handle create_unique_file(const std::string& prefix, std::string& path) {
  path = prefix + "XXXXXX";
  file_handle file(::mkostemp(path.data(), O_CLOEXEC));
  if (!file) path.clear();
  return file;
}

void take_default_mode(const file_handle& file) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(file.native(), 0666 & ~mask);
}

bool make_alias(const std::string& target, const std::string& alias) {
  return ::symlink(absolute_path(target).c_str(), alias.c_str()) == 0;
}

bool open_files_block_replacement() { return false; }

bool has_drive_letters() { return false; }

bool copy_file_bytes(const file_handle& from, const file_handle& to, std::int64_t size) {
  return copy_bytes(from.native(), to.native(), size);
}

bool replace_file(const std::string& from, const std::string& to, bool durable) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // Two names of one file: rename() leaves both.
  struct stat left, there;
  if (::lstat(from.c_str(), &left) == 0 && ::lstat(to.c_str(), &there) == 0 && left.st_dev == there.st_dev &&
      left.st_ino == there.st_ino)
    ::unlink(from.c_str());
  return !durable || sync_folder(folder_of(to));
}

void remove_own_name(const std::string& path, const file_handle& file) {
  if (file && names_file(path, file)) ::unlink(path.c_str());
}

bool take_contents(const file_handle& file, std::string& bytes, std::size_t limit) {
  bytes.clear();
  struct stat st;
  if (::fstat(file.native(), &st) != 0) return false;
  if (st.st_size == 0) return true;
  bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit));
  ssize_t n = ::pread(file.native(), bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n >= 0 && ::ftruncate(file.native(), 0) == 0 && ::lseek(file.native(), 0, SEEK_SET) == 0;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool is_readable_folder(const std::string& path) {
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

namespace {

// The folder `name` in the folder open as `parent`, opened to be
// emptied: a folder its owner may not list or look into (a reader may
// leave one) first gets its owner's rights back, through a handle, so
// that no name is looked up again and no link followed. -1 when it is
// not a folder or cannot be opened.
int open_to_empty(int parent, const char* name) {
  int held = ::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return -1;
  int fd = -1;
  struct stat st;
  if (::fstat(held, &st) == 0 && S_ISDIR(st.st_mode)) {
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
      ::chmod(("/proc/self/fd/" + std::to_string(held)).c_str(), (st.st_mode & 07777) | S_IRWXU);
    fd = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ::close(held);
  return fd;
}

// Removes what the folder open as `folder` holds, through handles.
void remove_below(int folder) {
  std::vector<std::string> names;
  int listed = ::dup(folder);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    int below = open_to_empty(folder, name.c_str());
    if (below < 0) continue;
    remove_below(below);
    ::close(below);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

void remove_tree(const std::string& folder) {
  int fd = open_to_empty(AT_FDCWD, folder.c_str());
  if (fd < 0) return;
  remove_below(fd);
  ::close(fd);
}

}  // namespace

std::string scratch_folder::parent_for_run() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
}

std::optional<scratch_folder> scratch_folder::make() { return make_in(parent_for_run(), "notalis."); }

std::optional<scratch_folder> scratch_folder::make_in(const std::string& parent, const std::string& prefix) {
  remove_abandoned(parent, prefix);
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string templ = join_path(parent, prefix + "XXXXXX");
    if (::mkdtemp(templ.data()) == nullptr) return std::nullopt;
    file_handle hold(::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Another run may have taken the new folder for an abandoned one in
    // the moment before it was held: then another name.
    if (hold && try_lock_file(hold) == lock_outcome::locked && names_file(templ, hold))
      return scratch_folder(absolute_path(templ), std::move(hold));
  }
  errno = EEXIST;
  return std::nullopt;
}

void scratch_folder::remove_abandoned(const std::string& parent, const std::string& prefix) {
  const uid_t self = ::geteuid();
  for (const std::string& name : folder_names(parent)) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    std::string path = join_path(parent, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self) continue;
    file_handle hold(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (hold && try_lock_file(hold) == lock_outcome::locked && names_file(path, hold)) {
      remove_tree(path);
      ::rmdir(path.c_str());
    }
  }
}

scratch_folder::~scratch_folder() {
  if (path_.empty()) return;
  remove_tree(path_);
  ::rmdir(path_.c_str());
}

bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

namespace native {

bool remove_by_name(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

file_handle create_exclusively(const std::string& path) {
  return file_handle(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

creation create_locked(const std::string& path, file_handle& file, bool& locked_late) {
  locked_late = false;
#ifdef O_TMPFILE
  file_handle unnamed(::open(folder_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (unnamed && try_lock_file(unnamed) == lock_outcome::locked) {
    std::string through = "/proc/self/fd/" + std::to_string(unnamed.native());
    if (::linkat(AT_FDCWD, through.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file = std::move(unnamed);
      return creation::made;
    }
    if (errno == EEXIST) return creation::name_taken;
  }
#endif
  locked_late = true;
  file = create_exclusively(path);
  if (!file) return errno == EEXIST ? creation::name_taken : creation::failed;
  if (try_lock_file(file) == lock_outcome::locked) return creation::made;
  file = file_handle();
  return creation::name_taken;
}

found look_at(const std::string& path, file_handle& there) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? found::nothing : found::failed;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return found::folder;
  }
  // In a sticky folder another user's name is that user's to remove.
  if (sticky_keeps(folder_of(path), st.st_uid)) return found::another_owners;
  if (!S_ISREG(st.st_mode)) return found::not_a_file;
  there = file_handle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!there) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return found::nothing;  // gone or replaced meanwhile
    if (errno == EACCES) return st.st_uid != ::geteuid() ? found::held_elsewhere : found::unreadable_own;
    return found::failed;
  }
  return found::a_file;
}

linking link_to(const file_handle& from, const std::string& path) {
  std::string through = "/proc/self/fd/" + std::to_string(from.native());
  if (::linkat(AT_FDCWD, through.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return linking::linked;
  return errno == EEXIST ? linking::name_taken : linking::unsupported;  // no hard links here (or no /proc)
}

void remove_path(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  remove_tree(path);
  ::rmdir(path.c_str());
}

bool carries_run_mark(const std::string& path) {
  char value[8];
  return ::lgetxattr(path.c_str(), run_mark, value, sizeof value) >= 0;
}

unsigned own_user() { return ::geteuid(); }

bool process_gone(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string random_part(int count) {
  const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[32];
  std::string part;
  if (count > 32) count = 32;
  ssize_t n = ::getrandom(bytes, static_cast<std::size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    unsigned value = n == count ? bytes[i] : static_cast<unsigned>(std::rand());
    part += letters[value % 36];
  }
  return part;
}

}  // namespace native

}  // namespace notalis
