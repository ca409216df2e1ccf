#include "pkunzip/external.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "pkunzip/arc_headers.h"
#include "pkunzip/json.h"
#include "pkunzip/names.h"
#include "pkunzip/rar_check.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "text/ascii.h"

namespace pkunzip {

namespace {

// How long one run of a reader may take, at most.
constexpr int tool_time_limit_seconds = 30;

// How often a running reader's folder is looked at.
constexpr int watch_ms = 10;

bool flag(const json& item, std::string_view key) {
  const json* value = item.at(key);
  return value != nullptr &&
         ((value->kind == json::boolean && value->truth) || (value->kind == json::number && value->value != 0));
}

// What a folder holds, below it, links not followed. A folder that its
// owner may not list or look into may hold anything: it is past the
// bounds.
struct folder_load {
  int entries = 0;
  std::int64_t bytes = 0;
  bool unlistable = false;
  bool within() const {
    return !unlistable && entries <= reader_file_limit && bytes <= static_cast<std::int64_t>(reader_folder_bytes);
  }
};

// Counts what is below `folder` into `load`, a folder's own size too;
// stops once past the bounds.
void count_below(const std::string& folder, folder_load& load) {
  std::optional<notalis::file_info> self = notalis::lstat_path(folder);
  if (!self || !self->directory || self->symlink || (self->mode & 0500) != 0500) {
    load.unlistable = true;
    return;
  }
  for (const std::string& name : notalis::folder_names(folder)) {
    std::string path = notalis::join_path(folder, name);
    std::optional<notalis::file_info> info = notalis::lstat_path(path);
    ++load.entries;
    if (info) load.bytes += info->identity.size;
    if (!load.within()) return;
    if (info && info->directory && !info->symlink) count_below(path, load);
    if (!load.within()) return;
  }
}

// A listing's type fields: a member is written only as the plain file
// they say it is.
constexpr unsigned posix_type_bits = 0170000;
constexpr unsigned posix_regular = 0100000;

// 7-Zip's attribute string: Windows attribute letters (as "RHS8DAdNTsLCOIEV"
// names the bits, "D" a folder), the bits it has no letter for in hex,
// and a Unix mode as ls shows it, its first letter the type: "-" a plain
// file, "0" a mode without type bits (a plain file too), "d" a folder,
// "l" a link, and so on.
void read_attributes(std::string_view value, bool& folder, bool& special) {
  std::size_t blank = value.find(' ');
  std::string_view letters = value.substr(0, blank);
  folder = folder || letters.find('D') != std::string_view::npos;
  std::size_t last = value.find_last_of(' ');
  if (last == std::string_view::npos) return;
  std::string_view mode = value.substr(last + 1);
  if (mode.size() != 10 || mode.substr(1).find_first_not_of("rwxsStT-") != std::string_view::npos) return;
  if (mode[0] == 'd') folder = true;
  special = special || (mode[0] != '-' && mode[0] != '0');
}

}  // namespace

std::string alias_name(std::string_view archive) {
  std::string_view name = last_component(archive);
  std::size_t dot = name.rfind('.');
  std::string alias = "archive";
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > 8) return alias;
  std::string extension;
  for (char c : name.substr(dot + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return alias;
    extension += notalis::ascii_lower(c);
  }
  return alias + "." + extension;
}

int seconds_left(run_deadline deadline, int at_most) {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, at_most));
}

archive_alias::archive_alias(const std::string& archive)
    : around_(notalis::scratch_folder::make_in(".", ".pkunzip-")), archive_(archive) {
  if (!around_) return;
  std::string own = notalis::join_path(around_->path(), "run");
  std::string link = notalis::join_path(around_->path(), alias_name(archive));
  if (!notalis::make_folder(own) || !notalis::make_alias(archive, link)) return;
  folder_ = own;
  path_ = link;
}

