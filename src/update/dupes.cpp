/*
 * Collects the names and uploads of each area, finds uploads with equal bytes and puts the
 * duplicates in words. add_area() has to run for every area first, then finish() once, which fills
 * in the CRCs; before that no two uploads match. Uploads refer to their area by its index in
 * areas_, and a folder or listing met before is known by its identity, not its path.
 */
#include "update/dupes.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "format/entry.h"
#include "format/report.h"
#include "platform/folder_index.h"
#include "text/ascii.h"

namespace notalis {

namespace {

// A listing read whole for its names is bounded: no real one comes near.
constexpr std::size_t listing_limit = std::size_t(1) << 30;

// The key under which names that differ only in ASCII case meet: a.zip and A.ZIP both give A.ZIP.
std::string folded(std::string_view name) {
  std::string f(name);
  for (char& c : f) c = ascii_upper(c);
  return f;
}

// Made on the first call and kept. Each entry is what eight shifts make of one byte: for 128,
// seven shifts leave 1, and the eighth drops that bit and gives 0xedb88320.
const std::array<std::uint32_t, 256>& crc_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// The CRC-32 of the whole file, read through a handle that is checked to
// be the file looked at before; nothing when it cannot be read or changed.
std::optional<std::uint32_t> file_crc(const std::string& path, const file_identity& seen) {
  file_handle file = open_regular_file(path, false);
  if (!file) return std::nullopt;
  std::optional<file_info> info = file.info();
  // Since add_area() looked, the path may have come to name another file, or one of another size,
  // whose CRC would then stand beside the wrong size.
  if (!info || !info->identity.same_file(seen) || info->identity.size != seen.size) return std::nullopt;
  std::string block(1 << 16, '\0');
  std::uint32_t crc = 0;
  for (;;) {
    long long got = read_some(file, block.data(), block.size());
    if (got < 0) return std::nullopt;
    if (got == 0) return crc;
    crc = crc32_of(std::string_view(block.data(), static_cast<std::size_t>(got)), crc);
  }
}

}  // namespace

// The complement at the end is undone by the one at the start of the next call, so a file can be
// fed in block by block; empty `bytes` give `crc` back unchanged.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  const std::array<std::uint32_t, 256>& table = crc_table();
  crc = ~crc;
  for (char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xff] ^ (crc >> 8);
  return ~crc;
}

void dupe_index::add_area(const settings& s, const std::string& label) {
  area a;
  a.label = label;
  a.folder = s.upload_folder;
  const std::size_t index = areas_.size();
  // The names its listing holds, once for a listing two areas share.
  std::optional<file_info> listing = stat_path(s.listing_path);
  const bool new_listing = listing && std::none_of(listings_.begin(), listings_.end(), [&](const file_identity& l) {
                             return l.same_file(listing->identity);
                           });
  std::string bytes;
  if (new_listing && read_file(s.listing_path, bytes, listing_limit)) {
    listings_.push_back(listing->identity);
    std::string_view rest(bytes);
    // Text from DOS's end-of-text mark on is not read for names; without a mark, find() gives npos
    // and the whole text stays.
    rest = rest.substr(0, rest.find('\x1a'));
    bool first = true;
    std::string name;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
      rest.remove_prefix(line.size());
      const bool header = first && is_header_line(line);
      first = false;
      if (header || !is_entry_line(line)) continue;
      std::optional<entry_name> found = entry_name_of(line);
      if (!found) continue;
      found->assign_to(name);
      // The first spelling is kept and the count starts at 0, so A.ZIP followed by a.zip leaves
      // A.ZIP with 2.
      auto [at, added] = a.listed.try_emplace(folded(name), name, 0);
      ++at->second.second;
    }
  }
  // Its uploads, once for a folder two areas share.
  std::optional<file_info> folder = stat_path(s.upload_folder);
  if (folder && std::none_of(folders_.begin(), folders_.end(),
                             [&](const file_identity& f) { return f.same_file(folder->identity); })) {
    folders_.push_back(folder->identity);
    std::vector<file_identity> not_uploads;
    for (const std::string& path : s.request.not_uploads)
      if (std::optional<file_info> info = stat_path(path)) not_uploads.push_back(info->identity);
    std::vector<std::string> names = folder_index::read(s.upload_folder).names();
    // This order shows later: lines() reports uploads as they are stored, and
    // listed_with_same_bytes() gives the first match.
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return compare_ignoring_case(x, y) < 0; });
    for (const std::string& name : names) {
      if (name.starts_with(".") || !can_stand_as_entry_name(name)) continue;
      std::string path = join_path(s.upload_folder, name);
      std::optional<file_info> info = stat_path(path);
      if (!info || !info->regular) continue;
      if (std::any_of(not_uploads.begin(), not_uploads.end(),
                      [&](const file_identity& other) { return other.same_file(info->identity); }))
        continue;
      upload u{index, name, path, info->identity};
      u.listed = a.listed.count(folded(name)) > 0;
      uploads_.push_back(std::move(u));
    }
  }
  areas_.push_back(std::move(a));
}

