// pkunzip -t: an archive read through whole, every member's data decoded
// and its CRC checked by the reader, writing nothing.
#ifndef PKUNZIP_TEST_ARCHIVE_H
#define PKUNZIP_TEST_ARCHIVE_H

#include <chrono>
#include <string>

namespace pkunzip {

struct test_report {
  bool whole = false;
  bool not_an_archive = false;  // no reader recognised a format in the file
  std::string reason;           // why it is not whole
};

// Reads `archive` through, until `deadline` at the latest (a test still
// going then is no pass).
test_report test_archive(const std::string& archive, std::chrono::steady_clock::time_point deadline);

}  // namespace pkunzip

#endif
