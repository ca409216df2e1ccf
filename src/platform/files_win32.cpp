#include "platform/files.h"
#include "platform/files_native.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/win32_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef FILE_DISPOSITION_FLAG_DELETE
#define FILE_DISPOSITION_FLAG_DELETE 0x00000001
#define FILE_DISPOSITION_FLAG_POSIX_SEMANTICS 0x00000002
#define FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000010
#endif

namespace notalis {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct disposition_ex {
  ULONG flags;
};

// What Windows says of an open file, as the platform-neutral file_info;
// `as_link` for a handle opened on a reparse point itself.
std::optional<file_info> info_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION st;
  if (!GetFileInformationByHandle(handle, &st)) {
    fail_with();
    return std::nullopt;
  }
  file_info info;
  bool reparse = (st.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool folder = (st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.symlink = reparse;
  info.directory = folder && !reparse;
  info.regular = !folder && !reparse && GetFileType(handle) == FILE_TYPE_DISK;
  bool read_only = (st.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.mode = (read_only ? 0444 : 0666) | (folder ? 0111 : 0);
  info.links = st.nNumberOfLinks;
  info.identity.device = st.dwVolumeSerialNumber;
  info.identity.inode = (static_cast<std::uint64_t>(st.nFileIndexHigh) << 32) | st.nFileIndexLow;
  info.identity.size = (static_cast<std::int64_t>(st.nFileSizeHigh) << 32) | st.nFileSizeLow;
  info.identity.mtime_ns = unix_nanoseconds(st.ftLastWriteTime);
  return info;
}

// A handle for looking at what `path` names (a reparse point itself
// unless `follow`); it reads no data.
file_handle open_for_looking(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h =
      CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_with();
  return file_handle(native_of(h));
}

std::optional<file_info> look_at(const std::string& path, bool follow) {
  file_handle h = open_for_looking(path, follow);
  if (!h) return std::nullopt;
  return info_of(handle_of(h.native()));
}

// True, after a short pause, while a file another program holds open
// for a moment (a board appending a line, a virus scanner) may soon be
// free: Windows refuses to rename or delete it meanwhile.
bool held_briefly(DWORD error, int attempt) {
  if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) ||
      attempt >= 40 || pending_stop_signal() != 0)
    return false;
  Sleep(25);
  return true;
}

// Removes the name `path` (a file or a link, never a folder's contents).
// The POSIX way frees the name at once even while another handle holds
// the file open; older systems only mark it for deletion.
bool delete_name(const std::string& path) {
  HANDLE h;
  for (int attempt = 0;; ++attempt) {
    h = CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share_all,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (!held_briefly(error, attempt)) return fail_with(error);
  }
  disposition_ex posix = {FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                          FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  bool ok = SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21 /* FileDispositionInfoEx */),
                                       &posix, sizeof posix) != 0;
  FILE_DISPOSITION_INFO plain = {TRUE};
  if (!ok) ok = SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain) != 0;
  // Older systems delete no read-only name: the attribute, which every
  // other name of the file shares, is lifted for the deletion and put back.
  FILE_BASIC_INFO basic;
  if (!ok && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO writable = basic;
    writable.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable)) {
      ok = SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain) != 0;
      SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
  }
  DWORD error = GetLastError();
  CloseHandle(h);
  return ok || fail_with(error);
}

// A new file, shared as a board shares the listing: once the file is the
// listing, a board that opens it to append a line must not be refused.
HANDLE create_exclusive_handle(const std::string& path) {
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share_all, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_with();
  return h;
}

// A read or write at an offset moves a synchronous handle's file pointer
// as well; this keeps it where it stood, for the sequential reads and
// writes of the same handle.
class file_pointer_kept {
 public:
  explicit file_pointer_kept(HANDLE h) : h_(h) {
    LARGE_INTEGER zero = {};
    kept_ = SetFilePointerEx(h, zero, &at_, FILE_CURRENT) != 0;
  }
  ~file_pointer_kept() {
    if (kept_) SetFilePointerEx(h_, at_, nullptr, FILE_BEGIN);
  }
  file_pointer_kept(const file_pointer_kept&) = delete;
  file_pointer_kept& operator=(const file_pointer_kept&) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER at_ = {};
  bool kept_ = false;
};

OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset & 0xffffffff);
  place.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return place;
}

