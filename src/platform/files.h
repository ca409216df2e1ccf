// File-system services: identities, existence tests, the new files a run
// makes and how they are put in place. Paths from the configuration may
// separate folders with "\" as well as "/"; native_path() turns them into
// paths this platform opens.
//
// Every file the run writes is one it created itself, exclusively and
// never through a symbolic link; a file of another name is never opened
// for writing.
#ifndef NOTALIS_PLATFORM_FILES_H
#define NOTALIS_PLATFORM_FILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notalis {

struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const file_identity&) const = default;
  // The same file, whatever its size and time.
  bool same_file(const file_identity& other) const { return device == other.device && inode == other.inode; }
};

struct file_info {
  bool regular = false;
  bool directory = false;
  bool symlink = false;
  unsigned mode = 0;  // permission bits
  unsigned owner = 0;
  unsigned group = 0;
  unsigned links = 1;  // names of the file
  file_identity identity;
};

// An open file with one owner; closed when the owner goes.
class file_handle {
 public:
  // A file descriptor, or on Windows a HANDLE; -1 is none on both.
  using native_type = std::intptr_t;
  static constexpr native_type none = -1;

  file_handle() = default;
  explicit file_handle(native_type handle) : fd_(handle) {}
  ~file_handle();
  file_handle(file_handle&& other) noexcept : fd_(other.fd_) { other.fd_ = none; }
  file_handle& operator=(file_handle&& other) noexcept;
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;

  native_type native() const { return fd_; }
  explicit operator bool() const { return fd_ != none; }
  // What the open file is now; nothing when it cannot be looked at.
  std::optional<file_info> info() const;
  // Closes the file now; false (errno set) when closing failed.
  bool close();

 private:
  native_type fd_ = none;
};

// A file time as nanoseconds since 1970, saturated at what 64 bits hold
// (the years before 1678 and after 2262, which archives set too).
std::int64_t nanoseconds_since_1970(std::int64_t seconds, std::int64_t nanoseconds);

// The path with every "\" as a folder separator of this platform.
std::string native_path(const std::string& path);

// What the path names, symbolic links followed; nothing when it names
// nothing (or cannot be looked at).
std::optional<file_info> stat_path(const std::string& path);

// What the name itself is: a symbolic link is not followed.
std::optional<file_info> lstat_path(const std::string& path);

// True when `a` and `b` are one name: the same text, or the same file
// under names that differ only in ASCII case (a file system that ignores
// case). Another name of the same file is not the same name.
bool same_name(const std::string& a, const std::string& b);

// The path with every symbolic link resolved; empty when it cannot be.
std::string resolved_path(const std::string& path);

// `path` with each folder and the file name spelled as the file system
// has them, found the way DOS finds names: the exact spelling when it is
// there, else the first spelling in byte order that matches without
// regard to ASCII case. Components that match nothing stay as given.
std::string find_path_ignoring_case(const std::string& path);

// `path` made absolute against the working directory.
std::string absolute_path(const std::string& path);

// "folder/name", or just `name` for an empty folder.
std::string join_path(const std::string& folder, const std::string& name);

// Opens a regular file for reading (and writing, with `for_update`),
// never blocking on a FIFO or a device. Empty (errno set; EINVAL for
// what is not a regular file) when it cannot.
file_handle open_regular_file(const std::string& path, bool for_update);

// Reads at most `size` bytes from where the file stands; the count, 0 at
// the end, -1 (errno set) on an error.
long long read_some(const file_handle& file, char* into, std::size_t size);

// Reads at most `size` bytes from `offset`, as read_some() counts.
long long read_at(const file_handle& file, std::int64_t offset, char* into, std::size_t size);

// Writes all of `bytes` where the file stands; false (errno set) when a
// write fails.
bool write_bytes(const file_handle& file, const char* bytes, std::size_t size);

// Writes all of `bytes` at the end of the file as it is at that moment,
// so that bytes another writer appended meanwhile stay; false (errno set)
// when a write fails.
bool append_bytes(const file_handle& file, const char* bytes, std::size_t size);

// Moves where the file stands, as fseek's SEEK_SET, SEEK_CUR and
// SEEK_END do; the new place, or -1.
std::int64_t seek_file(const file_handle& file, std::int64_t offset, int whence);