reader_output run_reader(const std::string& program, const std::vector<std::string>& args, const archive_alias& alias,
                         std::size_t most, run_deadline deadline) {
  reader_output got;
  int limit = seconds_left(deadline, tool_time_limit_seconds);
  if (limit <= 0 || alias.path().empty()) return got;
  notalis::file_handle quiet = notalis::open_discarding_output();
  notalis::child_bounds bounds{static_cast<std::int64_t>(reader_folder_bytes) + 1,
                               limit,
                               true,
                               alias.folder(),
                               {notalis::absolute_path(alias.archive())}};
  notalis::child_process child(program, args, alias.folder(), "", quiet, limit, bounds);
  std::vector<char> block(std::size_t(1) << 16);
  auto folder_within = [&] {
    folder_load load;
    count_below(alias.folder(), load);
    return load.within();
  };
  // What the program starts may hold the pipe open after it ended: the
  // pipe is read no longer than the program may run.
  auto now = std::chrono::steady_clock::now();
  run_deadline until = std::min(deadline, now + std::chrono::seconds(limit));
  run_deadline next_look = now + std::chrono::milliseconds(watch_ms);
  // The owner of the child ends it at any return before its end.
  for (;;) {
    long long n = child.read_output(block.data(), block.size(), watch_ms);
    if (n == 0) break;
    if (n > 0) {
      if (got.bytes.size() + static_cast<std::size_t>(n) > most) {
        got.over_bound = true;
        return got;
      }
      got.bytes.append(block.data(), static_cast<std::size_t>(n));
    }
    now = std::chrono::steady_clock::now();
    if (notalis::pending_stop_signal() != 0 || now >= until) return got;
    if (now >= next_look) {
      if (!folder_within()) {
        got.over_bound = true;
        return got;
      }
      next_look = now + std::chrono::milliseconds(watch_ms);
    }
  }
  while (!child.done()) {
    notalis::child_process::wait_for_any({&child}, watch_ms);
    if (notalis::pending_stop_signal() != 0) return got;
  }
  if (!folder_within()) {
    got.over_bound = true;
    return got;
  }
  got.ended_well = child.outcome().status == 0 && !child.outcome().timed_out;
  return got;
}

std::optional<std::vector<listed_member>> parse_lsar_listing(std::string_view text) {
  std::optional<json> root = parse_json(text);
  if (!root || root->kind != json::object) return std::nullopt;
  const json* contents = root->at("lsarContents");
  if (contents == nullptr || contents->kind != json::array) return std::nullopt;
  std::vector<listed_member> members;
  for (const json& item : contents->items) {
    if (item.kind != json::object) continue;
    const json* name = item.at("XADFileName");
    const json* index = item.at("XADIndex");
    // A number that is no whole int64 names no member, and is no size.
    std::optional<std::int64_t> at = index != nullptr ? whole_number(*index) : std::nullopt;
    if (name == nullptr || name->kind != json::string || !at || *at < 0) continue;
    listed_member m;
    m.name = name->text;
    m.index = *at;
    const json* size = item.at("XADFileSize");
    std::optional<std::int64_t> bytes = size != nullptr ? whole_number(*size) : std::nullopt;
    if (bytes && *bytes >= 0) m.size = *bytes;
    bool special = false;
    for (const char* key : {"XADIsDirectory", "XADIsLink", "XADIsHardLink", "XADIsResourceFork", "XADIsEncrypted",
                            "XADIsCharacterDevice", "XADIsBlockDevice", "XADIsFIFO", "XADIsCorrupted"})
      special = special || flag(item, key);
    // A Unix mode, where the format keeps one, names the type too.
    const json* mode = item.at("XADPosixPermissions");
    if (mode != nullptr) {
      std::optional<std::int64_t> bits = whole_number(*mode);
      bool whole = bits && *bits >= 0 && *bits <= 0xffffffff;
      std::int64_t type = whole ? *bits & posix_type_bits : 0;
      special = special || !whole || (type != 0 && type != posix_regular);
    }
    m.plain_file = !special && m.size >= 0;
    // A format without a checksum leaves the size as all there is to test.
    const json* test = item.at("lsarTestResult");
    m.tested_whole =
        test != nullptr && test->kind == json::string && (test->text == "ok" || test->text == "no_checksum");
    // RAR 1.5 to 4 keep the CRC-32 of the whole member in its header, but
    // for a part of one split over volumes (flags 1 and 2).
    auto number = [&](std::string_view key) {
      const json* value = item.at(key);
      return value != nullptr ? whole_number(*value) : std::nullopt;
    };
    std::optional<std::int64_t> crc = number("RARCRC32"), flags = number("RARFlags"),
                                version = number("RARCompressionVersion");
    if (crc && *crc >= 0 && *crc <= 0xffffffff && flags && *flags >= 0 && (*flags & 3) == 0 && version &&
        *version >= 15 && *version <= 36)
      m.crc32 = static_cast<std::uint32_t>(*crc);
    members.push_back(std::move(m));
  }
  return members;
}

