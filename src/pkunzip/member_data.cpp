/*
 * Copies one member's data from libarchive into its temporary file and sorts the result into a
 * data_outcome for the caller to act on. Holes are filled with zeros that count toward the total
 * like delivered bytes, and sizes are held against the limit before anything is written.
 * libarchive's error text decides whether a failed member is worth handing to unzip. For RAR
 * archives, rar_crc() supplies a CRC that read_data() compares at the end.
 */
#include "pkunzip/member_data.h"

#include <algorithm>
#include <cstdlib>

#include "pkunzip/archive_input.h"
#include "pkunzip/member_choice.h"
#include "pkunzip/rar_check.h"

namespace pkunzip {

namespace {

// A method outside these, such as 2 or the 0 for an unknown one, ends as damaged; for these,
// take_member() starts the member over with unzip_member().
bool unzip_decodes(int method) { return method == 1 || method == 6 || method == 9; }

bool write_zeros(temp_output& out, std::size_t count, std::size_t& total) {
  static const char zeros[1 << 12] = {};
  while (count > 0) {
    std::size_t n = std::min(count, sizeof zeros);
    // Counted before the write, so the bound is tested on the size the member is about to have.
    total += n;
    if (larger_than_a_member(static_cast<std::int64_t>(total)) || !out.write(zeros, n)) return false;
    count -= n;
  }
  return true;
}

}  // namespace

// Gives -1 when the message is not about a method at all, and 0 when it is but the method is not
// recognised.
int unsupported_zip_method(const std::string& error) {
  const std::string marker = "Unsupported ZIP compression method (";
  std::size_t at = error.find(marker);
  if (at == std::string::npos) return -1;
  std::string detail = error.substr(at + marker.size());
  if (!detail.empty() && detail[0] >= '0' && detail[0] <= '9') return std::atoi(detail.c_str());
  if (detail.find("shrink") != std::string::npos) return 1;
  if (detail.find("reduc") != std::string::npos) return 2;
  if (detail.find("implod") != std::string::npos) return 6;
  if (detail.find("64") != std::string::npos) return 9;
  return 0;
}

data_outcome read_data(struct archive* a, struct archive_entry* entry, temp_output& out, std::string& problem,
                       std::size_t room, std::size_t& total, std::optional<std::uint32_t> declared_crc) {
  std::size_t limit = member_room(room);
  total = 0;
  std::uint32_t crc = 0;
  for (;;) {
    const void* block;
    std::size_t size;
    la_int64_t offset;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // A warning here is a bad CRC: the bytes are not the member's.
    if (r < ARCHIVE_OK) {
      problem = error_of(a);
      return unzip_decodes(unsupported_zip_method(problem)) ? data_outcome::old_method : data_outcome::damaged;
    }
    // With 100 bytes written and a block at offset 612, 512 zeros go in first so that the block
    // lands in its place.
    if (offset > static_cast<la_int64_t>(total)) {
      std::size_t hole = static_cast<std::size_t>(offset) - total;
      if (total + hole > limit) return data_outcome::too_large;
      if (!write_zeros(out, hole, total)) return data_outcome::write_failed;
    }
    if (total + size > limit) return data_outcome::too_large;
    if (!out.write(block, size)) return data_outcome::write_failed;
    if (declared_crc) crc = crc32_update(crc, block, size);
    total += size;
  }
  // Comes before the length check, so a member that ends early and has a declared CRC is reported
  // for its CRC.
  if (declared_crc && crc != *declared_crc) {
    problem = "its bytes do not match their CRC";
    return data_outcome::damaged;
  }
  if (archive_entry_size_is_set(entry)) {
    std::size_t declared = static_cast<std::size_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    // Also keeps the zeros for a last hole, written next, within the limit.
    if (declared > limit) return data_outcome::too_large;
    // A sparse member's last hole comes with no block of its own.
    if (total < declared && archive_entry_sparse_count(entry) > 0 && !write_zeros(out, declared - total, total))
      return data_outcome::write_failed;
    if (total < declared) {
      problem = "ended after " + std::to_string(total) + " of its " + std::to_string(declared) + " bytes";
      return data_outcome::short_data;
    }
  }
  return out.close() ? data_outcome::ready : data_outcome::write_failed;
}

// Needs `a` to stand at the member's own header, whose position it uses. An empty result means no
// comparison is made, not that the member failed.
std::optional<std::uint32_t> rar_crc(struct archive* a, const std::string& path, const std::string& stored) {
  if (archive_format(a) != ARCHIVE_FORMAT_RAR) return std::nullopt;
  notalis::file_handle archive = notalis::open_regular_file(path, false);
  la_int64_t from = archive_read_header_position(a);
  if (!archive || from < 0) return std::nullopt;
  std::string blocks(std::size_t(1) << 18, '\0');
  long long n = notalis::read_at(archive, from, blocks.data(), blocks.size());
  if (n <= 0) return std::nullopt;
  blocks.resize(static_cast<std::size_t>(n));
  return rar_declared_crc(blocks, stored);
}

}  // namespace pkunzip
