// Writing a whole buffer to a file descriptor, for the POSIX platform files.
#ifndef NOTALIS_PLATFORM_WRITE_ALL_POSIX_H
#define NOTALIS_PLATFORM_WRITE_ALL_POSIX_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace notalis {

// False (errno set) when a write fails; short writes are carried on.
inline bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace notalis

#endif
