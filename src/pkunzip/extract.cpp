#include "pkunzip/extract.h"

#include <archive.h>
#include <archive_entry.h>


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "pkunzip/external.h"
#include "pkunzip/names.h"
#include "pkunzip/output.h"
#include "pkunzip/rar_check.h"
#include "pkunzip/signatures.h"
#include "pkunzip/unzip_fallback.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace pkunzip {

namespace {

using support_call = int (*)(struct archive*);

struct named_support {
  const char* name;
  support_call call;
};

const named_support formats[] = {
    {"ZIP (stored, deflate, bzip2, lzma, xz, zstd; zip64)", archive_read_support_format_zip},
    {"LHA/LZH", archive_read_support_format_lha},
    {"RAR", archive_read_support_format_rar},
    {"RAR5", archive_read_support_format_rar5},
    {"7z", archive_read_support_format_7zip},
    {"tar", archive_read_support_format_tar},
};

// Only filters that decode inside this process: libarchive would run an
// outside program for some of them when it lacks their library, and an
// archive must never make us run a program.
const named_support filters[] = {
    {"gzip", archive_read_support_filter_gzip},       {"bzip2", archive_read_support_filter_bzip2},
    {"xz", archive_read_support_filter_xz},           {"lzma", archive_read_support_filter_lzma},
    {"lzip", archive_read_support_filter_lzip},       {"zstd", archive_read_support_filter_zstd},
    {"lz4", archive_read_support_filter_lz4},         {"compress (.Z)", archive_read_support_filter_compress},
};

bool decodes_in_process(support_call call) {
  struct archive* probe = archive_read_new();
  bool in_process = call(probe) == ARCHIVE_OK;
  archive_read_free(probe);
  return in_process;
}

// The archive file as libarchive reads it. A ZIP is read through its
// central directory, and the reader seeks to each member's header: after
// a seek the reads start small and grow while they run on, so that
// passing over thousands of members costs kilobytes each, not a block.
//
// The run's deadline is looked at in every read and skip, so that it
// holds inside libarchive too: a member passed over is decoded through
// to its end, and a few bytes of bzip2 or zstd stand for gigabytes. Under
// a compression the reads are handed on in slices of a few dozen bytes
// (from a block read at once), each of which decodes in a fraction of a
// second whatever it stands for.
//
// The block is left uninitialised: zeroing it cost every run of pkunzip
// the writing and faulting in of 64 KiB that the reads mostly never touch.
constexpr std::size_t block_size = 1 << 16;

struct archive_file {
  notalis::file_handle handle;
  std::size_t next_read = 0;
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(block_size);
  std::size_t slice = 0;         // bytes handed on per read; 0: the block whole
  std::size_t at = 0, have = 0;  // of the block, what is handed on and what was read
  std::int64_t size = -1;        // of the file, when known
  // Where the next read of the file starts: reads give their offset, so
  // that a seek, thousands of them in a large ZIP, costs no system call.
  std::int64_t pos = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool timed_out = false;        // a read or skip came after the deadline
  bool cut_short = false;        // a skip was asked to go past the end of the file
};

// Smaller first reads trip libarchive 3.6's PPMd decoder in 7z archives
// (a 512-byte read after a seek ends it as "Truncated").
constexpr std::size_t first_read = 1 << 10;

// The slice of a block a read hands on under a compression: bzip2 stands
// for at most 45 MB with about 40 bytes, zstd for 128 KiB with 4.
constexpr std::size_t compressed_slice = 64;

std::string not_read_in_time() {
  return "not read to its end within " + std::to_string(run_time_limit_seconds) + " seconds";
}

bool past_deadline(struct archive* a, archive_file& file) {
  if (std::chrono::steady_clock::now() < file.deadline) return false;
  file.timed_out = true;
  archive_set_error(a, ETIMEDOUT, "%s", not_read_in_time().c_str());
  return true;
}

la_ssize_t read_archive(struct archive* a, void* data, const void** buffer) {
  auto* file = static_cast<archive_file*>(data);
  if (past_deadline(a, *file)) return ARCHIVE_FATAL;
  if (file->slice != 0) {
    if (file->at == file->have) {
      long long n = notalis::read_at(file->handle, file->pos, file->block.get(), block_size);
      if (n <= 0) return n;
      file->pos += n;
      file->at = 0;
      file->have = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(file->slice, file->have - file->at);
    *buffer = file->block.get() + file->at;
    file->at += n;
    return static_cast<la_ssize_t>(n);
  }
  std::size_t want = std::max(first_read, std::min(file->next_read, block_size));
  long long n = notalis::read_at(file->handle, file->pos, file->block.get(), want);
  if (n > 0) file->pos += n;
  file->next_read = want * 2;
  *buffer = file->block.get();
  return n;
}

// Where libarchive stands in the file: where the next read starts, less
// what of the block it has not been handed yet.
std::int64_t reader_position(archive_file& file) { return file.pos - static_cast<std::int64_t>(file.have - file.at); }

la_int64_t seek_archive(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* file = static_cast<archive_file*>(data);
  if (whence == SEEK_CUR) offset -= static_cast<la_int64_t>(file->have - file->at);
  file->at = file->have = 0;
  file->next_read = first_read;
  std::int64_t at = -1;
  if (whence == SEEK_SET)
    at = offset;
  else if (whence == SEEK_CUR)
    at = file->pos + offset;
  else if (file->size >= 0)
    at = file->size + offset;
  else
    at = notalis::seek_file(file->handle, offset, whence);
  if (at >= 0) file->pos = at;
  // A reader that looks past the end of the file was sent there by the
  // archive's own structure.
  if (file->size >= 0 && at > file->size) file->cut_short = true;
  return at < 0 ? ARCHIVE_FATAL : at;
}

// A skip goes no further than the end of the file, so that a member that
// runs past it shows as the cut it is, not as the archive's end.
la_int64_t skip_archive(struct archive* a, void* data, la_int64_t request) {
  auto* file = static_cast<archive_file*>(data);
  if (past_deadline(a, *file)) return 0;
  std::int64_t from = reader_position(*file);
  if (from < 0) return 0;
  std::int64_t to = from + request;
  if (file->size >= 0 && to > file->size) {
    file->cut_short = true;
    to = std::max(from, file->size);
  }
  std::int64_t at = seek_archive(a, data, to, SEEK_SET);
  return at < 0 ? 0 : at - from;
}

// The compressions an archive may come under, as its first bytes tell
// them, and libarchive's filter for each.
struct compression_filter {
  compression kind;
  const char* name;
  int filter;
  support_call support;
};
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

// The one compression pkunzip decodes the stream `head` starts with, or
// nothing: none, or one libarchive would decode by running a program.
const compression_filter* compression_in_process(std::string_view head) {
  compression kind = compression_of(head);
  for (const compression_filter& c : compression_filters)
    if (c.kind == kind) return decodes_in_process(c.support) ? &c : nullptr;
  return nullptr;
}

// Decodes exactly the compression `outer` in `a`, and no layer below it:
// libarchive's own search for compressions goes on through every layer
// it finds, and a few hundred bytes can nest deep enough to cost it
// seconds and a gigabyte before pkunzip could count them. compress (.Z)
// is the one found by that search: libarchive 3.6 reads from a filter
// appended before the archive is open at once, and its compress reader
// then reads through a null pointer; it is the only one enabled, so the
// search finds only compress below it, which the caller counts.
void decode_only(struct archive* a, const compression_filter& outer) {
  if (outer.kind == compression::compress)
    outer.support(a);
  else
    archive_read_append_filter(a, outer.filter);
}

la_ssize_t read_peek(struct archive*, void* data, const void** buffer) {
  auto* file = static_cast<archive_file*>(data);
  long long n = notalis::read_some(file->handle, file->block.get(), 1 << 12);
  *buffer = file->block.get();
  return n;
}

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

// True when what the archive's one compression `outer` holds starts as
// another compression: only the first layer is decoded, and only its
// first bytes.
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

bool open_archive(struct archive* a, archive_file& file, const std::string& path, const compression_filter* outer) {
  for (const named_support& f : formats) f.call(a);
  if (outer != nullptr) decode_only(a, *outer);
  read_member_names(a);
  file.handle = notalis::open_regular_file(path, false);
  if (!file.handle) {
    archive_set_error(a, errno, "%s", notalis::error_text(errno).c_str());
    return false;
  }
  if (std::optional<notalis::file_info> info = file.handle.info()) file.size = info->identity.size;
  if (outer != nullptr) file.slice = compressed_slice;
  archive_read_set_callback_data(a, &file);
  archive_read_set_read_callback(a, read_archive);
  archive_read_set_seek_callback(a, seek_archive);
  archive_read_set_skip_callback(a, skip_archive);
  return archive_read_open1(a) == ARCHIVE_OK;
}

// No archive makes a run say more than a few lines.
constexpr int complaint_limit = 8;

// Whether messages may hold UTF-8 as it is, looked at once.
bool utf8_messages() {
  static const bool utf8 = messages_in_utf8();
  return utf8;
}

std::string error_of(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string error = text != nullptr ? text : "unknown error";
  // Some of libarchive's messages end in a line end of their own.
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  return error;
}

const std::string points_past_its_end = "cut short: it points past the end of the file";

// The damage a failure of libarchive's shows, or nothing when it shows
// none (a feature libarchive lacks, the run's deadline): the file ends
// before its structure does, or a check of the archive's own failed.
// libarchive 3.6's PPMd decoder says "Truncated" of data it has only read
// in small pieces, which is no damage of the archive's.
std::optional<std::string> damage_in(const std::string& failure, const archive_file& file) {
  if (file.timed_out) return std::nullopt;
  if (file.cut_short) return failure == "unknown error" ? points_past_its_end : failure;
  if (failure.find("PPMd") != std::string::npos) return std::nullopt;
  for (std::string_view sign :
       {"runcated", "amaged", "alformed", "orrupt", "CRC", "hecksum", "Bad RAR", "ecompression failed"})
    if (failure.find(sign) != std::string::npos) return failure;
  return std::nullopt;
}

// What an archive libarchive read to its end without a complaint may
// still lack at its end: a ZIP its end record, which the ZIP reader does
// without when it reads from the start, and a tar a whole last block.
std::optional<std::string> cut_at_its_end(struct archive* a, const archive_file& file) {
  if (archive_filter_count(a) != 1 || file.size < 0) return std::nullopt;
  int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == ARCHIVE_FORMAT_TAR) {
    if (file.size % 512 != 0) return "cut short inside its last 512-byte block";
    // Every tar ends in blocks of zeros; one cut between its members
    // reads to its end as a shorter archive would.
    std::string last(512, '\0');
    if (file.size >= 512 && notalis::read_at(file.handle, file.size - 512, last.data(), last.size()) == 512 &&
        last.find_first_not_of('\0') != std::string::npos)
      return "cut short: no end-of-archive blocks";
    return std::nullopt;
  }
  if (format != ARCHIVE_FORMAT_ZIP) return std::nullopt;
  // The end record, 22 bytes and a comment of at most 64 KiB, ends the file.
  std::int64_t tail = std::min<std::int64_t>(file.size, 22 + 0xffff);
  std::string end(static_cast<std::size_t>(tail), '\0');
  long long n = notalis::read_at(file.handle, file.size - tail, end.data(), end.size());
  if (n != tail) return std::nullopt;
  if (end.rfind(std::string_view("PK\x05\x06", 4)) != std::string::npos) return std::nullopt;
  return "no end of central directory record: cut short";
}

// What a compression in which libarchive found no archive says of itself
// when its first MiBs are decoded: a stream cut short fails where it
// ends, which libarchive's search for a format reports as no format. A
// decoder gives nothing of a block it could not finish, so a short stream
// fails before its first byte, where any stream of bytes would do.
constexpr std::size_t compression_check_bytes = std::size_t(8) << 20;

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

// The ZIP method a libarchive error names as unsupported, or -1.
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

bool unzip_decodes(int method) { return method == 1 || method == 6 || method == 9; }

struct choice {
  std::string name;    // the name it is written under
  std::string stored;  // its whole stored name
  int depth = 0;
  std::size_t position = 0;  // where it comes in the archive
  temp_output out;
  bool ready = false;        // all of its bytes arrived
  bool not_decoded = false;  // its bytes could not be decoded: a reader may
};

enum class data_outcome { ready, too_large, damaged, short_data, old_method, write_failed };

// The bytes all members of one run may write together, and how many
// members it writes: every real description fits many times over.
constexpr std::size_t run_byte_limit = std::size_t(8) << 20;
constexpr int run_member_limit = 64;

struct run_budget {
  std::size_t bytes = 0;
  int members = 0;
  bool exceeded = false;
};

// The bytes a member may bring, whoever reads it: the member bound, or
// what the run has left when that is less.
std::size_t member_room(std::size_t run_room) { return std::min(member_limit, run_room); }

// A member whose bytes pass the member bound is skipped, and said so; one
// that only the run's room leaves out reaches a bound of the run.
bool larger_than_a_member(std::int64_t size) { return size > static_cast<std::int64_t>(member_limit); }
std::string skipped_as_too_large(const std::string& name) { return name + ": larger than 1 MiB, skipped"; }

bool write_zeros(temp_output& out, std::size_t count, std::size_t& total) {
  static const char zeros[1 << 12] = {};
  while (count > 0) {
    std::size_t n = std::min(count, sizeof zeros);
    total += n;
    if (larger_than_a_member(static_cast<std::int64_t>(total)) || !out.write(zeros, n)) return false;
    count -= n;
  }
  return true;
}

// Reads the member's data into `out`: sparse holes as the zero bytes they
// stand for, and no fewer bytes than the member declares.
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
  if (declared_crc && crc != *declared_crc) {
    problem = "its bytes do not match their CRC";
    return data_outcome::damaged;
  }
  if (archive_entry_size_is_set(entry)) {
    std::size_t declared = static_cast<std::size_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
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

bool matches_a_pattern(const request& req, std::string_view name) {
  for (const std::string& pattern : req.patterns)
    if (dos_match(pattern, name)) return true;
  return false;
}

// The description names, in the order they are preferred: taken first
// and written first, and never crowded out of a run's bounds by other
// members that match.
const std::string_view description_names[] = {"FILE_ID.DIZ", "DESC.SDI"};

// Where a folded name comes among the members a run takes: a description
// name by its preference, every other name after them.
std::size_t preference(std::string_view folded) {
  std::size_t rank = 0;
  while (rank < std::size(description_names) && folded != fold(description_names[rank])) ++rank;
  return rank;
}

// The members of one run over one archive, by folded name, and the
// description names it asks for that no member has had yet: room in the
// run's bounds is kept for each of those.
struct chosen_members {
  std::map<std::string, choice> by_fold;
  std::vector<std::string> awaited;
  int refused = 0;  // members that matched under a name that is not written

  // Names that matched, whether written or not.
  int matched() const { return static_cast<int>(by_fold.size()) + refused; }

  explicit chosen_members(const request& req) {
    for (std::string_view name : description_names)
      if (matches_a_pattern(req, name)) awaited.push_back(fold(name));
  }
  bool is_awaited(const std::string& folded) const {
    return std::find(awaited.begin(), awaited.end(), folded) != awaited.end();
  }
  // The description names other than `folded` still awaited: the members
  // and bytes the run keeps for them.
  std::size_t kept_for_others(const std::string& folded) const { return awaited.size() - is_awaited(folded); }
  // In the order they are tried and written: the description names, then
  // every other member in archive order.
  std::vector<choice*> in_order() {
    std::vector<choice*> order;
    for (auto& [folded, c] : by_fold) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(), [](const choice* a, const choice* b) {
      std::size_t pa = preference(fold(a->name)), pb = preference(fold(b->name));
      return pa != pb ? pa < pb : a->position < b->position;
    });
    return order;
  }
};

enum class chosen_as { taken, passed_over, over_bound };

// Chooses the member `stored`, written as `name`, at `position` by folded
// name: the member nearest the top level, among equals the first in the
// archive, at most run_member_limit names, of which one is kept for each
// description name still awaited. `taken`: `chosen.by_fold[fold(name)]`
// is now it.
chosen_as choose(chosen_members& chosen, const std::string& name, const std::string& stored, std::size_t position) {
  int depth = depth_of(stored);
  std::string folded = fold(name);
  std::size_t kept = chosen.kept_for_others(folded);
  auto [it, fresh] = chosen.by_fold.try_emplace(folded);
  if (!fresh && it->second.depth <= depth) return chosen_as::passed_over;
  if (fresh && chosen.by_fold.size() + kept > static_cast<std::size_t>(run_member_limit)) {
    chosen.by_fold.erase(it);
    return chosen_as::over_bound;
  }
  it->second.name = name;
  it->second.stored = stored;
  it->second.depth = depth;
  it->second.position = position;
  std::erase(chosen.awaited, folded);
  return chosen_as::taken;
}

// What libarchive made of an archive it could open: the members chosen,
// by folded name, and whether it read the archive to its end.
struct libarchive_pass {
  explicit libarchive_pass(const request& req) : chosen(req) {}
  chosen_members chosen;
  run_budget budget;
  bool unreadable = false;
  bool unnamed = false;  // a member whose name libarchive could not give: a reader may
};

// One run over one archive: what it asks for, and what it has said. While
// libarchive has a go at an archive that an outside reader may read
// instead, its complaints wait; they are said only when none is tried.
// The readers are looked up on PATH at the first complaint: most archives
// give none and need no reader, and a lookup costs a look into every PATH
// folder for each of its names.
class extraction_run {
 public:
  explicit extraction_run(const request& r) : req(r) {}
  report extract();