// Only a size that occurs twice or more costs a read: of uploads of 100, 100 and 250 bytes, the
// first two are read and the third gets no CRC.
void dupe_index::finish() {
  std::map<std::int64_t, std::vector<std::size_t>> by_size;
  for (std::size_t i = 0; i < uploads_.size(); ++i) by_size[uploads_[i].identity.size].push_back(i);
  for (const auto& [size, members] : by_size) {
    if (members.size() < 2) continue;
    for (std::size_t i : members) uploads_[i].crc = file_crc(uploads_[i].path, uploads_[i].identity);
  }
}

// An upload without a CRC matches nothing. Two names for one file on disk are no duplicate, as
// there is only one copy.
bool dupe_index::same_bytes(const upload& a, const upload& b) const {
  return &a != &b && a.crc && b.crc && *a.crc == *b.crc && a.identity.size == b.identity.size &&
         !a.identity.same_file(b.identity);
}

std::string dupe_index::called(const upload& u, const upload& other) const {
  return other.area == u.area ? other.name : other.name + " in " + areas_[other.area].label;
}

std::vector<std::string> dupe_index::lines() const {
  std::vector<std::string> out;
  const bool several = areas_.size() > 1;
  auto of = [&](std::size_t area) { return several ? " in " + areas_[area].label : std::string(); };
  // Each upload names its first match only: of three alike, A says B, B says A and C says A.
  for (const upload& u : uploads_) {
    for (const upload& other : uploads_) {
      if (!same_bytes(u, other)) continue;
      out.push_back(u.name + of(u.area) + ": same bytes as " + called(u, other) + "\n");
      break;
    }
  }
  std::map<std::string, std::vector<std::size_t>> areas_of;
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    for (const auto& [key, listed] : areas_[i].listed) {
      areas_of[key].push_back(i);
      if (listed.second > 1)
        out.push_back(listed.first + ": listed " +
                      (listed.second == 2 ? std::string("twice") : counted(listed.second, "time", "times")) + of(i) +
                      "\n");
    }
  }
  for (const auto& [key, in] : areas_of) {
    if (in.size() < 2) continue;
    std::string line = areas_[in.front()].listed.at(key).first + ": listed in " + areas_[in.front()].label;
    // The last label is joined with " and ", those before it with a comma: three areas read "X, Y
    // and Z".
    for (std::size_t k = 1; k < in.size(); ++k) line += (k + 1 == in.size() ? " and " : ", ") + areas_[in[k]].label;
    out.push_back(line + "\n");
  }
  return out;
}

std::optional<std::string> dupe_index::listed_with_same_bytes(const std::string& upload_folder,
                                                              const std::string& name) const {
  for (const upload& u : uploads_) {
    if (areas_[u.area].folder != upload_folder || u.name != name) continue;
    // A twin that is itself not listed is passed over, so two new uploads alike do not rule each
    // other out.
    for (const upload& other : uploads_)
      if (other.listed && same_bytes(u, other)) return called(u, other);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace notalis