bool write_at(HANDLE h, std::int64_t offset, const char* bytes, std::size_t size) {
  file_pointer_kept kept(h);
  while (size > 0) {
    OVERLAPPED place = at_offset(offset);
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(h, bytes, want, &n, &place)) return fail_with();
    bytes += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool copy_bytes(const file_handle& from, const file_handle& to, std::int64_t size) {
  std::string block(1 << 20, '\0');
  for (std::int64_t at = 0; at < size;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, block.size()));
    long long n = read_at(from, at, block.data(), want);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than it was
      return false;
    }
    if (!write_at(handle_of(to.native()), at, block.data(), static_cast<std::size_t>(n))) return false;
    at += n;
  }
  return true;
}

std::string final_path(HANDLE h) {
  DWORD size = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  size = GetFinalPathNameByHandleW(h, path.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  path.resize(size);
  return narrow(path);
}

// A name of six characters of the run's own, different at each call.
std::string unique_suffix() {
  static std::uint64_t counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t seed = (static_cast<std::uint64_t>(now.QuadPart) * 6364136223846793005ull) ^
                       (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20) ^ (++counter * 0x9E3779B97F4A7C15ull);
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += letters[seed % 36];
    seed /= 36;
  }
  return suffix;
}

void remove_tree(const std::string& folder);

// Removes `path` and, when it is a folder (not a link to one), what it
// holds.
void remove_path(const std::string& path) {
  DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) remove_tree(path);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryW(system_path(path).c_str());
  } else {
    delete_name(path);
  }
}

void remove_tree(const std::string& folder) {
  for (const std::string& name : folder_names(folder)) remove_path(join_path(folder, name));
}

}  // namespace

bool names_file(const std::string& path, const file_handle& file) {
  std::optional<file_info> by_name = look_at(path, false);
  std::optional<file_info> by_handle = file.info();
  return by_name && by_handle && by_name->identity.same_file(by_handle->identity);
}

file_handle::~file_handle() {
  if (fd_ != none) CloseHandle(handle_of(fd_));
}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
  if (this != &other) {
    if (fd_ != none) CloseHandle(handle_of(fd_));
    fd_ = other.fd_;
    other.fd_ = none;
  }
  return *this;
}

std::optional<file_info> file_handle::info() const {
  if (fd_ == none) return std::nullopt;
  return info_of(handle_of(fd_));
}

bool file_handle::close() {
  if (fd_ == none) return true;
  HANDLE h = handle_of(fd_);
  fd_ = none;
  return CloseHandle(h) || fail_with();
}

std::string native_path(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

std::optional<file_info> stat_path(const std::string& path) { return look_at(path, true); }

std::optional<file_info> lstat_path(const std::string& path) { return look_at(path, false); }

std::string resolved_path(const std::string& path) {
  file_handle h = open_for_looking(path, true);
  if (!h) return {};
  std::string full = final_path(handle_of(h.native()));
  if (full.starts_with("\\\\?\\UNC\\")) return "\\\\" + full.substr(8);
  if (full.starts_with("\\\\?\\")) return full.substr(4);
  return full;
}

// The file system ignores case already: every spelling opens the file.
// The file system finds a name whatever its case; the file name is given
// as it is spelled there, so that what the run derives from it (BASE.BAK,
// BASE.tmp) is the same as on a system that matches case by hand.
std::string find_path_ignoring_case(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return path;
  std::size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return path;
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(system_path(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + narrow(found.cFileName);
}

std::string absolute_path(const std::string& path) {
  if (is_absolute_path(path)) return path;
  std::wstring wide = widen(path.empty() ? "." : path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  return narrow(full);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

namespace {

// `path` opened with `access` and `flags`, when it is a regular file
// (checked on the handle, so that a folder or a device such as CON or NUL
// that a name may stand for is refused); else empty, errno saying what it
// is, or `unknown` (0: the system's own errno) when Windows cannot say.
file_handle regular_file_opened(const std::string& path, DWORD access, DWORD flags, int unknown) {
  HANDLE h = CreateFileW(system_path(path).c_str(), access, share_all, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail_with();
    return file_handle();
  }
  file_handle file(native_of(h));
  std::optional<file_info> info = info_of(h);
  if (!info || !info->regular) {
    int error = !info ? (unknown != 0 ? unknown : errno) : info->symlink ? ELOOP : info->directory ? EISDIR : EINVAL;
    file = file_handle();
    errno = error;
  }
  return file;
}

}  // namespace

file_handle open_regular_file(const std::string& path, bool for_update) {
  return regular_file_opened(path, GENERIC_READ | (for_update ? GENERIC_WRITE : 0), 0, EINVAL);
}

file_handle open_own_regular_file(const std::string& path) {
  return regular_file_opened(path, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT, 0);
}

long long read_some(const file_handle& file, char* into, std::size_t size) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(handle_of(file.native()), into, want, &n, nullptr)) return n;
  DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  fail_with(error);
  return -1;
}

long long read_at(const file_handle& file, std::int64_t offset, char* into, std::size_t size) {
  file_pointer_kept kept(handle_of(file.native()));
  OVERLAPPED place = at_offset(offset);
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(handle_of(file.native()), into, want, &n, &place)) return n;
  DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return 0;
  fail_with(error);
  return -1;
}

bool write_bytes(const file_handle& file, const char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle_of(file.native()), bytes, want, &n, nullptr)) return fail_with();
    bytes += n;
    size -= n;
  }
  return true;
}

