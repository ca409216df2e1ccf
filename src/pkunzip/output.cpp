#include "pkunzip/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pkunzip/names.h"

namespace pkunzip {

folder_spellings::folder_spellings() {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return;
  while (struct dirent* entry = ::readdir(dir)) by_fold_[fold(entry->d_name)].emplace_back(entry->d_name);
  ::closedir(dir);
}

const std::vector<std::string>& folder_spellings::of(std::string_view name) const {
  static const std::vector<std::string> none;
  auto found = by_fold_.find(fold(name));
  return found == by_fold_.end() ? none : found->second;
}

void folder_spellings::replace(std::string_view name, const std::string& placed) {
  by_fold_[fold(name)] = {placed};
}

temp_output::~temp_output() { discard(); }

temp_output::temp_output(temp_output&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), failed_(other.failed_) {
  other.fd_ = -1;
  other.path_.clear();
}

temp_output& temp_output::operator=(temp_output&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    failed_ = other.failed_;
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

bool temp_output::open() {
  discard();
  std::string templ = ".pkunzip-XXXXXX";
  int fd = ::mkostemp(templ.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  fd_ = fd;
  path_ = templ;
  failed_ = false;
  return true;
}

bool temp_output::write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0 && !failed_) {
    ssize_t n = ::write(fd_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return !failed_;
}

bool temp_output::close() {
  if (fd_ < 0) return !failed_;
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

void temp_output::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

temp_output::placed temp_output::place(const std::string& name, bool replace, folder_spellings& spellings) {
  if (path_.empty() || fd_ >= 0 || failed_ || !plain_name(name)) return placed::failed;
  const std::vector<std::string>& existing = spellings.of(name);
  if (!existing.empty() && !replace) return placed::kept_existing;
  for (const std::string& other : existing)
    if (other != name) ::unlink(other.c_str());
  // rename() replaces a symbolic link of that name; it never follows it.
  if (::rename(path_.c_str(), name.c_str()) != 0) return placed::failed;
  spellings.replace(name, name);
  path_.clear();
  return placed::yes;
}

}  // namespace pkunzip
