// File-system services: existence tests, the copy and delete operations
// the run needs, and atomic replacement. Paths from the configuration may
// separate folders with "\" as well as "/"; native_path() turns them into
// paths this platform opens.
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
};

struct file_info {
  bool regular = false;
  unsigned mode = 0;  // permission bits
  unsigned owner = 0;
  unsigned group = 0;
  file_identity identity;
};

// The path with every "\" as a folder separator of this platform.
std::string native_path(const std::string& path);

// What the path names, symbolic links followed; nothing when it names
// nothing (or cannot be looked at).
std::optional<file_info> stat_path(const std::string& path);

bool is_symlink(const std::string& path);

// The path with every symbolic link resolved; empty when it cannot be.
std::string resolved_path(const std::string& path);

// `path` made absolute against the working directory.
std::string absolute_path(const std::string& path);

// "folder/name", or just `name` for an empty folder.
std::string join_path(const std::string& folder, const std::string& name);

enum class copy_outcome { copied, no_source, failed };

// A byte-for-byte copy of `from` with its permission bits, written beside
// `to` and renamed onto it, so that an older `to` survives a failed copy.
copy_outcome copy_file(const std::string& from, const std::string& to);

// Makes `to` a second name of the file `from` (a hard link), put in
// place by a rename; where the file system has no hard links between
// them, a copy as copy_file() makes it.
copy_outcome link_or_copy_file(const std::string& from, const std::string& to);

// Renames `from` onto `to` when `from` is a regular file itself (not a
// symbolic link); false when it is not, or the rename fails.
bool move_regular_file(const std::string& from, const std::string& to);

// Renames `from` onto `to` (same folder) and makes the rename durable.
bool replace_file(const std::string& from, const std::string& to);

// Reads at most `limit` bytes of the file into `bytes`; false when it
// cannot be opened or read.
bool read_file(const std::string& path, std::string& bytes, std::size_t limit);

// True when the file is gone (or was never there).
bool remove_file(const std::string& path);

// The names in one folder, found the way the DOS file system finds them:
// ASCII letters match without regard to case. The folder is read once;
// each lookup then costs a hash probe or two.
class folder_index {
 public:
  // An unreadable folder gives an empty index.
  static folder_index read(const std::string& folder);

  // The folder entry that `name` names, or nothing: the exact spelling
  // when it is there, else the first matching spelling in byte order.
  std::optional<std::string> find(std::string_view name) const;

 private:
  std::vector<std::string> names_;
  // Open addressing over names_, hashed with letters folded: 0 is an
  // empty slot, anything else the index of a name plus one.
  std::vector<std::uint32_t> slots_;
};

// The regular file (or symbolic link to one) in `folder` that `name`
// names without regard to case; its path, or nothing.
std::optional<std::string> find_regular_file(const folder_index& index,
                                             const std::string& folder,
                                             const std::string& name);

// A private folder for the run's scratch files, under TMPDIR (else /tmp);
// empty when none can be made.
std::string make_scratch_folder();

// Removes everything inside `folder`, never following a symbolic link.
void empty_folder(const std::string& folder);

// Removes `folder` and everything inside it.
void remove_folder(const std::string& folder);

}  // namespace notalis

#endif