 private:
  void complain(const std::string& what);
  std::string failure_of(struct archive* a) const;
  void note_damage(const std::string& reason) {
    if (damage_.empty()) damage_ = reason;
  }
  report with_damage(report rep);
  const std::vector<outside_reader>& readers();
  report not_opened(struct archive* a, archive_file& file);
  libarchive_pass read_with_libarchive(struct archive* a);
  void take_member(struct archive* a, struct archive_entry* entry, choice& c, run_budget& budget,
                   std::size_t kept_bytes, std::optional<std::uint32_t> declared_crc);
  void place_members(chosen_members& chosen, report& rep);
  report extract_external(const std::vector<outside_reader>& readers, const std::string& why,
                          chosen_members& from_libarchive, std::size_t bytes_used);

  const request& req;
  int complaints_ = 0;
  bool holding_ = false;  // complaints wait, when a reader is there to try
  std::vector<std::string> held_;
  std::optional<std::vector<outside_reader>> readers_;
  const archive_file* reading_ = nullptr;  // the archive libarchive reads, while it does
  const compression_filter* outer_ = nullptr;  // the compression the archive comes under
  std::string damage_;  // the first sign that the archive is damaged
};

const std::vector<outside_reader>& extraction_run::readers() {
  if (!readers_) {
    char head[signature_bytes];
    long long n = -1;
    if (notalis::file_handle file = notalis::open_regular_file(req.archive, false))
      n = notalis::read_at(file, 0, head, sizeof head);
    readers_ = find_outside_readers(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
  }
  return *readers_;
}

// What libarchive says of a failure, but for the run's deadline, which
// the read that ran out of time gives as a failure of its own.
std::string extraction_run::failure_of(struct archive* a) const {
  return reading_ != nullptr && reading_->timed_out ? not_read_in_time() : error_of(a);
}

// A damaged archive is said so once, whoever read it, with the first
// sign of it.
report extraction_run::with_damage(report rep) {
  if (damage_.empty()) return rep;
  holding_ = false;
  complain("damaged archive: " + damage_);
  rep.damaged = true;
  rep.unreadable = true;
  return rep;
}

void extraction_run::complain(const std::string& what) {
  if (holding_ && !readers().empty()) {
    held_.push_back(what);
    return;
  }
  if (++complaints_ > complaint_limit) return;
  if (complaints_ == complaint_limit) {
    std::fprintf(stderr, "pkunzip: %s: further problems not shown\n",
                 safe_text(req.archive, utf8_messages()).c_str());
    return;
  }
  std::fprintf(stderr, "pkunzip: %s: %s\n", safe_text(req.archive, utf8_messages()).c_str(),
               safe_text(what, utf8_messages()).c_str());
}

// Reads one chosen member into its temporary file.
// `kept_bytes` of the run's room are kept for description names still
// awaited.
void extraction_run::take_member(struct archive* a, struct archive_entry* entry, choice& c, run_budget& budget,
                                 std::size_t kept_bytes, std::optional<std::uint32_t> declared_crc) {
  c.ready = false;
  if (!c.out.open()) {
    complain(c.name + ": cannot create a file here: " + std::strerror(errno));
    return;
  }
  std::string problem;
  std::size_t used = budget.bytes + kept_bytes;
  std::size_t room = used < run_byte_limit ? run_byte_limit - used : 0;
  std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  std::size_t delivered = 0;
  data_outcome outcome = read_data(a, entry, c.out, problem, room, delivered, declared_crc);
  if (outcome != data_outcome::ready && reading_ != nullptr && reading_->timed_out) problem = not_read_in_time();
  switch (outcome) {
    case data_outcome::ready:
      c.ready = true;
      budget.bytes += delivered;
      return;
    case data_outcome::too_large:
      if (member_room(room) < member_limit) {
        budget.exceeded = true;
      } else {
        complain(skipped_as_too_large(c.name));
      }
      break;
    case data_outcome::damaged:
    case data_outcome::short_data:
      c.not_decoded = true;
      if (std::optional<std::string> damage = damage_in(problem, *reading_);
          damage || outcome == data_outcome::short_data)
        note_damage(c.name + ": " + (damage ? *damage : problem));
      else
        complain(c.name + ": " + problem);
      break;
    case data_outcome::write_failed:
      complain(c.name + ": cannot write: " + notalis::error_text(errno));
      break;
    case data_outcome::old_method:
      c.out.discard();
      c.ready = unzip_member(req.read_from(), c.stored, declared, member_room(room), req.deadline, c.out,
                             delivered);
      if (c.ready) budget.bytes += delivered;
      if (!c.ready) {
        c.not_decoded = true;
        complain(c.name + ": " + problem + " (and no unzip could decode it)");
      }
      return;
  }
  c.out.discard();
}

// The CRC that a RAR 1.5 to 4 member's header declares, which libarchive
// checks only for members it decompresses: a stored one's bytes are
// checked here. Read through a handle of its own, from where libarchive
// started on the member's header.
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

std::string bound_reached() {
  return "more than " + std::to_string(run_member_limit) + " matching members or " +
         std::to_string(run_byte_limit >> 20) + " MiB: the rest skipped";
}

// Places the members that arrived whole; counts them in `rep`.
void extraction_run::place_members(chosen_members& chosen, report& rep) {
  folder_spellings spellings;
  for (choice* c : chosen.in_order()) {
    if (!c->ready) continue;
    switch (c->out.place(c->name, req.overwrite, spellings)) {
      case temp_output::placed::yes:
        std::printf("  inflating: %s\n", safe_text(c->name, utf8_messages()).c_str());
        ++rep.written;
        break;
      case temp_output::placed::kept_existing:
        break;
      case temp_output::placed::failed:
        complain(c->name + ": cannot write: " + notalis::error_text(errno));
        break;
    }
  }
}

// The members of the archive that one reader lists and pkunzip would
// write, chosen by the same rules as through libarchive, but for the names
// already `settled`. Nothing when the reader cannot list the archive.
struct reader_choice {
  explicit reader_choice(const request& req) : chosen(req) {}
  chosen_members chosen;
  std::map<std::string, const listed_member*> listed;
  std::unique_ptr<reader_listing> listing;
  std::vector<std::string> refused;  // what to say of members whose names are not written
  bool bounded = false;
};

// What to say of a member that matched but whose name is not written.
std::string refused_name(const std::string& stored, const std::string& why) { return stored + ": not written: " + why; }

// The members of the reader's listing that the run takes, by the rules of
// libarchive's pass; `listing_refused` says why a listing was not taken.
std::optional<reader_choice> choose_from_listing(const request& req, const outside_reader& reader,
                                                 const std::map<std::string, bool>& settled,
                                                 const reader_bounds& bounds, std::string& listing_refused) {
  std::optional<reader_listing> listing = list_members(reader, req.read_from(), bounds, listing_refused);
  if (!listing) return std::nullopt;
  reader_choice rc(req);
  rc.listing = std::make_unique<reader_listing>(std::move(*listing));
  for (std::size_t position = 0; position < rc.listing->members.size(); ++position) {
    const listed_member& m = rc.listing->members[position];
    if (rc.bounded && rc.chosen.awaited.empty()) break;
    if (!matches_a_pattern(req, last_component(m.name)) || !m.plain_file) continue;
    std::string why;
    std::optional<std::string> writable = writable_name(m.name, why);
    if (!writable) {
      rc.refused.push_back(refused_name(m.name, why));
      ++rc.chosen.refused;
      continue;
    }
    const std::string& name = *writable;
    if (settled.contains(fold(name)) || (rc.bounded && !rc.chosen.is_awaited(fold(name)))) continue;
    chosen_as as = choose(rc.chosen, name, m.name, position);
    if (as == chosen_as::over_bound) {
      rc.bounded = true;
      continue;
    }
    if (as == chosen_as::taken) rc.listed[fold(name)] = &m;
  }
  return rc;
}

// The archive, or the members libarchive could not give, through the
// outside readers in turn, by the same rules as through libarchive. The
// names in `settled` (true: written whole) are libarchive's.
report extraction_run::extract_external(const std::vector<outside_reader>& readers, const std::string& why,
                                        chosen_members& from_libarchive, std::size_t bytes_used) {
  report rep;
  std::map<std::string, bool> settled;
  for (const auto& [folded, c] : from_libarchive.by_fold)
    if (!c.not_decoded) settled[folded] = c.ready;
  reader_bounds bounds{member_limit, run_byte_limit - bytes_used, req.deadline};
  std::optional<reader_choice> rc;
  // What the first reader that listed matching members chose (else the
  // first that listed the archive); what no reader could give, by folded
  // name.
  std::optional<reader_choice> listed_only;
  std::map<std::string, std::string> not_given;
  std::string listing_refused;
  bool bounded = false;
  // A reader that lists no matching member, or gives some of them not,
  // makes way for the next, which is asked for what is still missing.
  for (const outside_reader& reader : readers) {
    if (std::chrono::steady_clock::now() >= req.deadline || notalis::pending_stop_signal() != 0) break;
    rc = choose_from_listing(req, reader, settled, bounds, listing_refused);
    if (!rc) continue;
    // In the order of preference, which the reader keeps.
    std::vector<const listed_member*> wanted;
    std::vector<choice*> wanted_choices;
    std::size_t bytes = 0;
    for (choice* c : rc->chosen.in_order()) {
      std::string folded = fold(c->name);
      const listed_member& m = *rc->listed[folded];
      if (larger_than_a_member(m.size)) {
        complain(skipped_as_too_large(c->name));
        settled[folded] = false;
        continue;
      }
      if (bytes + static_cast<std::size_t>(m.size) > bounds.total_bytes) {
        rc->bounded = true;
        break;
      }
      bytes += static_cast<std::size_t>(m.size);
      wanted.push_back(&m);
      wanted_choices.push_back(c);
    }
    bounded = bounded || rc->bounded;
    std::vector<std::optional<std::string>> taken = extract_members(reader, req.read_from(), wanted, bounds);
    bool all_given = true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      choice& c = *wanted_choices[i];
      std::string folded = fold(c.name);
      c.ready = taken[i] && c.out.open() && c.out.write(taken[i]->data(), taken[i]->size()) && c.out.close();
      if (!c.ready) c.out.discard();
      if (c.ready) {
        not_given.erase(folded);
        settled[folded] = true;
        bounds.total_bytes -= taken[i]->size();
      } else {
        all_given = false;
        not_given.try_emplace(folded, c.name + ": " + reader.name() + " could not extract it whole");
      }
    }
    if (all_given && !rc->chosen.by_fold.empty()) break;
    // What this reader gave goes out beside what the next gives.
    for (auto& [folded, c] : rc->chosen.by_fold)
      if (c.ready) from_libarchive.by_fold.insert_or_assign(folded, std::move(c));
    if (!listed_only || (listed_only->chosen.by_fold.empty() && !rc->chosen.by_fold.empty())) listed_only = std::move(rc);
    rc.reset();
  }
  if (!rc && listed_only) {
    rc = std::move(listed_only);
    std::erase_if(rc->chosen.by_fold, [](const auto& named) { return named.second.ready; });
  }
  if (rc)
    for (const std::string& what : rc->refused) complain(what);
  for (const auto& [folded, what] : not_given) complain(what);
  if (!rc) {
    const std::string& what = listing_refused.empty() ? why : listing_refused;
    if (!what.empty()) complain(what);
    rep.unreadable = true;
    rc.emplace(req);
  }
  if (bounded) {
    complain(bound_reached());
    rep.bounded = true;
  }
  // libarchive's members that arrived whole go out beside the readers'.
  rep.matched = rc->chosen.matched();
  for (auto& [folded, c] : from_libarchive.by_fold) {
    if (rc->chosen.by_fold.contains(folded)) continue;
    ++rep.matched;
    if (c.ready) rc->chosen.by_fold.emplace(folded, std::move(c));
  }
  place_members(rc->chosen, rep);
  return rep;
}

// The errno libarchive gives a stream of no format it knows (what it
// calls ARCHIVE_ERRNO_FILE_FORMAT, which its public header leaves out).
#ifdef EFTYPE
constexpr int unknown_format_errno = EFTYPE;
#else
constexpr int unknown_format_errno = EILSEQ;
#endif

// True when the file begins as an archive of a format known to come
// (readable here or not), or cannot be looked at.
bool begins_as_an_archive(const std::string& path) {
  std::string head;
  return !notalis::read_file(path, head, signature_bytes) || has_archive_signature(head);
}

// What to say of an archive libarchive cannot read when no outside reader
// is there to try.
std::string unreadable_without_reader(const std::string& why) {
#ifdef _WIN32
  return why + " (lsar.exe and unar.exe, The Unarchiver's command-line tools, would read ARJ, ARC and old RAR, and"
               " 7-Zip's 7z.exe ARJ and RAR; none is on PATH)";
#else
  return why + " (lsar and unar, Debian package unar, would read ARJ, ARC and old RAR, and 7-Zip ARJ and RAR;"
               " none is on PATH)";
#endif
}

// A file libarchive could not open: an outside reader may read it, or it
// is damaged, or no archive at all (a text file listed beside the
// archives, which is no damage) unless a reader finds a format in it.
report extraction_run::not_opened(struct archive* a, archive_file& file) {
  report rep;
  std::string why = error_of(a);
  bool signature = begins_as_an_archive(req.read_from());
  bool unrecognised = archive_errno(a) == unknown_format_errno && !signature;
  // libarchive gives up without a word on an archive that sends it past
  // the end of the file (a 7z whose end header was cut off).
  bool no_reason = archive_error_string(a) == nullptr;
  archive_read_free(a);
  bool opened = static_cast<bool>(file.handle);
  if (opened && no_reason && signature) note_damage(points_past_its_end);
  if (opened)
    if (std::optional<std::string> damage = damage_in(why, file)) note_damage(*damage);
  if (opened && outer_ != nullptr)
    if (std::optional<std::string> damage = damage_of_compression(req.read_from(), *outer_, req.deadline))
      note_damage(*damage);
  file.handle = notalis::file_handle();
  chosen_members none(req);
  if (opened && !readers().empty()) {
    rep = extract_external(readers(), damage_.empty() ? why : "", none, 0);
  } else {
    if (damage_.empty()) complain(opened ? unreadable_without_reader(why) : why);
    rep.unreadable = true;
  }
  rep.not_an_archive = opened && unrecognised && rep.unreadable && rep.matched == 0 && rep.written == 0;
  return with_damage(rep);
}

// libarchive's pass over an open archive: each matching member's bytes
// into its temporary file, until the end, a bound, the time limit or a
// stop.
libarchive_pass extraction_run::read_with_libarchive(struct archive* a) {
  libarchive_pass pass(req);
  std::string last_failure;
  int failures = 0;
  for (std::size_t position = 0;; ++position) {
    if (notalis::pending_stop_signal() != 0) break;
    // Past a bound, only a description name still awaited is read for.
    if (pass.budget.exceeded && pass.chosen.awaited.empty()) break;
    if (std::chrono::steady_clock::now() >= req.deadline) {
      complain(not_read_in_time());
      pass.unreadable = true;
      break;
    }
    struct archive_entry* entry;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      std::string failure = failure_of(a);
      pass.unreadable = true;
      std::optional<std::string> damage = damage_in(failure, *reading_);
      if (!damage && r == ARCHIVE_FATAL && archive_error_string(a) == nullptr && !reading_->timed_out)
        damage = points_past_its_end;
      if (damage) note_damage(*damage);
      // A reader that keeps failing on one header would go on forever.
      bool again = failure == last_failure;
      if (r == ARCHIVE_FATAL || again || ++failures > 4) {
        if (!damage) complain(failure + (r == ARCHIVE_FATAL ? "" : "; the rest not read"));
        break;
      }
      if (!damage) complain(failure);
      last_failure = failure;
      continue;
    }
    last_failure.clear();
    std::optional<std::string> path = member_path(entry);
    if (!path) {
      pass.unnamed = true;
      continue;
    }
    std::string stored = *path;
    if (!matches_a_pattern(req, last_component(stored))) continue;
    // Regular files with data of their own only: a hard link names
    // another member's bytes.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    if (archive_entry_is_encrypted(entry)) continue;
    std::string why;
    std::optional<std::string> writable = writable_name(stored, why);
    if (!writable) {
      complain(refused_name(stored, why));
      ++pass.chosen.refused;
      continue;
    }
    const std::string& name = *writable;
    std::string folded = fold(name);
    if (pass.budget.exceeded && !pass.chosen.is_awaited(folded)) continue;
    std::size_t kept_bytes = pass.chosen.kept_for_others(folded) * member_limit;
    // By folded name: the member nearest the top level, among equals the
    // first in the archive; it is the only one tried for that name.
    chosen_as as = choose(pass.chosen, name, stored, position);
    if (as == chosen_as::over_bound) {
      pass.budget.exceeded = true;
      continue;
    }
    if (as == chosen_as::passed_over) continue;
    take_member(a, entry, pass.chosen.by_fold[folded], pass.budget, kept_bytes, rar_crc(a, req.read_from(), stored));
  }
  return pass;
}