bool append_bytes(const file_handle& file, const char* bytes, std::size_t size) {
  while (size > 0) {
    // Both offsets all ones: at the end of the file, as it is then.
    OVERLAPPED at_end = {};
    at_end.Offset = at_end.OffsetHigh = 0xffffffff;
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle_of(file.native()), bytes, want, &n, &at_end)) return fail_with();
    bytes += n;
    size -= n;
  }
  return true;
}

std::int64_t seek_file(const file_handle& file, std::int64_t offset, int whence) {
  DWORD method = whence == SEEK_CUR ? FILE_CURRENT : whence == SEEK_END ? FILE_END : FILE_BEGIN;
  LARGE_INTEGER distance, now;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(handle_of(file.native()), distance, &now, method)) {
    fail_with();
    return -1;
  }
  return now.QuadPart;
}

bool sync_file(const file_handle& file) { return FlushFileBuffers(handle_of(file.native())) || fail_with(); }

// Windows writes back on its own schedule.
void start_writing_back(const file_handle&, std::int64_t, std::int64_t) {}

lock_outcome try_lock_file(const file_handle& file) {
  OVERLAPPED place = at_offset(0x7fffffff00000000LL);
  if (LockFileEx(handle_of(file.native()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place))
    return lock_outcome::locked;
  DWORD error = GetLastError();
  fail_with(error);
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? lock_outcome::held_elsewhere
                                                                    : lock_outcome::failed;
}

file_handle open_discarding_output() {
  HANDLE h = CreateFileW(L"NUL", GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_with();
  return file_handle(native_of(h));
}

// A new file takes the permissions its folder hands down; a read-only
// attribute is not copied, as it would keep the next run from replacing
// the file.
attributes_not_taken take_attributes_of(const file_handle&, const file_handle&) { return {}; }

file_handle reopen_for_reading(const file_handle& file) {
  HANDLE h = ReOpenFile(handle_of(file.native()), GENERIC_READ, share_all, 0);
  if (h == INVALID_HANDLE_VALUE) fail_with();
  return file_handle(native_of(h));
}

// A handle that shares no writing cannot be had while another has the
// file open for writing.
std::optional<bool> open_for_writing_elsewhere(const file_handle& file, const std::string& name) {
  if (name.empty()) return std::nullopt;
  HANDLE h = CreateFileW(system_path(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? std::optional<bool>(true) : std::nullopt;
  file_handle opened(native_of(h));
  std::optional<file_info> a = opened.info(), b = file.info();
  // The name is in the old file's own folder: its index says which file
  // it is (wine gives handles opened differently different volume
  // numbers).
  if (!a || !b || a->identity.inode != b->identity.inode) return std::nullopt;
  return false;
}

// Windows asks for a privilege to make symbolic links: the board's users
// make none.
namespace {

// A folder held so that it can be neither renamed nor removed while the
// run lives (no sharing of its deletion), nor can a folder it is in: its
// path names it for as long as it is held.
held_folder hold_listing_folder(const std::string& path, const std::string& shown) {
  HANDLE h = CreateFileW(system_path(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail_with();
    return {};
  }
  file_handle folder(native_of(h));
  std::string via = path;
  if (via.back() != '\\' && via.back() != '/') via += '\\';
  return held_folder(std::move(folder), via, shown);
}

std::string folder_part(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string name_part(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The file is opened by its path; the folders it is in are then held and
// the file reached again through them, and must be the one first opened.
// Windows gives links no owners the run compares.
walked_file walk_to_file(const std::string& path, bool for_update, bool) {
  walked_file w;
  if (path.empty()) {
    w.error = ENOENT;
    return w;
  }
  file_handle first = open_for_looking(path, true);
  std::optional<file_info> info = first ? first.info() : std::nullopt;
  if (!info) {
    w.error = errno;
    return w;
  }
  if (info->directory) {
    w.error = EISDIR;
    return w;
  }
  if (!info->regular) {
    w.not_regular = true;
    w.error = EINVAL;
    return w;
  }
  std::string absolute = absolute_path(path);
  std::string full = resolved_path(path);
  if (full.empty()) full = absolute;
  w.name_folder = hold_listing_folder(folder_part(absolute), folder_part(absolute));
  w.name = name_part(absolute);
  w.file_folder = hold_listing_folder(folder_part(full), folder_part(full));
  w.file_name = name_part(full);
  if (!w.name_folder || !w.file_folder) {
    w.error = errno;
    return w;
  }
  w.file = open_regular_file(w.file_folder.path_of(w.file_name), for_update);
  std::optional<file_info> opened = w.file ? w.file.info() : std::nullopt;
  if (!opened) {
    w.error = errno;
    w.file = file_handle();
    return w;
  }
  if (!opened->identity.same_file(info->identity)) {
    w.file = file_handle();
    w.error = ENOENT;
  }
  return w;
}

// Windows gives links no owners the run compares.
std::string link_of_another_owner(const std::string&) { return {}; }

// Windows gives links no owner of their own that a board user could
// set; uploads are read by their names.
file_handle hold_linked_upload(const std::string&, bool& refused) {
  refused = false;
  return {};
}

std::string path_of_held(const file_handle&) { return {}; }

std::string user_name(unsigned owner) { return "uid " + std::to_string(owner); }

bool sticky_keeps(const std::string&, unsigned) { return false; }

name_in_the_way look_before_replacing(const std::string& path) {
  std::optional<file_info> info = lstat_path(path);
  if (!info) return {};
  if (info->directory) return {name_in_the_way::folder, 0, EISDIR};
  return {name_in_the_way::replaceable, 0, 0};
}

bool rename_without_replacing(const std::string& from, const std::string& to) {
  return MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_WRITE_THROUGH) || fail_with();
}

// NTFS's streams would hold a mark, but a file system here may have none:
// no file is marked, and the next run leaves what it cannot prove a run's.
void set_run_mark(const file_handle&, bool) {}

void take_default_mode(const file_handle&) {}

file_handle create_unique_file(const std::string& prefix, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix + unique_suffix();
    HANDLE h = create_exclusive_handle(path);
    if (h != INVALID_HANDLE_VALUE) return file_handle(native_of(h));
    if (errno != EEXIST) break;
  }
  path.clear();
  return file_handle();
}

bool make_alias(const std::string& target, const std::string& alias) {
  if (CreateHardLinkW(system_path(alias).c_str(), system_path(target).c_str(), nullptr)) return true;
  return CopyFileW(system_path(target).c_str(), system_path(alias).c_str(), TRUE) || fail_with();
}

bool open_files_block_replacement() { return true; }

bool has_drive_letters() { return true; }

bool copy_file_bytes(const file_handle& from, const file_handle& to, std::int64_t size) {
  return copy_bytes(from, to, size);
}

bool replace_file(const std::string& from, const std::string& to, bool durable) {
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  for (int attempt = 0; !MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), flags); ++attempt) {
    DWORD error = GetLastError();
    if (!held_briefly(error, attempt)) return fail_with(error);
  }
  // Two names of one file: the move may leave both.
  std::optional<file_info> left = lstat_path(from), there = lstat_path(to);
  if (left && there && left->identity.same_file(there->identity)) delete_name(from);
  return true;
}

void remove_own_name(const std::string& path, const file_handle& file) {
  if (file && names_file(path, file)) delete_name(path);
}

bool take_contents(const file_handle& file, std::string& bytes, std::size_t limit) {
  bytes.clear();
  std::optional<file_info> info = file.info();
  if (!info) return false;
  if (info->identity.size == 0) return true;
  bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(info->identity.size), limit));
  long long n = read_at(file, 0, bytes.data(), bytes.size());
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n >= 0 && seek_file(file, 0, SEEK_SET) == 0 && (SetEndOfFile(handle_of(file.native())) || fail_with());
}

bool remove_file(const std::string& path) { return delete_name(path); }

bool is_readable_folder(const std::string& path) {
  std::optional<file_info> info = stat_path(path.empty() ? "." : path);
  if (!info) return false;
  if (!info->directory) {
    errno = ENOTDIR;
    return false;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(system_path(join_path(path.empty() ? "." : path, "*")).c_str(), FindExInfoBasic,
                                   &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  FindClose(search);
  return true;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(system_path(join_path(folder.empty() ? "." : folder, "*")).c_str(), FindExInfoBasic,
                                   &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::string scratch_folder::parent_for_run() {
  // TMPDIR first, as on the other systems, when it names a folder here.
  std::string tmpdir = environment("TMPDIR");
  std::optional<file_info> info = tmpdir.empty() ? std::nullopt : stat_path(tmpdir);
  if (info && info->directory) return tmpdir;
  wchar_t temp[MAX_PATH + 1];
  DWORD size = GetTempPathW(MAX_PATH + 1, temp);
  if (size == 0 || size > MAX_PATH) return {};
  return narrow(std::wstring(temp, size));
}

std::optional<scratch_folder> scratch_folder::make() {
  std::string parent = parent_for_run();
  if (parent.empty()) return std::nullopt;
  return make_in(parent, "notalis.");
}

// A folder held open without sharing its deletion can be neither removed
// nor renamed while its holder lives.
namespace {

file_handle hold_folder(const std::string& path, DWORD share) {
  HANDLE h = CreateFileW(system_path(path).c_str(), FILE_LIST_DIRECTORY | DELETE, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_with();
  return file_handle(native_of(h));
}

}  // namespace

std::optional<scratch_folder> scratch_folder::make_in(const std::string& parent, const std::string& prefix) {
  remove_abandoned(parent, prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = join_path(parent, prefix + unique_suffix());
    if (CreateDirectoryW(system_path(path).c_str(), nullptr)) {
      file_handle hold = hold_folder(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
      if (hold && names_file(path, hold)) return scratch_folder(absolute_path(path), std::move(hold));
      continue;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  fail_with();
  return std::nullopt;
}

void scratch_folder::remove_abandoned(const std::string& parent, const std::string& prefix) {
  for (const std::string& name : folder_names(parent)) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    std::string path = join_path(parent, name);
    std::optional<file_info> info = lstat_path(path);
    if (!info || !info->directory) continue;
    // Had without sharing anything: nobody else holds it.
    file_handle probe = hold_folder(path, 0);
    if (!probe) continue;
    probe = file_handle();
    remove_path(path);
  }
}

scratch_folder::~scratch_folder() {
  if (path_.empty()) return;
  // Let go of first: a folder held so cannot be removed.
  hold_ = file_handle();
  remove_path(path_);
}

bool make_folder(const std::string& path) {
  return CreateDirectoryW(system_path(path).c_str(), nullptr) || fail_with();
}

namespace native {

bool remove_by_name(const std::string& path) {
  DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || fail_with(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = EISDIR;
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(system_path(path).c_str()) || fail_with();
  return delete_name(path);
}

file_handle create_exclusively(const std::string& path) {
  HANDLE h = create_exclusive_handle(path);
  return h == INVALID_HANDLE_VALUE ? file_handle() : file_handle(native_of(h));
}

// No file here is ever unnamed: it is created and then locked.
creation create_locked(const std::string& path, file_handle& file, bool& locked_late) {
  locked_late = true;
  file = create_exclusively(path);
  if (!file) {
    // A name whose deletion is still pending is free again shortly.
    if (errno == EACCES) return creation::again_soon;
    if (errno == EEXIST) return lstat_path(path) ? creation::name_taken : creation::again_soon;
    return creation::failed;
  }
  if (try_lock_file(file) == lock_outcome::locked) return creation::made;
  file = file_handle();
  return creation::name_taken;
}

found look_at(const std::string& path, file_handle& there) {
  std::optional<file_info> info = lstat_path(path);
  if (!info) return found::nothing;
  if (info->directory && !info->symlink) {
    errno = EISDIR;
    return found::folder;
  }
  if (!info->regular) return found::not_a_file;
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Gone meanwhile: looked at again. Held by another (a deletion still
    // pending, a program that shares nothing): waited for, as nothing
    // here proves it stale.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return found::nothing;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return found::held_elsewhere;
    fail_with(error);
    return found::failed;
  }
  there = file_handle(native_of(h));
  return found::a_file;
}

linking link_to(const file_handle& from, const std::string& path) {
  std::string current = final_path(handle_of(from.native()));
  if (current.empty()) return linking::unsupported;
  if (CreateHardLinkW(system_path(path).c_str(), widen(current).c_str(), nullptr)) return linking::linked;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return linking::name_taken;
  fail_with(error);
  return linking::unsupported;
}

void remove_path(const std::string& path) { notalis::remove_path(path); }

bool carries_run_mark(const std::string&) { return false; }

unsigned own_user() { return 0; }

bool process_gone(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

std::string random_part(int count) {
  std::string part;
  while (static_cast<int>(part.size()) < count) part += unique_suffix();
  return part.substr(0, static_cast<std::size_t>(count));
}

}  // namespace native

}  // namespace notalis
