// Memory for blocks of a file's bytes.
#ifndef NOTALIS_PLATFORM_PAGE_BUFFER_H
#define NOTALIS_PLATFORM_PAGE_BUFFER_H

#include <cstddef>
#include <cstring>
#include <string_view>

namespace notalis {

// A buffer that starts on a page boundary: the kernel copies into and
// out of such a buffer several times faster than into one a few bytes
// past it, as malloc places a string's.
class page_buffer {
 public:
  explicit page_buffer(std::size_t capacity);
  ~page_buffer();
  page_buffer(const page_buffer&) = delete;
  page_buffer& operator=(const page_buffer&) = delete;

  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  void resize(std::size_t size) { size_ = size; }
  // False when `bytes` do not fit.
  bool append(std::string_view bytes) {
    if (bytes.size() > capacity_ - size_) return false;
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

}  // namespace notalis

#endif
