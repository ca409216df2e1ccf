#include "pkunzip/damage.h"

#include <algorithm>
#include <string_view>

namespace pkunzip {

const std::string points_past_its_end = "cut short: it points past the end of the file";

std::optional<std::string> damage_in(const std::string& failure, const archive_file& file) {
  if (file.timed_out) return std::nullopt;
  if (file.cut_short) return failure == "unknown error" ? points_past_its_end : failure;
  if (failure.find("PPMd") != std::string::npos) return std::nullopt;
  for (std::string_view sign :
       {"runcated", "amaged", "alformed", "orrupt", "CRC", "hecksum", "Bad RAR", "ecompression failed"})
    if (failure.find(sign) != std::string::npos) return failure;
  return std::nullopt;
}

std::optional<std::string> cut_at_its_end(struct archive* a, const archive_file& file) {
  if (archive_filter_count(a) != 1 || file.size < 0) return std::nullopt;
  int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == ARCHIVE_FORMAT_TAR) {
    if (file.size % 512 != 0) return "cut short inside its last 512-byte block";
    // Every tar ends in blocks of zeros; one cut between its members
    // reads to its end as a shorter archive would.
    std::string last(512, '\0');
    if (file.size >= 512 && read_file_at(file, file.size - 512, last.data(), last.size()) == 512 &&
        last.find_first_not_of('\0') != std::string::npos)
      return "cut short: no end-of-archive blocks";
    return std::nullopt;
  }
  // An end record found before the archive was opened ends it still,
  // and a narrowed directory ends in one of its own.
  if (format != ARCHIVE_FORMAT_ZIP || file.zip_end_found) return std::nullopt;
  // The end record, 22 bytes and a comment of at most 64 KiB, ends the file.
  std::int64_t tail = std::min<std::int64_t>(file.size, 22 + 0xffff);
  std::string end(static_cast<std::size_t>(tail), '\0');
  long long n = read_file_at(file, file.size - tail, end.data(), end.size());
  if (n != tail) return std::nullopt;
  if (end.rfind(std::string_view("PK\x05\x06", 4)) != std::string::npos) return std::nullopt;
  return "no end of central directory record: cut short";
}

}  // namespace pkunzip