std::optional<std::vector<listed_member>> parse_7z_listing(std::string_view text) {
  // Blocks of "Key = value" lines, one a member, after the archive's own
  // block ends at a line of dashes.
  std::size_t start = text.find("\n----------");
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start + 1);
  text.remove_prefix(std::min(text.find('\n'), text.size()));
  std::vector<listed_member> members;
  listed_member m;
  bool open = false;
  bool folder = false, link = false, encrypted = false;
  auto close = [&] {
    if (open) {
      m.plain_file = !folder && !link && !encrypted && m.size >= 0;
      m.index = static_cast<std::int64_t>(members.size());
      members.push_back(m);
    }
    m = listed_member();
    open = folder = link = encrypted = false;
  };
  while (!text.empty()) {
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find(" = ");
    if (eq == std::string_view::npos) {
      if (line.empty()) close();
      continue;
    }
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 3);
    if (key == "Path") {
      close();
      open = true;
      m.name = std::string(value);
    } else if (key == "Size" && !value.empty()) {
      m.size = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || m.size > (std::int64_t(1) << 50)) {
          m.size = -1;
          break;
        }
        m.size = m.size * 10 + (c - '0');
      }
    } else if (key == "Folder") {
      folder = folder || value == "+";
    } else if (key == "Attributes") {
      read_attributes(value, folder, link);
    } else if (key == "Encrypted") {
      encrypted = value == "+";
    } else if (key == "Symbolic Link" || key == "Hard Link" || key == "Link") {
      link = link || !value.empty();
    }
  }
  close();
  return members;
}

namespace {

// arc's listing: two lines of heading, a line a member (its name in 12
// columns, blanks after it, two blanks, its size right-aligned in at
// least 8, two blanks, its date as "DD Mon YY"), and two closing lines
// with the number of members and the sum of their sizes.
constexpr std::string_view arc_heading = "Name          Length    Date     ";
constexpr std::string_view arc_rule = "============  ========  =========";
constexpr std::string_view arc_closing = "        ====  ========";
constexpr std::size_t arc_name_columns = 12;
constexpr std::size_t arc_number_columns = 8;
constexpr std::size_t arc_date_columns = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number right-aligned in `field`: blanks, then digits to its end.
std::optional<std::int64_t> right_aligned(std::string_view field) {
  std::size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos || field.size() - first > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : field.substr(first)) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "25 Dec 26", " 5 Jan 90", or "???" for a month out of range.
bool arc_date(std::string_view date) {
  if (date.size() != arc_date_columns || !(date[0] == ' ' || is_digit(date[0])) || !is_digit(date[1]) ||
      date[2] != ' ' || date[6] != ' ' || !is_digit(date[7]) || !is_digit(date[8]))
    return false;
  return std::all_of(date.begin() + 3, date.begin() + 6,
                     [](char c) { return c == '?' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// What arc takes a member name as when asked for it: a name without an
// extension is the same with a dot after it. Case aside too, to be sure.
std::string arc_key(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string key;
  for (char c : name) key += notalis::ascii_upper(c);
  return key;
}

// arc takes a name as a pattern, and a folder in it as one to drop.
void mark_named_alone(std::vector<listed_member>& members) {
  std::map<std::string, int> named;
  for (const listed_member& m : members) ++named[arc_key(m.name)];
  for (listed_member& m : members)
    m.named_alone =
        !m.name.empty() && m.name.find_first_of("*?/\\:") == std::string::npos && named[arc_key(m.name)] == 1;
}

}  // namespace

std::optional<std::vector<listed_member>> arc_members(const std::string& archive) {
  notalis::file_handle file = notalis::open_regular_file(archive, false);
  if (!file) return std::nullopt;
  const std::int64_t size = notalis::seek_file(file, 0, SEEK_END);
  std::vector<listed_member> members;
  char bytes[arc_header_bytes];
  for (std::int64_t at = 0; size > 0 && members.size() <= arc_headers_limit;) {
    const long long n = notalis::read_at(file, at, bytes, sizeof bytes);
    if (n < 0) return std::nullopt;
    std::optional<arc_header> header = read_arc_header(std::string_view(bytes, static_cast<std::size_t>(n)), at, size);
    if (!header) return std::nullopt;
    if (header->end) {
      mark_named_alone(members);
      return members;
    }
    listed_member m;
    m.name = std::move(header->name);
    m.index = static_cast<std::int64_t>(members.size());
    m.size = header->length;
    members.push_back(std::move(m));
    at = header->next;
  }
  return std::nullopt;
}

std::optional<std::vector<listed_member>> parse_arc_listing(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 4 || lines[0] != arc_heading || lines[1] != arc_rule || lines[lines.size() - 2] != arc_closing)
    return std::nullopt;
  // A name holding a line's end, or an odd number, breaks the lines' form.
  constexpr std::size_t least = arc_name_columns + 2 + arc_number_columns + 2 + arc_date_columns;
  std::vector<listed_member> members;
  std::int64_t sum = 0;
  for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.size() < least || line.substr(arc_name_columns, 2) != "  " ||
        line.substr(line.size() - arc_date_columns - 2, 2) != "  " ||
        !arc_date(line.substr(line.size() - arc_date_columns)))
      return std::nullopt;
    std::optional<std::int64_t> size =
        right_aligned(line.substr(arc_name_columns + 2, line.size() - arc_name_columns - 2 - arc_date_columns - 2));
    // A hostile text's sizes may sum past any integer; arc's cannot.
    if (!size || *size > std::numeric_limits<std::int64_t>::max() - sum) return std::nullopt;
    std::string_view name = line.substr(0, arc_name_columns);
    name.remove_suffix(name.size() - std::min(name.size(), name.find_last_not_of(' ') + 1));
    listed_member m;
    m.name = std::string(name);
    m.index = static_cast<std::int64_t>(members.size());
    m.size = *size;
    sum += *size;
    members.push_back(std::move(m));
  }
  std::string_view total = lines.back();
  std::optional<std::int64_t> count, bytes;
  if (total.size() >= arc_name_columns + 2 + arc_number_columns && total.starts_with("Total") &&
      total.substr(arc_name_columns, 2) == "  ") {
    count = right_aligned(total.substr(5, arc_name_columns - 5));
    bytes = right_aligned(total.substr(arc_name_columns + 2));
  }
  if (!count || *count != static_cast<std::int64_t>(members.size()) || !bytes || *bytes != sum) return std::nullopt;
  mark_named_alone(members);
  return members;
}

