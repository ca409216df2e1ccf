/*
 * Moves, finishes moves and creates files through folder handles, so that each step of an
 * operation acts on the same folders even if their paths change meanwhile. A move opens the file,
 * checks it against the expected identity, and tries a rename that cannot replace anything; only
 * when the folders lie on different file systems does it copy. Before an old name is removed, the
 * new file is in place and the name is checked again to lead to the open file. Failures travel
 * through errno, which therefore has to survive the cleanup calls.
 */
#include "platform/moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/write_all_posix.h"

namespace notalis {

namespace {

// O_DIRECTORY makes the open fail for anything but a folder, so the handle can serve as the base
// of the later openat, linkat and unlinkat calls.
file_handle open_folder(const std::string& folder) {
  return file_handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Size and modification time are compared too, since a file rewritten in place is still the same
// file by identity.
bool same_as(const file_identity& seen, const file_identity& expected) {
  return seen.same_file(expected) && seen.size == expected.size && seen.mtime_ns == expected.mtime_ns;
}

// Whether `name` in `dir` names the open file `file` now.
bool names_it(int dir, const std::string& name, const file_handle& file) {
  struct stat st;
  std::optional<file_info> held = file.info();
  // A symbolic link is examined itself, so one put in the name's place does not match even when it
  // points to the held file.
  if (!held || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == held->identity.device &&
         static_cast<std::uint64_t>(st.st_ino) == held->identity.inode;
}

// Renames without replacing: renameat2 where the kernel has it, else a
// hard link and the old name's removal.
int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors mean the flag is not supported; others, such as EEXIST and EXDEV, go
  // back to the caller, which chooses its next step by them.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // linkat fails with EEXIST when the new name is taken, which keeps the no-replace rule; between
  // the two calls both names lead to the file.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return -1;
  return ::unlinkat(from_dir, from.c_str(), 0);
}

bool copy_all(const file_handle& from, const file_handle& to) {
  char buffer[1 << 16];
  std::int64_t offset = 0;
  for (;;) {
    // Reading at an explicit offset leaves the handle's own position alone. With full reads,
    // 100000 bytes go over as 65536 and then 34464.
    ssize_t got = ::pread(static_cast<int>(from.native()), buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(static_cast<int>(to.native()), buffer, static_cast<std::size_t>(got))) return false;
    offset += got;
  }
}

}  // namespace

move_result move_file_durably(const std::string& from, const std::string& name, const file_identity& expected,
                              const std::string& to, const std::string& to_name) {
  file_handle from_dir = open_folder(from);
  file_handle to_dir = open_folder(to);
  if (!from_dir || !to_dir) return move_result::failed;
  const int fd_from = static_cast<int>(from_dir.native());
  const int fd_to = static_cast<int>(to_dir.native());
  // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps the open from waiting on a
  // FIFO before the check for a regular file.
  file_handle file(::openat(fd_from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return errno == ENOENT || errno == ELOOP ? move_result::changed : move_result::failed;
  std::optional<file_info> info = file.info();
  if (!info) return move_result::failed;
  if (!info->regular || !same_as(info->identity, expected)) return move_result::changed;
  struct stat there;
  // An early answer only: a file that takes the name after this look is still caught by the
  // rename, as EEXIST.
  if (::fstatat(fd_to, to_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return move_result::exists;
  if (!names_it(fd_from, name, file)) return move_result::changed;
  if (rename_no_replace(fd_from, name, fd_to, to_name) == 0) {
    bool ok = ::fsync(fd_to) == 0 && ::fsync(fd_from) == 0;
    return ok ? move_result::moved : move_result::failed;
  }
  if (errno == EEXIST) return move_result::exists;
  if (errno != EXDEV) return move_result::failed;
  // Another file system: the copy is made whole and durable under a name
  // of its own, then takes the new name; only then does the old go. A
  // copy an earlier run left unfinished under that name is this run's
  // to replace.
  const std::string part = to_name + ".part";
  ::unlinkat(fd_to, part.c_str(), 0);
  file_handle copy(::openat(fd_to, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy) return move_result::failed;
  // The copy keeps the upload's times, as a rename would; its mode stays
  // this run's own (0600): nothing held apart is served.
  struct stat source_times;
  bool ok = copy_all(file, copy) && ::fstat(static_cast<int>(file.native()), &source_times) == 0;
  const struct timespec times[2] = {source_times.st_atim, source_times.st_mtim};
  // The times are set after the last write, which would otherwise change them, and before fsync,
  // so that it covers both contents and times.
  ok = ok && ::futimens(static_cast<int>(copy.native()), times) == 0 && ::fsync(static_cast<int>(copy.native())) == 0;
  // Kept because the close and the unlink below may overwrite errno.
  int error = errno;
  ok = copy.close() && ok;
  if (ok && rename_no_replace(fd_to, part, fd_to, to_name) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlinkat(fd_to, part.c_str(), 0);
    errno = error;
    return error == EEXIST ? move_result::exists : move_result::failed;
  }
  // The new name must be durable before the old one goes, or a crash could leave neither.
  if (::fsync(fd_to) != 0) return move_result::failed;
  // Copying can take long, and the old name may hold another file by now; that one must not be
  // removed, and the finished copy stays.
  if (!names_it(fd_from, name, file)) return move_result::changed;
  if (::unlinkat(fd_from, name.c_str(), 0) != 0) return move_result::failed;
  return ::fsync(fd_from) == 0 ? move_result::moved : move_result::failed;
}

move_result finish_move(const std::string& from, const std::string& name, const file_identity& expected,
                        const std::string& to, const std::string& to_name) {
  file_handle from_dir = open_folder(from);
  file_handle to_dir = open_folder(to);
  if (!from_dir || !to_dir) return move_result::failed;
  const int fd_from = static_cast<int>(from_dir.native());
  file_handle file(::openat(fd_from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return errno == ENOENT || errno == ELOOP ? move_result::changed : move_result::failed;
  std::optional<file_info> info = file.info();
  if (!info) return move_result::failed;
  if (!info->regular || !same_as(info->identity, expected)) return move_result::changed;
  file_handle copy(
      ::openat(static_cast<int>(to_dir.native()), to_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Without a readable copy nothing is removed, whatever the reason.
  if (!copy) return move_result::failed;
  std::optional<int> same = same_contents(file, copy);
  if (!same) return move_result::failed;
  if (*same != 0) return move_result::exists;
  // Checked after the comparison, as close to the removal as possible, because the name may have
  // changed hands while the bytes were read.
  if (!names_it(fd_from, name, file)) return move_result::changed;
  if (::unlinkat(fd_from, name.c_str(), 0) != 0) return move_result::failed;
  return ::fsync(fd_from) == 0 ? move_result::moved : move_result::failed;
}

bool write_new_file_durably(const std::string& folder, const std::string& name, const std::string& bytes) {
  file_handle dir = open_folder(folder);
  if (!dir) return false;
  const int fd = static_cast<int>(dir.native());
  // O_EXCL refuses an existing name, and that failure returns before the cleanup below, which thus
  // runs only after this call has created a file.
  file_handle file(::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return false;
  bool ok = write_all(static_cast<int>(file.native()), bytes.data(), bytes.size()) &&
            ::fsync(static_cast<int>(file.native())) == 0;
  int error = errno;
  ok = file.close() && ok;
  if (!ok) {
    ::unlinkat(fd, name.c_str(), 0);
    errno = error;
    return false;
  }
  // Syncing the file does not cover its folder entry; the folder needs a sync of its own.
  return ::fsync(fd) == 0;
}

}  // namespace notalis
