// A folder's names as the platform's file system finds them: ASCII
// letters match without regard to case, every other byte as it is (the
// DOS rule, and Linux's); on Windows every letter beyond ASCII matches as
// the file system folds it, by the system's upper-case table (Aщит.zip
// is AЩИТ.ZIP).
#ifndef NOTALIS_PLATFORM_FOLDER_INDEX_H
#define NOTALIS_PLATFORM_FOLDER_INDEX_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace notalis {

// True when the two names are the same but for case, as above.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The names in one folder. The folder is read once; each lookup then
// costs a hash and a probe or two.
class folder_index {
 public:
  // An unreadable folder gives an empty index.
  static folder_index read(const std::string& folder);

  // The folder entry that `name` names, or nothing: the exact spelling
  // when it is there, else the first matching spelling in byte order.
  std::optional<std::string> find(std::string_view name) const;
  // As find(), the index's own copy of the name, or null.
  const std::string* spelling_of(std::string_view name) const;

  // Marks every name that `name` matches without regard to case.
  void mark(std::string_view name);

  // The names never marked, in byte order.
  std::vector<std::string> unmarked() const;

  // Every name, in the order the folder gave them.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<bool> marked_;
  // Open addressing over names_, hashed with letters folded: 0 is an
  // empty slot, anything else a name's index and hash (see folder_index.cpp).
  std::vector<std::uint64_t> slots_;
  const std::string* spelling_at(std::string_view name, std::size_t hash) const;
  const std::string* spelling_of_long(std::string_view name) const;
};

// A file a folder holds, open, and its path.
struct found_file {
  std::string path;
  file_handle file;  // empty when it could not be opened (errno set)
};

// The regular file in `folder` that `name` names without regard to
// case, opened through that name itself, never through a symbolic link
// (what it is, is checked on the handle); nothing when there is no such
// file there.
std::optional<found_file> open_regular_file_in(const folder_index& index, const std::string& folder,
                                               std::string_view name);

}  // namespace notalis

#endif