report extraction_run::extract() {
  report rep;
  // A compression inside a compression is how a few hundred bytes become
  // gigabytes; no upload comes so. At most one layer is decoded before
  // the archive, and only when it holds no other compression.
  const compression_filter* outer = nullptr;
  {
    notalis::file_handle probe = notalis::open_regular_file(req.read_from(), false);
    char start[signature_bytes] = {};
    long long n = probe ? notalis::read_at(probe, 0, start, sizeof start) : 0;
    if (n > 0) outer = compression_in_process(std::string_view(start, static_cast<std::size_t>(n)));
  }
  outer_ = outer;
  if (outer != nullptr && compressed_again(req.read_from(), *outer)) {
    complain("compressed more than once: not read");
    rep.unreadable = true;
    return rep;
  }
  struct archive* a = archive_read_new();
  archive_file file;
  file.deadline = req.deadline;
  if (!open_archive(a, file, req.read_from(), outer)) return not_opened(a, file);
  if (archive_filter_count(a) > 2) {
    complain("compressed more than once: not read");
    archive_read_free(a);
    rep.unreadable = true;
    return rep;
  }
  holding_ = true;
  reading_ = &file;
  libarchive_pass pass = read_with_libarchive(a);
  if (!pass.unreadable)
    if (std::optional<std::string> cut = cut_at_its_end(a, file)) note_damage(*cut);
  reading_ = nullptr;
  archive_read_free(a);
  file.handle = notalis::file_handle();
  if (pass.budget.exceeded) {
    complain(bound_reached());
    rep.bounded = true;
  }
  holding_ = false;
  rep.unreadable = pass.unreadable;
  if (notalis::pending_stop_signal() != 0) return rep;
  // What libarchive could not read (a solid RAR 2.x, a method it lacks, a
  // damaged member) an outside reader may; what pkunzip itself skipped by
  // a bound it may not. The members libarchive gave whole stay its own.
  bool needs_reader = pass.unreadable || pass.unnamed;
  for (const auto& [folded, c] : pass.chosen.by_fold) needs_reader = needs_reader || c.not_decoded;
  if (needs_reader && !pass.budget.exceeded && !readers().empty()) {
    std::string why = !damage_.empty() ? "" : held_.empty() ? "unreadable" : held_.front();
    return with_damage(extract_external(readers(), why, pass.chosen, pass.budget.bytes));
  }
  for (const std::string& what : held_) complain(what);
  rep.matched = pass.chosen.matched();
  place_members(pass.chosen, rep);
  return with_damage(rep);
}

}  // namespace

report extract(const request& req) { return extraction_run(req).extract(); }

std::string supported_formats() {
  std::string text;
  for (const named_support& f : formats) text += std::string("  ") + f.name + "\n";
  text += "  compressed by:";
  for (const named_support& f : filters)
    if (decodes_in_process(f.call)) text += std::string(" ") + f.name;
  text += "\n  old PKZIP methods shrink, implode and Deflate64 through Info-ZIP unzip, when it is on PATH\n";
#ifdef _WIN32
  text += "  ARJ, ARC, RAR 1.5 to 4 (solid too) and what else libarchive cannot read through lsar.exe and\n"
          "  unar.exe (The Unarchiver's command-line tools), else through 7-Zip's 7z.exe, when they are on PATH\n";
#else
  text += "  ARJ, ARC, RAR 1.5 to 4 (solid too) and what else libarchive cannot read through lsar and unar\n"
          "  (Debian package unar), else through 7-Zip's 7z or 7zz, when they are on PATH\n";
#endif
  return text;
}

}  // namespace pkunzip