std::vector<outside_reader> find_outside_readers(std::string_view head) {
  std::vector<outside_reader> readers;
  std::optional<std::string> lsar = notalis::find_program("lsar");
  std::optional<std::string> unar = notalis::find_program("unar");
  if (lsar && unar) readers.push_back({outside_reader::unarchiver, *lsar, *unar});
  for (const char* name : {"7z", "7zz"})
    if (std::optional<std::string> seven = notalis::find_program(name)) {
      readers.push_back({outside_reader::seven_zip, *seven, *seven});
      break;
    }
  if (head.starts_with("\x60\xea") && readers.size() == 2) std::swap(readers[0], readers[1]);
  // 0x1A and a method from 1 to 20: the first member of an ARC archive.
  bool arc_head = head.size() >= 2 && head[0] == '\x1a' && head[1] >= 1 && head[1] <= 20;
  if (arc_head)
    if (std::optional<std::string> arc = notalis::find_program("arc"))
      readers.insert(readers.begin(), {outside_reader::arc, *arc, *arc});
  return readers;
}

namespace {

// The reader's private folder for a run over `archive`, empty: the one
// its earlier runs had when they left nothing in it, else a new one (the
// old one gone first).
const archive_alias& empty_folder(const outside_reader& reader, const std::string& archive) {
  if (reader.folder && reader.folder->archive() == archive && !reader.folder->path().empty()) {
    folder_load load;
    count_below(reader.folder->folder(), load);
    if (load.entries == 0 && load.within()) return *reader.folder;
  }
  reader.folder.reset();
  reader.folder = std::make_unique<archive_alias>(archive);
  return *reader.folder;
}

}  // namespace

std::optional<reader_listing> list_members(const outside_reader& reader, const std::string& archive,
                                           const reader_bounds& bounds, std::string& refused) {
  if (reader.kind == outside_reader::arc)
    if (std::optional<std::vector<listed_member>> members = arc_members(archive))
      return reader_listing{std::move(*members)};
  const archive_alias& alias = empty_folder(reader, archive);
  // The listing and the runs for members both read the archive's own
  // level: without -nr lsar lists what a lone archive inside holds, by
  // numbers that unar's runs for members do not take so.
  std::vector<std::string> args = {"-nr", "-j", alias.path()};
  if (reader.kind == outside_reader::seven_zip) args = {"l", "-slt", "-sccUTF-8", "--", alias.path()};
  if (reader.kind == outside_reader::arc) args = {"l", alias.path()};
  reader_output listing = run_reader(reader.lister, args, alias, listing_limit, bounds.deadline);
  if (listing.over_bound) {
    refused = std::string(reader.name()) + "'s listing is over " + std::to_string(listing_limit >> 20) +
              " MiB or made more than " + std::to_string(reader_file_limit) + " files: not read";
    return std::nullopt;
  }
  if (!listing.ended_well) return std::nullopt;
  std::optional<std::vector<listed_member>> members =
      reader.kind == outside_reader::seven_zip ? parse_7z_listing(listing.bytes)
      : reader.kind == outside_reader::arc     ? parse_arc_listing(listing.bytes)
                                               : parse_lsar_listing(listing.bytes);
  if (!members) return std::nullopt;
  return reader_listing{std::move(*members)};
}

