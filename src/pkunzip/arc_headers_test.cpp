/*
 * Builds ARC headers byte by byte and checks which ones read_arc_header() takes and what it reads
 * from them. The table places each header at offset 0, so the expected next is the header's size
 * plus the stored size. The end-mark test uses another offset, which shows that the position is
 * added in.
 */
#include "pkunzip/arc_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace pkunzip {
namespace {

// A member's header: method, name (padded to 13 bytes with zero bytes),
// stored size, date, time, CRC, and (but for method 1) its length.
std::string header(int method, std::string name, std::uint32_t stored, std::uint32_t length) {
  // Shifts put the low byte first whatever the byte order of the machine running the test.
  auto le32 = [](std::uint32_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
  };
  // Keep names to 12 bytes: a longer one would fill or overrun the 13 and leave no zero byte to
  // end it.
  name.resize(13, '\0');
  // Date, time and CRC are filler, since the reader does not look at them. The fields so far make
  // 25 bytes, the whole of a method 1 header; the length brings it to 29.
  std::string h = std::string("\x1a") + static_cast<char>(method) + name + le32(stored) + std::string(6, '\x01');
  if (method != 1) h += le32(length);
  return h;
}

TEST(arc_headers, headers_taken_and_refused) {
  const std::string crunched = header(8, "FILE_ID.DIZ", 268, 1850);
  struct {
    const char* why;
    std::string bytes;
    // Passed apart from the bytes, which stop at the header. A header of 29 with 1 stored byte
    // just fits a file of 30, while 72 stored bytes would end at 101 in a file of 100 and are
    // refused.
    std::int64_t file_size;
    bool taken;
    std::string name;
    // For method 1 the stored size doubles as the length: 40 stored bytes give length 40 and next
    // 25 + 40 = 65.
    std::int64_t length, next;
  } cases[] = {
      {"crunched", crunched, 1000, true, "FILE_ID.DIZ", 1850, 29 + 268},
      {"stored, ending the file", header(2, "A.TXT", 1, 1), 30, true, "A.TXT", 1, 30},
      {"method 1, no length field", header(1, "OLD.DOC", 40, 0).substr(0, 25), 100, true, "OLD.DOC", 40, 65},
      {"a name of twelve", header(9, "ABCDEFGH.TXT", 5, 9), 100, true, "ABCDEFGH.TXT", 9, 34},
      {"a name without a dot", header(3, "README", 5, 5), 100, true, "README", 5, 34},
      {"stored bytes past the file's end", header(2, "A.TXT", 72, 72), 100, false, "", 0, 0},
      {"stored size near 4 GiB", header(8, "A.TXT", 0xffffffffu, 7), 100, false, "", 0, 0},
      {"cut in its length", crunched.substr(0, 27), 27, false, "", 0, 0},
      {"cut before its method", "\x1a", 1, false, "", 0, 0},
      {"PAK's method 10", header(10, "A.TXT", 1, 1), 100, false, "", 0, 0},
      {"ARC 6's record 20", header(20, "A.TXT", 1, 1), 100, false, "", 0, 0},
      {"no mark", "\x1b" + crunched.substr(1), 1000, false, "", 0, 0},
      {"an empty name", header(2, "", 1, 1), 100, false, "", 0, 0},
      {"a name without its zero byte", "\x1a\x02" + std::string(13, 'A') + crunched.substr(15), 1000, false, "", 0, 0},
      {"a blank in the name", header(2, "A B.TXT", 1, 1), 100, false, "", 0, 0},
      {"a byte past ASCII in the name", header(2, "\x82T\xe9.TXT", 1, 1), 100, false, "", 0, 0},
      {"a folder before the name", header(2, "../P1.DIZ", 1, 1), 100, false, "", 0, 0},
      {"a DOS folder before the name", header(2, "..\\P1.DIZ", 1, 1), 100, false, "", 0, 0},
      {"a drive", header(2, "C:P1.DIZ", 1, 1), 100, false, "", 0, 0},
      {"a pattern", header(2, "*.DIZ", 1, 1), 100, false, "", 0, 0},
  };
  for (const auto& c : cases) {
    std::optional<arc_header> h = read_arc_header(c.bytes, 0, c.file_size);
    ASSERT_EQ(h.has_value(), c.taken) << c.why;
    // A refused header has no fields to compare.
    if (!h) continue;
    EXPECT_FALSE(h->end) << c.why;
    EXPECT_EQ(h->name, c.name) << c.why;
    EXPECT_EQ(h->length, c.length) << c.why;
    EXPECT_EQ(h->next, c.next) << c.why;
  }
}

TEST(arc_headers, the_end_mark_ends_the_walk_wherever_it_stands) {
  // The count of 2 keeps the zero byte that a plain literal would lose. The mark is two bytes
  // long, so next is 297 + 2 = 299.
  std::optional<arc_header> end = read_arc_header(std::string("\x1a\x00", 2), 297, 400);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->end);
  EXPECT_EQ(end->next, 299);
}

}  // namespace
}  // namespace pkunzip
