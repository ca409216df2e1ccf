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
struct archive_file {
  notalis::file_handle handle;
  std::size_t next_read = 0;
  std::vector<char> block = std::vector<char>(1 << 16);
};

// Smaller first reads trip libarchive 3.6's PPMd decoder in 7z archives
// (a 512-byte read after a seek ends it as "Truncated").
constexpr std::size_t first_read = 1 << 10;

la_ssize_t read_archive(struct archive*, void* data, const void** buffer) {
  auto* file = static_cast<archive_file*>(data);
  std::size_t want = std::max(first_read, std::min(file->next_read, file->block.size()));
  long long n = notalis::read_some(file->handle, file->block.data(), want);
  file->next_read = want * 2;
  *buffer = file->block.data();
  return n;
}

la_int64_t seek_archive(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* file = static_cast<archive_file*>(data);
  file->next_read = first_read;
  std::int64_t at = notalis::seek_file(file->handle, offset, whence);
  return at < 0 ? ARCHIVE_FATAL : at;
}

la_int64_t skip_archive(struct archive* a, void* data, la_int64_t request) {
  std::int64_t from = notalis::seek_file(static_cast<archive_file*>(data)->handle, 0, SEEK_CUR);
  if (from < 0) return 0;
  la_int64_t to = seek_archive(a, data, request, SEEK_CUR);
  return to < 0 ? 0 : to - from;
}

// The compressions an archive may come under, by the bytes they start
// with, and libarchive's filter for each. compress (.Z) is not among them:
// libarchive 3.6 reads from a filter appended before the archive is open
// at once, and its compress reader then reads through a null pointer.
struct compression_magic {
  std::string_view start;
  int filter;
  support_call support;
};
const compression_magic compressions[] = {
    {"\x1f\x8b", ARCHIVE_FILTER_GZIP, archive_read_support_filter_gzip},
    {"BZh", ARCHIVE_FILTER_BZIP2, archive_read_support_filter_bzip2},
    {"\xfd" "7zXZ", ARCHIVE_FILTER_XZ, archive_read_support_filter_xz},
    {std::string_view("\x5d\0\0", 3), ARCHIVE_FILTER_LZMA, archive_read_support_filter_lzma},
    {"LZIP", ARCHIVE_FILTER_LZIP, archive_read_support_filter_lzip},
    {"\x28\xb5\x2f\xfd", ARCHIVE_FILTER_ZSTD, archive_read_support_filter_zstd},
    {"\x04\x22\x4d\x18", ARCHIVE_FILTER_LZ4, archive_read_support_filter_lz4},
};

const compression_magic* compression_of(std::string_view start) {
  for (const compression_magic& c : compressions)
    if (start.starts_with(c.start)) return &c;
  return nullptr;
}

la_ssize_t read_peek(struct archive*, void* data, const void** buffer) {
  auto* file = static_cast<archive_file*>(data);
  long long n = notalis::read_some(file->handle, file->block.data(), 1 << 12);
  *buffer = file->block.data();
  return n;
}

// True when what the archive's one compression holds starts as another
// compression. libarchive would find every layer before pkunzip could
// count them, and a few hundred bytes can nest deep enough to cost it
// seconds and a gigabyte; here only the first layer is decoded, and only
// its first bytes.
bool compressed_more_than_once(const std::string& path) {
  archive_file file;
  file.handle = notalis::open_regular_file(path, false);
  char start[8] = {};
  if (!file.handle || notalis::read_at(file.handle, 0, start, sizeof start) <= 0) return false;
  const compression_magic* outer = compression_of(std::string_view(start, sizeof start));
  // A filter libarchive would run as an outside program is never asked for.
  if (outer == nullptr || !decodes_in_process(outer->support)) return false;
  struct archive* a = archive_read_new();
  archive_read_support_format_raw(a);
  archive_read_append_filter(a, outer->filter);
  archive_read_set_callback_data(a, &file);
  archive_read_set_read_callback(a, read_peek);
  struct archive_entry* entry;
  char inner[8] = {};
  bool nested = archive_read_open1(a) == ARCHIVE_OK && archive_read_next_header(a, &entry) == ARCHIVE_OK &&
                archive_read_data(a, inner, sizeof inner) == static_cast<la_ssize_t>(sizeof inner) &&
                compression_of(std::string_view(inner, sizeof inner)) != nullptr;
  archive_read_free(a);
  return nested;
}