namespace {

// The indexes of `members` that lsar, testing them all in one run, finds
// whole.
std::set<std::int64_t> tested_whole(const outside_reader& reader, const std::string& archive,
                                    const std::vector<const listed_member*>& members, run_deadline deadline) {
  std::set<std::int64_t> whole;
  const archive_alias& alias = empty_folder(reader, archive);
  std::vector<std::string> args = {"-nr", "-t", "-j", "-i", alias.path()};
  for (const listed_member* m : members)
    if (m->size > 0 && !m->crc32) args.push_back(std::to_string(m->index));
  if (args.size() == 5) return whole;
  // Its exit status says only whether all were whole; each member's own
  // result is in the listing.
  reader_output test = run_reader(reader.lister, args, alias, listing_limit, deadline);
  std::optional<std::vector<listed_member>> tested = test.over_bound ? std::nullopt : parse_lsar_listing(test.bytes);
  if (tested)
    for (const listed_member& t : *tested)
      if (t.tested_whole) whole.insert(t.index);
  return whole;
}

}  // namespace

std::vector<std::optional<std::string>> extract_members(const outside_reader& reader, const std::string& archive,
                                                        const std::vector<const listed_member*>& members,
                                                        const reader_bounds& bounds) {
  // One run for each member: a reader's standard output shows no
  // boundary between members (arc's form feed could be a member's own
  // byte), nor which of them failed.
  std::vector<std::optional<std::string>> taken(members.size());
  // unar checks no checksum of what it writes on its standard output:
  // a member whose CRC-32 the listing gives is checked here; lsar tests
  // the others first, and only those it finds whole are asked for.
  std::set<std::int64_t> whole;
  if (reader.kind == outside_reader::unarchiver) whole = tested_whole(reader, archive, members, bounds.deadline);
  std::size_t used = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const listed_member& m = *members[i];
    std::size_t room = std::min(bounds.member_bytes, bounds.total_bytes - used);
    if (notalis::pending_stop_signal() != 0 || std::chrono::steady_clock::now() >= bounds.deadline) break;
    if (m.size < 0 || static_cast<std::size_t>(m.size) > room) continue;
    // An empty member has no bytes to be wrong.
    if (m.size == 0) {
      taken[i].emplace();
      continue;
    }
    if (reader.kind == outside_reader::unarchiver && !m.crc32 && !whole.contains(m.index)) continue;
    if (reader.kind == outside_reader::arc && !m.named_alone) continue;
    const archive_alias& alias = empty_folder(reader, archive);
    // By index where the reader can; 7-Zip by its whole stored name,
    // taken literally; arc by its name, which names it alone. arc ends
    // each member it prints with a form feed, and says on the same output
    // (and by its status) that the member fails its CRC.
    std::vector<std::string> args = {"-q", "-nr", "-o", "-", "-i", alias.path(), std::to_string(m.index)};
    std::size_t trailer = 0;
    if (reader.kind == outside_reader::seven_zip)
      args = {"e", "-so", "-bd", "-spd", "-sccUTF-8", "--", alias.path(), m.name};
    if (reader.kind == outside_reader::arc) {
      args = {"p", alias.path(), m.name};
      trailer = 1;
    }
    std::size_t expected = static_cast<std::size_t>(m.size) + trailer;
    reader_output got = run_reader(reader.extractor, args, alias, expected, bounds.deadline);
    if (!got.ended_well || got.bytes.size() != expected) continue;
    if (trailer != 0) {
      if (got.bytes.back() != '\f') continue;
      got.bytes.pop_back();
    }
    if (reader.kind == outside_reader::unarchiver && m.crc32 &&
        crc32_update(0, got.bytes.data(), got.bytes.size()) != *m.crc32)
      continue;
    used += got.bytes.size();
    taken[i] = std::move(got.bytes);
  }
  return taken;
}

const char* outside_reader::name() const {
  switch (kind) {
    case seven_zip:
      return "7-Zip";
    case arc:
      return "arc";
    case unarchiver:
      break;
  }
  return "unar";
}

}  // namespace pkunzip
