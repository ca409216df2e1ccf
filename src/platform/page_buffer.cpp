/*
 * Takes page-aligned memory for a buffer and gives it back.
 */
#include "platform/page_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace notalis {

page_buffer::page_buffer(std::size_t capacity) : capacity_(capacity) {
  std::size_t page = 4096;
  // aligned_alloc wants a multiple of the alignment: 5000 becomes 8192, capacity_ stays 5000.
  std::size_t rounded = (capacity + page - 1) / page * page;
#ifdef _WIN32
  data_ = static_cast<char*>(_aligned_malloc(rounded, page));
#else
  data_ = static_cast<char*>(std::aligned_alloc(page, rounded));
#endif
  if (data_ == nullptr) throw std::bad_alloc();
}

page_buffer::~page_buffer() {
#ifdef _WIN32
  // Memory from _aligned_malloc must not go to free().
  _aligned_free(data_);
#else
  std::free(data_);
#endif
}

}  // namespace notalis