bool open_archive(struct archive* a, archive_file& file, const std::string& path) {
  for (const named_support& f : formats) f.call(a);
  for (const named_support& f : filters)
    if (decodes_in_process(f.call)) f.call(a);
  file.handle = notalis::open_regular_file(path, false);
  if (!file.handle) {
    archive_set_error(a, errno, "%s", notalis::error_text(errno).c_str());
    return false;
  }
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
  std::string name;    // the member's last name component, as stored
  std::string stored;  // its whole stored name
  int depth = 0;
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

// What libarchive made of an archive it could open: the members chosen,
// by folded name, and whether it read the archive to its end.
struct libarchive_pass {
  std::map<std::string, choice> chosen;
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
  const std::vector<outside_reader>& readers();
  report not_opened(struct archive* a, archive_file& file);
  libarchive_pass read_with_libarchive(struct archive* a);
  void take_member(struct archive* a, struct archive_entry* entry, choice& c, run_budget& budget,
                   std::optional<std::uint32_t> declared_crc);
  void place_members(std::map<std::string, choice>& chosen, report& rep);
  report extract_external(const std::vector<outside_reader>& readers, const std::string& why,
                          std::map<std::string, choice>& from_libarchive, std::size_t bytes_used);

  const request& req;
  int complaints_ = 0;
  bool holding_ = false;  // complaints wait, when a reader is there to try
  std::vector<std::string> held_;
  std::optional<std::vector<outside_reader>> readers_;
};

const std::vector<outside_reader>& extraction_run::readers() {
  if (!readers_) readers_ = find_outside_readers();
  return *readers_;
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
void extraction_run::take_member(struct archive* a, struct archive_entry* entry, choice& c, run_budget& budget,
                                 std::optional<std::uint32_t> declared_crc) {
  c.ready = false;
  if (!c.out.open()) {
    complain(c.name + ": cannot create a file here: " + std::strerror(errno));
    return;
  }
  std::string problem;
  std::size_t room = run_byte_limit - budget.bytes;
  std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  std::size_t delivered = 0;
  switch (read_data(a, entry, c.out, problem, room, delivered, declared_crc)) {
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
      complain(c.name + ": " + problem);
      break;
    case data_outcome::write_failed:
      complain(c.name + ": cannot write: " + std::strerror(errno));
      break;
    case data_outcome::old_method:
      c.out.discard();
      c.ready = unzip_member(req.archive, c.stored, declared, member_room(room), req.deadline, c.out,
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

bool matches_a_pattern(const request& req, std::string_view name) {
  for (const std::string& pattern : req.patterns)
    if (dos_match(pattern, name)) return true;
  return false;
}

enum class chosen_as { taken, passed_over, over_bound };

// Chooses the member `stored` (last component `name`) by folded name: the
// member nearest the top level, among equals the first in the archive, at
// most run_member_limit names. `taken`: `chosen[fold(name)]` is now it.
chosen_as choose(std::map<std::string, choice>& chosen, const std::string& name, const std::string& stored) {
  int depth = depth_of(stored);
  auto [it, fresh] = chosen.try_emplace(fold(name));
  if (!fresh && it->second.depth <= depth) return chosen_as::passed_over;
  if (fresh && static_cast<int>(chosen.size()) > run_member_limit) {
    chosen.erase(it);
    return chosen_as::over_bound;
  }
  it->second.name = name;
  it->second.stored = stored;
  it->second.depth = depth;
  return chosen_as::taken;
}

std::string bound_reached() {
  return "more than " + std::to_string(run_member_limit) + " matching members or " +
         std::to_string(run_byte_limit >> 20) + " MiB: the rest skipped";
}

// Places the members that arrived whole; counts them in `rep`.
void extraction_run::place_members(std::map<std::string, choice>& chosen, report& rep) {
  folder_spellings spellings;
  for (auto& [folded, c] : chosen) {
    if (!c.ready) continue;
    switch (c.out.place(c.name, req.overwrite, spellings)) {
      case temp_output::placed::yes:
        std::printf("  inflating: %s\n", safe_text(c.name, utf8_messages()).c_str());
        ++rep.written;
        break;
      case temp_output::placed::kept_existing:
        break;
      case temp_output::placed::failed:
        complain(c.name + ": cannot write: " + std::strerror(errno));
        break;
    }
  }
}

// The members of the archive that one reader lists and pkunzip would
// write, chosen by the same rules as through libarchive, but for the names
// already `settled`. Nothing when the reader cannot list the archive.
struct reader_choice {
  std::map<std::string, choice> chosen;
  std::map<std::string, const listed_member*> listed;
  std::unique_ptr<reader_listing> listing;
  bool bounded = false;
};

std::optional<reader_choice> choose_from_listing(const request& req, const outside_reader& reader,
                                                 const std::map<std::string, bool>& settled,
                                                 const reader_bounds& bounds, std::string& refused) {
  std::optional<reader_listing> listing = list_members(reader, req.archive, bounds, refused);
  if (!listing) return std::nullopt;
  reader_choice rc;
  rc.listing = std::make_unique<reader_listing>(std::move(*listing));
  for (const listed_member& m : rc.listing->members) {
    std::string name(last_component(m.name));
    if (!matches_a_pattern(req, name) || !plain_name(name) || !m.plain_file || settled.contains(fold(name))) continue;
    chosen_as as = choose(rc.chosen, name, m.name);
    if (as == chosen_as::over_bound) {
      rc.bounded = true;
      break;
    }
    if (as == chosen_as::taken) rc.listed[fold(name)] = &m;
  }
  return rc;
}

// The archive, or the members libarchive could not give, through the
// outside readers in turn, by the same rules as through libarchive. The
// names in `settled` (true: written whole) are libarchive's.
report extraction_run::extract_external(const std::vector<outside_reader>& readers, const std::string& why,
                                        std::map<std::string, choice>& from_libarchive, std::size_t bytes_used) {
  report rep;
  std::map<std::string, bool> settled;
  for (const auto& [folded, c] : from_libarchive)
    if (!c.not_decoded) settled[folded] = c.ready;
  reader_bounds bounds{member_limit, run_byte_limit - bytes_used, req.deadline};
  std::optional<reader_choice> rc;
  // What the first reader that listed matching members chose (else the
  // first that listed the archive); what no reader could give, by folded
  // name.
  std::optional<reader_choice> listed_only;
  std::map<std::string, std::string> not_given;
  std::string refused;
  bool bounded = false;
  // A reader that lists no matching member, or gives some of them not,
  // makes way for the next, which is asked for what is still missing.
  for (const outside_reader& reader : readers) {
    if (std::chrono::steady_clock::now() >= req.deadline || notalis::pending_stop_signal() != 0) break;
    rc = choose_from_listing(req, reader, settled, bounds, refused);
    if (!rc) continue;
    std::vector<const listed_member*> wanted;
    std::size_t bytes = 0;
    for (auto& [folded, c] : rc->chosen) {
      const listed_member& m = *rc->listed[folded];
      if (larger_than_a_member(m.size)) {
        complain(skipped_as_too_large(c.name));
        settled[folded] = false;
        continue;
      }
      if (bytes + static_cast<std::size_t>(m.size) > bounds.total_bytes) {
        rc->bounded = true;
        break;
      }
      bytes += static_cast<std::size_t>(m.size);
      wanted.push_back(&m);
    }
    bounded = bounded || rc->bounded;
    std::vector<std::optional<std::string>> taken = extract_members(reader, req.archive, wanted, bounds);
    bool all_given = true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      std::string folded = fold(last_component(wanted[i]->name));
      choice& c = rc->chosen[folded];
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
    if (all_given && !rc->chosen.empty()) break;
    // What this reader gave goes out beside what the next gives.
    for (auto& [folded, c] : rc->chosen)
      if (c.ready) from_libarchive.insert_or_assign(folded, std::move(c));
    if (!listed_only || (listed_only->chosen.empty() && !rc->chosen.empty())) listed_only = std::move(rc);
    rc.reset();
  }
  if (!rc && listed_only) {
    rc = std::move(listed_only);
    std::erase_if(rc->chosen, [](const auto& named) { return named.second.ready; });
  }
  for (const auto& [folded, what] : not_given) complain(what);
  if (!rc) {
    complain(refused.empty() ? why : refused);
    rep.unreadable = true;
    rc.emplace();
  }
  if (bounded) {
    complain(bound_reached());
    rep.bounded = true;
  }
  // libarchive's members that arrived whole go out beside the readers'.
  rep.matched = static_cast<int>(rc->chosen.size());
  for (auto& [folded, c] : from_libarchive) {
    if (rc->chosen.contains(folded)) continue;
    ++rep.matched;
    if (c.ready) rc->chosen.emplace(folded, std::move(c));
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
  bool unrecognised = archive_errno(a) == unknown_format_errno && !begins_as_an_archive(req.archive);
  archive_read_free(a);
  bool opened = static_cast<bool>(file.handle);
  file.handle = notalis::file_handle();
  std::map<std::string, choice> none;
  if (opened && !readers().empty()) {
    rep = extract_external(readers(), why, none, 0);
  } else {
    complain(opened ? unreadable_without_reader(why) : why);
    rep.unreadable = true;
  }
  rep.not_an_archive = opened && unrecognised && rep.unreadable && rep.matched == 0 && rep.written == 0;
  return rep;
}

// libarchive's pass over an open archive: each matching member's bytes
// into its temporary file, until the end, a bound, the time limit or a
// stop.
libarchive_pass extraction_run::read_with_libarchive(struct archive* a) {
  libarchive_pass pass;
  std::string last_failure;
  int failures = 0;
  for (;;) {
    if (notalis::pending_stop_signal() != 0) break;
    if (std::chrono::steady_clock::now() >= req.deadline) {
      complain("not read to its end within " + std::to_string(run_time_limit_seconds) + " seconds");
      pass.unreadable = true;
      break;
    }
    struct archive_entry* entry;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      std::string failure = error_of(a);
      pass.unreadable = true;
      // A reader that keeps failing on one header would go on forever.
      bool again = failure == last_failure;
      if (r == ARCHIVE_FATAL || again || ++failures > 4) {
        complain(failure + (r == ARCHIVE_FATAL ? "" : "; the rest not read"));
        break;
      }
      complain(failure);
      last_failure = failure;
      continue;
    }
    last_failure.clear();
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr) path = archive_entry_pathname_utf8(entry);
    if (path == nullptr) {
      pass.unnamed = true;
      continue;
    }
    std::string stored = path;
    std::string name(last_component(stored));
    if (!matches_a_pattern(req, name) || !plain_name(name)) continue;
    // Regular files with data of their own only: a hard link names
    // another member's bytes.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    if (archive_entry_is_encrypted(entry)) continue;
    // By folded name: the member nearest the top level, among equals the
    // first in the archive; it is the only one tried for that name.
    chosen_as as = choose(pass.chosen, name, stored);
    if (as == chosen_as::over_bound) {
      pass.budget.exceeded = true;
      break;
    }
    if (as == chosen_as::passed_over) continue;
    take_member(a, entry, pass.chosen[fold(name)], pass.budget, rar_crc(a, req.archive, stored));
    if (pass.budget.exceeded) break;
  }
  return pass;
}

report extraction_run::extract() {
  report rep;
  // A compression inside a compression is how a few hundred bytes become
  // gigabytes; no upload comes so.
  if (compressed_more_than_once(req.archive)) {
    complain("compressed more than once: not read");
    rep.unreadable = true;
    return rep;
  }
  struct archive* a = archive_read_new();
  archive_file file;
  if (!open_archive(a, file, req.archive)) return not_opened(a, file);
  if (archive_filter_count(a) > 2) {
    complain("compressed more than once: not read");
    archive_read_free(a);
    rep.unreadable = true;
    return rep;
  }
  holding_ = true;
  libarchive_pass pass = read_with_libarchive(a);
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
  for (const auto& [folded, c] : pass.chosen) needs_reader = needs_reader || c.not_decoded;
  if (needs_reader && !pass.budget.exceeded && !readers().empty())
    return extract_external(readers(), held_.empty() ? "unreadable" : held_.front(), pass.chosen, pass.budget.bytes);
  for (const std::string& what : held_) complain(what);
  rep.matched = static_cast<int>(pass.chosen.size());
  place_members(pass.chosen, rep);
  return rep;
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
