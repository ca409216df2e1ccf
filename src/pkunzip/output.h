// Files pkunzip writes in the working directory. A member is written to
// a fresh temporary name and renamed into place only once all of its
// bytes have arrived, so a damaged or oversized member leaves nothing.
#ifndef PKUNZIP_OUTPUT_H
#define PKUNZIP_OUTPUT_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

struct archive;
struct archive_entry;

namespace pkunzip {

// Sets how the archive's readers hand member names over. On Windows a
// name the archive does not mark as UTF-8 is read as CP437, the DOS code
// page it was written in, whatever the system's code pages; elsewhere
// names are the archive's own bytes, as the file system takes them.
void read_member_names(struct archive* a);

// The member's stored name as it is to be written: the archive's bytes
// (UTF-8 for a name the archive marks so) where names are bytes, and on
// Windows the UTF-8 of the name libarchive holds in UTF-16, which the
// wide file calls write as it is (libarchive's narrow names there pass
// through the ANSI code page, which holds few of the names archives
// carry). Nothing when the member has no name.
std::optional<std::string> member_path(struct archive_entry* entry);

// The names of the working directory by folded spelling, read once, so
// that placing many members costs one look at the folder.
class folder_spellings {
 public:
  folder_spellings();
  // Every name that `name` matches without regard to ASCII case.
  const std::vector<std::string>& of(std::string_view name) const;
  void replace(std::string_view name, const std::string& placed);

 private:
  std::map<std::string, std::vector<std::string>> by_fold_;
};

class temp_output {
 public:
  temp_output() = default;
  ~temp_output();
  temp_output(const temp_output&) = delete;
  temp_output& operator=(const temp_output&) = delete;
  temp_output(temp_output&& other) noexcept;
  temp_output& operator=(temp_output&& other) noexcept;

  // Creates the temporary file; false (errno set) when it cannot.
  bool open();
  bool write(const void* data, std::size_t size);
  // Closes the file, checked; false when any write or the close failed.
  bool close();
  // Removes the temporary file, if any is left.
  void discard();
  enum class placed { yes, kept_existing, failed };

  // Renames the closed temporary file onto `name`, after removing other
  // spellings of it when `replace`. Without `replace`, a file of that
  // name in any spelling is kept and nothing is placed.
  placed place(const std::string& name, bool replace, folder_spellings& spellings);

  bool is_open() const { return static_cast<bool>(file_); }

 private:
  notalis::file_handle file_;
  std::string path_;
  bool failed_ = false;
};

}  // namespace pkunzip

#endif