// Makes what was written to the file durable; false (errno set) when
// that fails.
bool sync_file(const file_handle& file);

// Starts writing `size` bytes from `from` to the disk without waiting,
// where the system can, so that a sync later finds little left to do.
void start_writing_back(const file_handle& file, std::int64_t from, std::int64_t size);

enum class lock_outcome { locked, held_elsewhere, failed };

// Takes the run's lock on an open file without waiting. The lock keeps
// other runs apart and is held until the file is closed; on Windows it
// covers a byte far past any data, so it never blocks the board's
// reads and writes of the file.
lock_outcome try_lock_file(const file_handle& file);

// A file whose writes go nowhere, for output that nobody reads.
file_handle open_discarding_output();

// What of another file's owner, group, mode and access ACL a file the
// run made could not take: `what` names it ("its group (gid 100)"),
// `error` the system's reason; `what` is empty when it took them all.
struct attributes_not_taken {
  std::string what;
  int error = 0;
};

// Gives a file the run made the owner (as root), the group (wherever the
// process may set it), the permission bits and the access ACL of the open
// file `like`, as `sed -i` does for the file it replaces.
attributes_not_taken take_attributes_of(const file_handle& file, const file_handle& like);

// A second, read-only handle of the open file, on a description of its
// own; empty (errno set) when the system cannot give one.
file_handle reopen_for_reading(const file_handle& file);

// Whether any other handle has the open file open for writing now: yes,
// no, or nothing when the system cannot tell (a lease that the process
// may not take, a network file system). `file` is this process's only
// handle of it, opened for reading; `name`, one of its names now, where
// the system asks for one (Windows), else unused.
std::optional<bool> open_for_writing_elsewhere(const file_handle& file, const std::string& name);

// True when `path` still names the open file `file` (a symbolic link at
// the name is not followed).
bool names_file(const std::string& path, const file_handle& file);

// A folder held open from the moment it was looked at: the names the run
// uses in it are reached through the open folder itself, never through
// the folder's own path again, so that a folder renamed or swapped for a
// link meanwhile changes nothing of what the run does.
std::string join_path(const std::string& folder, const std::string& name);

class held_folder {
 public:
  held_folder() = default;
  // `via`: the prefix of a path that reaches a name through the open
  // folder `folder` (on Linux /proc/self/fd/N/; on Windows the final path
  // of the folder, which is held so that it can be neither renamed nor
  // removed); `shown`, the folder as messages name it.
  held_folder(file_handle folder, std::string via, std::string shown)
      : folder_(std::move(folder)), via_(std::move(via)), shown_(std::move(shown)) {}

  explicit operator bool() const { return static_cast<bool>(folder_); }
  // `name` in the folder, as a path through the open folder.
  std::string path_of(const std::string& name) const { return via_ + name; }
  // The folder as the run names it in its messages.
  const std::string& shown() const { return shown_; }
  void show_as(std::string shown) { shown_ = std::move(shown); }
  // A path that path_of() gave, as the run names it in its messages.
  std::string shown_path(const std::string& path) const {
    return path.starts_with(via_) ? join_path(shown_, path.substr(via_.size())) : path;
  }
  std::optional<file_info> info() const { return folder_.info(); }

 private:
  file_handle folder_;
  std::string via_;
  std::string shown_;
};

// A file reached by its path one folder at a time, each folder held as it
// is opened and each symbolic link on the way checked as it is met.
struct walked_file {
  held_folder name_folder;  // the folder of the path's own last name
  std::string name;         // that name
  held_folder file_folder;  // the folder of the file the path ends at
  std::string file_name;    // its name there
  file_handle file;         // the file, open
  // A link the rule refuses, as "LINK (uid N) to FILE (uid M)".
  std::string refused_link;
  bool not_regular = false;  // a FIFO, a device, a folder
  int error = 0;             // errno, when the walk did not reach a file
};

// Walks `path` to the file it names (opened for reading, and writing with
// `for_update`, never blocking on a FIFO). A symbolic link is followed
// only when `any_link`, or when its owner is this process's user, root,
// or the owner of the file or folder it leads to; the first other one
// stops the walk in `refused_link`, as does a file of several names whose
// owner is not its folder's (a second name anyone may make where the
// system lets anyone link to any file).
walked_file walk_to_file(const std::string& path, bool for_update, bool any_link);

