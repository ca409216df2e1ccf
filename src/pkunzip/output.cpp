/*
 * Carries a member from its stored name to a finished file in the working directory. A temp_output
 * goes through open, write, close and place; a failed write or close is remembered, and place then
 * refuses the file. Until place succeeds the object owns the temporary file and removes it when
 * discarded, reopened or destroyed. folder_spellings holds the directory's names by fold and is
 * updated with each file placed.
 */
#include "pkunzip/output.h"

#include <archive.h>
#include <archive_entry.h>

#include <vector>

#include "pkunzip/names.h"
#include "platform/folder_index.h"
#ifdef _WIN32
#include "platform/win32_support.h"
#endif

namespace pkunzip {

void read_member_names([[maybe_unused]] struct archive* a) {
#ifdef _WIN32
  for (const char* format : {"zip", "lha", "rar"}) archive_read_set_format_option(a, format, "hdrcharset", "CP437");
#endif
}

std::optional<std::string> member_path(struct archive_entry* entry) {
#ifdef _WIN32
  const wchar_t* path = archive_entry_pathname_w(entry);
  if (path == nullptr) return std::nullopt;
  return notalis::narrow(path);
#else
  const char* path = archive_entry_pathname(entry);
  // The plain call can give null when the name cannot be converted to the locale's character set;
  // the UTF-8 form is then tried.
  if (path == nullptr) path = archive_entry_pathname_utf8(entry);
  if (path == nullptr) return std::nullopt;
  return std::string(path);
#endif
}

folder_spellings::folder_spellings() {
  notalis::folder_index index = notalis::folder_index::read(".");
  for (const std::string& name : index.names()) by_fold_[fold(name)].push_back(name);
}

const std::vector<std::string>& folder_spellings::of(std::string_view name) const {
  static const std::vector<std::string> none;
  auto found = by_fold_.find(fold(name));
  return found == by_fold_.end() ? none : found->second;
}

// The whole list is replaced, as place has removed the other spellings by then.
void folder_spellings::replace(std::string_view name, const std::string& placed) { by_fold_[fold(name)] = {placed}; }

temp_output::~temp_output() { discard(); }

temp_output::temp_output(temp_output&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), failed_(other.failed_) {
  // A moved-from string may keep its text, and the destructor of `other` would then delete the
  // file this object now owns.
  other.path_.clear();
}

temp_output& temp_output::operator=(temp_output&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    failed_ = other.failed_;
    other.path_.clear();
  }
  return *this;
}

bool temp_output::open() {
  discard();
  std::string path;
  notalis::file_handle file = notalis::create_unique_file(".pkunzip-", path);
  if (!file) return false;
  notalis::take_default_mode(file);
  file_ = std::move(file);
  path_ = path;
  failed_ = false;
  return true;
}

bool temp_output::write(const void* data, std::size_t size) {
  if (!failed_ && !notalis::write_bytes(file_, static_cast<const char*>(data), size)) failed_ = true;
  return !failed_;
}

bool temp_output::close() {
  // Closing again is harmless and repeats the earlier verdict.
  if (!file_) return !failed_;
  if (!file_.close()) failed_ = true;
  return !failed_;
}

void temp_output::discard() {
  // The handle goes first, since Windows may refuse to delete a file that is still open.
  file_ = notalis::file_handle();
  if (!path_.empty()) notalis::remove_file(path_);
  path_.clear();
}

temp_output::placed temp_output::place(const std::string& name, bool replace, folder_spellings& spellings) {
  // The file must have been opened, written without error and closed before this.
  if (path_.empty() || file_ || failed_ || !plain_name(name)) return placed::failed;
  const std::vector<std::string>& existing = spellings.of(name);
  if (!existing.empty() && !replace) return placed::kept_existing;
  for (const std::string& other : existing)
    if (other != name) notalis::remove_file(other);
  // A rename replaces a symbolic link of that name; it never follows it.
  if (!notalis::replace_file(path_, name, false)) return placed::failed;
  // Recorded so that a later member whose name has the same fold finds this file.
  spellings.replace(name, name);
  // The temporary name is gone after the rename; clearing it leaves discard nothing to remove.
  path_.clear();
  return placed::yes;
}

}  // namespace pkunzip
