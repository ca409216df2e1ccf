#include "platform/files.h"
#include "platform/folder_index.h"
#include "platform/files_native.h"
#include "platform/system.h"
#include "platform/signals.h"
#include "platform/write_all_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/file.h>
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

file_handle open_regular_file(const std::string& path, bool for_update) {
  file_handle file(::open(path.c_str(), (for_update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return file;
  struct stat st;
  if (::fstat(file.native(), &st) != 0) return file_handle();
  if (!S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    file = file_handle();
    errno = error;
    return file;
  }
  // O_NONBLOCK stays: a regular file's reads and writes never block on it.
  return file;
}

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
  if (done < size && start >= 0 && ::fstat(file.native(), &st) == 0 &&
      st.st_size == start + static_cast<off_t>(done))
    (void)::ftruncate(file.native(), start);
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
  if ((as_root && to.st_uid != from.st_uid) || to.st_gid != from.st_gid) {
    if (::fchown(file.native(), as_root ? from.st_uid : static_cast<uid_t>(-1), from.st_gid) != 0)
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
  if (::fchmod(file.native(), from.st_mode & 07777) != 0 && missed.what.empty())
    missed = {"its permission bits", errno};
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

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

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

void remove_tree(const std::string& folder) {
  for (const std::string& name : folder_names(folder)) {
    std::string path = join_path(folder, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      remove_tree(path);
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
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

}  // namespace native

}  // namespace notalis