// When the process is privileged (root) and `path` is a symbolic link,
// the first link of its chain whose owner is not the owner of the file
// the chain ends at, as "LINK (uid N) to FILE (uid M)"; else empty. For
// the uploads a run as root reads: another user's link would let that
// user read any file through the run.
std::string link_of_another_owner(const std::string& path);

// Run as root, the upload `path` held open when it is a symbolic link
// whose owner owns the file it leads to, both looked at on their own
// handles as they are opened, so that a name swapped between the look and
// the open cannot lead the run to another user's file; `refused` when it
// is a link of another owner's. Empty otherwise (not root, no link, or a
// system without links of owners): the upload is then read by its name.
file_handle hold_linked_upload(const std::string& path, bool& refused);

// A path that reaches the file `held` holds, and no other, for as long
// as it is held, for this process and the programs it starts (which
// inherit the handle for it); empty where the system gives none.
std::string path_of_held(const file_handle& held);

// The name of the user `owner`, or "uid N".
std::string user_name(unsigned owner);

// What stands at a name the run is about to put a file of its own at by
// renaming onto it (the backup's): whether that rename can be done.
struct name_in_the_way {
  enum kind { free, replaceable, folder, fixed, another_owners, failed } what = free;
  unsigned owner = 0;  // of what stands there
  int error = 0;       // the system's reason, for fixed and failed
};

// Looks at `path` as a rename onto it would meet it: a folder, a file
// marked immutable or append-only (fixed), another user's file in a
// folder whose sticky bit keeps this process from removing it.
name_in_the_way look_before_replacing(const std::string& path);

// True when a name of a file owned by `owner` in `folder` is one this
// process may neither rename nor remove: a sticky folder, neither the
// folder nor the file this user's, and the process not root.
bool sticky_keeps(const std::string& folder, unsigned owner);

// Renames `from` to `to` only while nothing stands at `to`; false (errno
// EEXIST when something does).
bool rename_without_replacing(const std::string& from, const std::string& to);

// Removes the names `beside` + ".PID-R" that a run which ended early left
// (the backup names and copies name_open_file() gives): a name is removed
// only when its process is gone and it is a second name of `live` (the
// listing), or a file of this user's that carries the run's mark and no
// one holds. The names of that form that stay are returned, for the run
// to tell: an operator's own files named so, old listings a run that was
// killed left, another user's.
std::vector<std::string> remove_names_left_beside(const std::string& beside, const file_identity& live);

// Creates `path` as a new, empty file of the run's own: whatever stood at
// the name before (a file, a symbolic link, another file's second name)
// is removed by name first, never opened for writing; a folder there is
// a failure. Empty (errno set) when it cannot.
file_handle create_new_file(const std::string& path);

enum class claim_outcome { claimed, in_use, another_owners, failed };

// As create_new_file(), for a name that two runs may want at once. The
// file is locked before it has the name where the system has unnamed
// files (Linux), so that a file of a live run's at the name is always
// locked. A file at the name that another run holds locked is waited for,
// at most `wait_ms` milliseconds, and never removed: a stale file is
// removed only while this process holds its lock and the name still
// names it, and a name that changes while it is looked at is looked at
// again. Another user's file there that this process may not remove is
// another_owners.
claim_outcome claim_new_file(const std::string& path, int wait_ms, file_handle& file);

// Creates a new file of a free name `prefix` + six characters; `path`
// is set to its name. Empty (errno set) when it cannot.
file_handle create_unique_file(const std::string& prefix, std::string& path);

// Gives a new file the permissions a file created by a plain program
// would have (0666 less the umask); it is made private at first.
void take_default_mode(const file_handle& file);

// A second way to reach the file `target` at the new name `alias`: a
// symbolic link, or where those need privileges (Windows) a hard link,
// else a copy. False (errno set) when none can be made.
bool make_alias(const std::string& target, const std::string& alias);

// A new name beside `beside` (`beside` + ".PID-R", PID this process's, R
// a random part of its own)
// for the open regular file `from`: a second name of it (a hard link)
// with `may_link`, where the file system has them, which also holds
// whatever was appended to the file since; else a copy of its own of its
// first `size` bytes (shared blocks or an in-kernel copy where the file
// system offers one), with the file's attributes, synced when `durable`.
// A copy carries the run's mark (see remove_names_left_beside()) with
// `marked`. Empty (errno set) on failure.
std::string name_open_file(const file_handle& from, std::int64_t size, const std::string& beside, bool may_link,
                           bool durable, bool marked = false);

