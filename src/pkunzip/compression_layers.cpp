#include "pkunzip/compression_layers.h"

#include <archive_entry.h>

#include <vector>

#include "pkunzip/archive_input.h"
#include "pkunzip/damage.h"

namespace pkunzip {

namespace {

const compression_filter compression_filters[] = {
    {compression::gzip, "gzip", ARCHIVE_FILTER_GZIP, archive_read_support_filter_gzip},
    {compression::bzip2, "bzip2", ARCHIVE_FILTER_BZIP2, archive_read_support_filter_bzip2},
    {compression::xz, "xz", ARCHIVE_FILTER_XZ, archive_read_support_filter_xz},
    {compression::lzma, "lzma", ARCHIVE_FILTER_LZMA, archive_read_support_filter_lzma},
    {compression::lzip, "lzip", ARCHIVE_FILTER_LZIP, archive_read_support_filter_lzip},
    {compression::zstd, "zstd", ARCHIVE_FILTER_ZSTD, archive_read_support_filter_zstd},
    {compression::lz4, "lz4", ARCHIVE_FILTER_LZ4, archive_read_support_filter_lz4},
    {compression::compress, "compress", ARCHIVE_FILTER_COMPRESS, archive_read_support_filter_compress},
};

// A reader of what the file's one compression `outer` holds, as a single
// raw member, reading `file` through `read`; nothing when the file cannot
// be opened.
struct archive* one_layer_reader(const std::string& path, const compression_filter& outer, archive_file& file,
                                 archive_read_callback* read) {
  file.handle = notalis::open_regular_file(path, false);
  if (!file.handle) return nullptr;
  struct archive* a = archive_read_new();
  archive_read_support_format_raw(a);
  decode_only(a, outer);
  archive_read_set_callback_data(a, &file);
  archive_read_set_read_callback(a, read);
  return a;
}

// A decoder gives nothing of a block it could not finish, so a short
// stream fails before its first byte, where any stream of bytes would do.
constexpr std::size_t compression_check_bytes = std::size_t(8) << 20;

}  // namespace

bool decodes_in_process(support_call call) {
  struct archive* probe = archive_read_new();
  bool in_process = call(probe) == ARCHIVE_OK;
  archive_read_free(probe);
  return in_process;
}

const compression_filter* compression_in_process(std::string_view head) {
  compression kind = compression_of(head);
  for (const compression_filter& c : compression_filters)
    if (c.kind == kind) return decodes_in_process(c.support) ? &c : nullptr;
  return nullptr;
}

// compress (.Z) is the one found by libarchive's search: libarchive 3.6
// reads from a filter appended before the archive is open at once, and
// its compress reader then reads through a null pointer; it is the only
// one enabled, so the search finds only compress below it.
void decode_only(struct archive* a, const compression_filter& outer) {
  if (outer.kind == compression::compress)
    outer.support(a);
  else
    archive_read_append_filter(a, outer.filter);
}

bool compressed_again(const std::string& path, const compression_filter& outer) {
  archive_file file;
  struct archive* a = one_layer_reader(path, outer, file, read_peek);
  if (a == nullptr) return false;
  struct archive_entry* entry;
  char inner[signature_bytes] = {};
  bool opened = archive_read_open1(a) == ARCHIVE_OK;
  bool nested = opened && archive_filter_count(a) > 2;
  if (opened && !nested && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    la_ssize_t n = archive_read_data(a, inner, sizeof inner);
    nested = n > 0 && compression_of(std::string_view(inner, static_cast<std::size_t>(n))) != compression::none;
  }
  archive_read_free(a);
  return nested;
}

std::optional<std::string> damage_of_compression(const std::string& path, const compression_filter& outer,
                                                 std::chrono::steady_clock::time_point deadline) {
  archive_file file;
  file.deadline = deadline;
  file.slice = compressed_slice;
  struct archive* a = one_layer_reader(path, outer, file, read_archive);
  if (a == nullptr) return std::nullopt;
  struct archive_entry* entry;
  std::optional<std::string> damage;
  if (archive_read_open1(a) != ARCHIVE_OK) {
    damage = std::string("its ") + outer.name + " compression is cut short or broken";
  } else if (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::vector<char> block(1 << 16);
    la_ssize_t n = 0;
    for (std::size_t total = 0; total < compression_check_bytes; total += static_cast<std::size_t>(n))
      if ((n = archive_read_data(a, block.data(), block.size())) <= 0) break;
    if (n < 0) damage = damage_in(error_of(a), file);
  }
  archive_read_free(a);
  return damage;
}

}  // namespace pkunzip