// Gives the open file the run's mark, or takes it away: a file that
// carries it is one a run made for itself, which the next run may remove
// once that run is gone. Where the file system keeps no such mark, none.
void set_run_mark(const file_handle& file, bool on);

// The hard-link part of name_open_file(): a second name of `from` beside
// `beside`; empty (errno set) where the file system has no hard links.
std::string link_open_file(const file_handle& from, const std::string& beside);

// True where an open file's name cannot be replaced (Windows): the
// listing must let go of its name before the new listing takes it.
bool open_files_block_replacement();

// Copies the first `size` bytes of `from` to the start of `to`; false
// (errno set) when they cannot all be copied.
bool copy_file_bytes(const file_handle& from, const file_handle& to, std::int64_t size);

// Renames `from` onto `to`, and with `durable` makes the rename durable.
bool replace_file(const std::string& from, const std::string& to, bool durable = true);

// Removes the name `path` when it still names the file `file` holds.
void remove_own_name(const std::string& path, const file_handle& file);

// Moves what the open file holds (at most `limit` bytes) into `bytes` and
// empties the file for the next writer; false on a read error.
bool take_contents(const file_handle& file, std::string& bytes, std::size_t limit);

// Opens for reading the regular file that `path` itself names: a
// symbolic link there (on Windows a reparse point) is not followed. Empty
// (errno set: ELOOP for a link, EISDIR for a folder, EINVAL for anything
// else that is not a regular file) when it cannot.
file_handle open_own_regular_file(const std::string& path);

// Reads at most `limit` bytes of a regular file into `bytes`; false
// (errno set) when it cannot be opened or read.
bool read_file(const std::string& path, std::string& bytes, std::size_t limit);

// Reads at most `limit` bytes from where `file` stands into `bytes`;
// false (errno set) on a read error.
bool read_rest(const file_handle& file, std::string& bytes, std::size_t limit);

// True when the file is gone (or was never there).
bool remove_file(const std::string& path);

// Makes a private folder; false (errno set) when it cannot.
bool make_folder(const std::string& path);

// Removes everything inside `folder`, never following a symbolic link.
void empty_folder(const std::string& folder);

// Removes `names` from `folder` (a folder among them with what it
// holds), never following a symbolic link: what one look at the folder
// found, without looking again.
void remove_names(const std::string& folder, const std::vector<std::string>& names);

// The names in `folder` but "." and "..", in the order the system gives
// them; none when it cannot be read.
std::vector<std::string> folder_names(const std::string& folder);

// True where paths begin with drive letters of their own (Windows): a
// configured drive letter needs no mapping there.
bool has_drive_letters();

// True when `path` is a folder whose names the run may read.
bool is_readable_folder(const std::string& path);

// A private folder for the run's scratch files, under TMPDIR (else
// /tmp), removed with everything in it when its owner goes. It is held
// (locked) while its owner lives, so that the folders of runs that were
// killed outright, which nobody holds, are known and removed by the next
// run that makes one.
class scratch_folder {
 public:
  // Nothing when no folder can be made.
  static std::optional<scratch_folder> make();
  // Where make() makes its folder.
  static std::string parent_for_run();
  // One in `parent`, its name `prefix` and six characters of its own.
  static std::optional<scratch_folder> make_in(const std::string& parent, const std::string& prefix);
  ~scratch_folder();
  scratch_folder(scratch_folder&& other) noexcept : path_(std::move(other.path_)), hold_(std::move(other.hold_)) {
    other.path_.clear();
  }
  scratch_folder& operator=(scratch_folder&& other) noexcept;
  scratch_folder(const scratch_folder&) = delete;

  const std::string& path() const { return path_; }

 private:
  scratch_folder(std::string path, file_handle hold) : path_(std::move(path)), hold_(std::move(hold)) {}
  // Removes the folders `prefix` + six characters in `parent` that are
  // this user's and that no live run holds.
  static void remove_abandoned(const std::string& parent, const std::string& prefix);
  std::string path_;
  file_handle hold_;
};

}  // namespace notalis

#endif
