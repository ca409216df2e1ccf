#include "pkunzip/external.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "format/ascii.h"
#include "pkunzip/json.h"
#include "pkunzip/names.h"
#include "platform/files.h"
#include "platform/folder_index.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace pkunzip {

namespace {

// How long one run of a reader may take, at most.
constexpr int tool_time_limit_seconds = 30;

// The most a reader's listing of one archive may hold.
constexpr std::size_t listing_limit = std::size_t(64) << 20;

bool flag(const json& item, std::string_view key) {
  const json* value = item.at(key);
  return value != nullptr && ((value->kind == json::boolean && value->truth) ||
                              (value->kind == json::number && value->value != 0));
}

// Bytes of the regular files below `folder`, never through a link.
std::int64_t bytes_below(const std::string& folder) {
  std::int64_t bytes = 0;
  for (const std::string& name : notalis::folder_names(folder)) {
    std::string path = notalis::join_path(folder, name);
    std::optional<notalis::file_info> info = notalis::lstat_path(path);
    if (!info || info->symlink) continue;
    if (info->directory) bytes += bytes_below(path);
    if (info->regular) bytes += info->identity.size;
  }
  return bytes;
}

// One outside program to run: its arguments, where its standard output
// goes, and the bound on each file it writes.
struct tool_run {
  std::string program;
  std::vector<std::string> args;
  std::string output;
  std::int64_t file_bytes = 0;
};

// Runs the programs at once in `folder`, within the run's deadline, what
// `watched` holds bounded by `watched_bytes` (looked at every `watch_ms`);
// for each, true when it ended well.
std::vector<bool> run_tools(const std::vector<tool_run>& runs, const std::string& folder, const std::string& watched,
                            std::int64_t watched_bytes, run_deadline deadline, int watch_ms) {
  std::vector<bool> ended_well(runs.size(), false);
  int limit = seconds_left(deadline, tool_time_limit_seconds);
  if (limit <= 0) return ended_well;
  notalis::file_handle quiet = notalis::open_discarding_output();
  // An early return leaves the programs to their owners, which end them.
  std::vector<std::unique_ptr<notalis::child_process>> children;
  for (const tool_run& run : runs)
    children.push_back(std::make_unique<notalis::child_process>(run.program, run.args, folder, run.output, quiet, limit,
                                                                notalis::child_bounds{run.file_bytes, limit, true}));
  for (;;) {
    std::vector<notalis::child_process*> running;
    for (auto& child : children)
      if (!child->done()) running.push_back(child.get());
    if (running.empty()) break;
    notalis::child_process::wait_for_any(running, watch_ms);
    // Where no bound holds a file's size, this one holds the folder's.
    if (notalis::pending_stop_signal() != 0 || bytes_below(watched) > watched_bytes) return ended_well;
  }
  for (std::size_t i = 0; i < runs.size(); ++i)
    ended_well[i] = children[i]->outcome().status == 0 && !children[i]->outcome().timed_out;
  return ended_well;
}

// DOS patterns as unar's wildcards: each letter in either case, and its
// own wildcard characters taken literally.
std::string unar_pattern(std::string_view dos) {
  std::string pattern;
  for (char c : dos) {
    char lower = notalis::ascii_lower(c);
    char upper = notalis::ascii_upper(c);
    if (lower != upper) {
      pattern += std::string("[") + lower + upper + "]";
    } else if (c == '[' || c == ']' || c == '\\') {
      pattern += std::string("[") + c + "]";
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The regular files below `folder` by their paths below it ("/" between
// folders), never through a symbolic link.
void regular_files(const std::string& folder, const std::string& below, std::map<std::string, std::string>& found) {
  notalis::folder_index index = notalis::folder_index::read(folder);
  for (const std::string& name : index.names()) {
    std::string path = notalis::join_path(folder, name);
    std::string relative = below.empty() ? name : below + "/" + name;
    std::optional<notalis::file_info> info = notalis::lstat_path(path);
    if (!info || info->symlink) continue;
    if (info->directory) regular_files(path, relative, found);
    if (info->regular) found[relative] = path;
  }
}

// The file a member came out as: the only file of a run for one member;
// else at its stored path, or with its folders joined by "_" (as unar
// writes a DOS archive's "/"); else the one file whose last name is the
// member's (case aside).
std::optional<std::string> file_of(const listed_member& member, const std::map<std::string, std::string>& files,
                                   bool only_member) {
  if (only_member) {
    if (files.size() == 1) return files.begin()->second;
    return std::nullopt;
  }
  std::string stored = member.name;
  std::replace(stored.begin(), stored.end(), '\\', '/');
  while (stored.starts_with('/')) stored.erase(0, 1);
  if (auto it = files.find(stored); it != files.end()) return it->second;
  std::string joined = stored;
  std::replace(joined.begin(), joined.end(), '/', '_');
  if (auto it = files.find(joined); it != files.end()) return it->second;
  std::string wanted = fold(last_component(member.name));
  std::optional<std::string> found;
  for (const auto& [relative, path] : files) {
    if (fold(last_component(relative)) != wanted) continue;
    if (found) return std::nullopt;
    found = path;
  }
  return found;
}

// A listing's type fields: a member is written only as the plain file
// they say it is.
constexpr unsigned posix_type_bits = 0170000;
constexpr unsigned posix_regular = 0100000;

}  // namespace

int seconds_left(run_deadline deadline, int at_most) {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, at_most));
}

archive_alias::archive_alias(const std::string& archive) : folder_(notalis::scratch_folder::make_in(".", ".pkunzip-")) {
  if (!folder_) return;
  std::string link = notalis::join_path(folder_->path(), "archive");
  if (notalis::make_alias(archive, link)) path_ = link;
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
    if (name == nullptr || name->kind != json::string || index == nullptr || index->kind != json::number) continue;
    listed_member m;
    m.name = name->text;
    m.index = static_cast<std::int64_t>(index->value);
    const json* size = item.at("XADFileSize");
    if (size != nullptr && size->kind == json::number) m.size = static_cast<std::int64_t>(size->value);
    bool special = false;
    for (const char* key : {"XADIsDirectory", "XADIsLink", "XADIsHardLink", "XADIsResourceFork", "XADIsEncrypted",
                            "XADIsCharacterDevice", "XADIsBlockDevice", "XADIsFIFO", "XADIsCorrupted"})
      special = special || flag(item, key);
    // A Unix mode, where the format keeps one, names the type too.
    const json* mode = item.at("XADPosixPermissions");
    if (mode != nullptr && mode->kind == json::number) {
      unsigned type = static_cast<unsigned>(mode->value) & posix_type_bits;
      special = special || (type != 0 && type != posix_regular);
    }
    m.plain_file = !special && m.size >= 0;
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
      // "D" first for a folder; a Unix mode after it, its first letter
      // the type ("-" a plain file, "l" a link, "p" a FIFO, ...).
      folder = folder || value.starts_with('D');
      std::size_t blank = value.find(' ');
      if (blank != std::string_view::npos && blank + 1 < value.size()) link = link || value[blank + 1] != '-';
    } else if (key == "Encrypted") {
      encrypted = value == "+";
    } else if (key == "Symbolic Link" || key == "Hard Link" || key == "Link") {
      link = link || !value.empty();
    }
  }
  close();
  return members;
}

std::vector<outside_reader> find_outside_readers() {
  std::vector<outside_reader> readers;
  std::optional<std::string> lsar = notalis::find_program("lsar");
  std::optional<std::string> unar = notalis::find_program("unar");
  if (lsar && unar) readers.push_back({outside_reader::unarchiver, *lsar, *unar});
  for (const char* name : {"7z", "7zz"})
    if (std::optional<std::string> seven = notalis::find_program(name)) {
      readers.push_back({outside_reader::seven_zip, *seven, *seven});
      break;
    }
  return readers;
}

std::optional<reader_listing> list_members(const outside_reader& reader, const std::string& archive,
                                           const std::vector<std::string>& patterns, const reader_bounds& bounds) {
  reader_listing listed{{}, archive_alias(archive), {}};
  const archive_alias& alias = listed.folder;
  if (alias.path().empty()) return std::nullopt;
  std::string listing = notalis::join_path(alias.folder(), "listing");
  std::vector<tool_run> runs = {{reader.lister, {"-j", alias.path()}, listing, listing_limit + 1}};
  if (reader.kind == outside_reader::seven_zip) runs[0].args = {"l", "-slt", "-sccUTF-8", "--", alias.path()};
  // unar writes what matches the patterns while lsar lists: each costs a
  // start of the reader's runtime, which is most of what a small archive
  // costs. What it wrote is taken only as the listing describes it.
  std::string into = notalis::join_path(alias.folder(), "out");
  bool beside = reader.kind == outside_reader::unarchiver && notalis::make_folder(into);
  if (beside) {
    tool_run matching{reader.extractor, {"-q", "-f", "-D", "-nr", "-o", into, alias.path()}, notalis::null_device(),
                      static_cast<std::int64_t>(bounds.member_bytes) + 1};
    for (const std::string& pattern : patterns) matching.args.push_back(unar_pattern(pattern));
    runs.push_back(std::move(matching));
  }
  // The listing is held by its file-size bound; what unar writes beside
  // it, in as many files as match, by a close watch on its folder.
  std::vector<bool> ended_well =
      beside ? run_tools(runs, alias.folder(), into, static_cast<std::int64_t>(bounds.total_bytes), bounds.deadline, 10)
             : run_tools(runs, alias.folder(), alias.folder(), listing_limit, bounds.deadline, 100);
  std::string text;
  if (!ended_well[0] || !notalis::read_file(listing, text, listing_limit)) return std::nullopt;
  std::optional<std::vector<listed_member>> members =
      reader.kind == outside_reader::seven_zip ? parse_7z_listing(text) : parse_lsar_listing(text);
  if (!members) return std::nullopt;
  listed.members = std::move(*members);
  // A run that failed may have written bytes it never checked: they go
  // at once, before any other run writes.
  if (beside && ended_well[1]) regular_files(into, "", listed.written);
  if (beside && !ended_well[1]) notalis::empty_folder(into);
  return listed;
}

namespace {

// The bytes of the file a member came out as, when it is a regular file
// of exactly its listed size within the bound.
std::optional<std::string> bytes_of(const listed_member& m, const std::map<std::string, std::string>& files,
                                    bool only_member, const reader_bounds& bounds) {
  std::optional<std::string> path = file_of(m, files, only_member);
  std::string bytes;
  if (!path || m.size < 0 || static_cast<std::size_t>(m.size) > bounds.member_bytes ||
      !notalis::read_file(*path, bytes, bounds.member_bytes + 1) || bytes.size() != static_cast<std::size_t>(m.size))
    return std::nullopt;
  return bytes;
}

// One run of the reader over `members`; their bytes, or nothing for all
// when the run did not end well: a reader that failed on one member may
// have written another with bytes it never checked.
std::vector<std::optional<std::string>> extract_in_one_run(const outside_reader& reader, const std::string& archive,
                                                           const std::vector<const listed_member*>& members,
                                                           const reader_bounds& bounds) {
  std::vector<std::optional<std::string>> taken(members.size());
  archive_alias alias(archive);
  std::string into = notalis::join_path(alias.folder(), "out");
  if (members.empty() || alias.path().empty() || !notalis::make_folder(into)) return taken;
  // By index where the reader can; 7-Zip by name, taken literally.
  tool_run run{reader.extractor, {"-q", "-f", "-D", "-nr", "-o", into, "-i", alias.path()}, notalis::null_device(),
               static_cast<std::int64_t>(bounds.member_bytes) + 1};
  if (reader.kind == outside_reader::seven_zip)
    run.args = {"x", "-y", "-bd", "-spd", "-sccUTF-8", "-o" + into, "--", alias.path()};
  for (const listed_member* m : members)
    run.args.push_back(reader.kind == outside_reader::seven_zip ? m->name : std::to_string(m->index));
  if (!run_tools({run}, alias.folder(), into, static_cast<std::int64_t>(bounds.total_bytes), bounds.deadline, 100)[0])
    return taken;
  std::map<std::string, std::string> files;
  regular_files(into, "", files);
  for (std::size_t i = 0; i < members.size(); ++i) taken[i] = bytes_of(*members[i], files, members.size() == 1, bounds);
  return taken;
}

}  // namespace

std::vector<std::optional<std::string>> extract_members(const outside_reader& reader, const std::string& archive,
                                                        const std::vector<const listed_member*>& members,
                                                        const reader_listing& listed, const reader_bounds& bounds) {
  // First what the run beside the listing wrote; the rest by a run of
  // their own.
  std::vector<std::optional<std::string>> taken(members.size());
  std::vector<const listed_member*> rest;
  std::vector<std::size_t> rest_at;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!listed.written.empty()) taken[i] = bytes_of(*members[i], listed.written, false, bounds);
    if (!taken[i]) {
      rest.push_back(members[i]);
      rest_at.push_back(i);
    }
  }
  if (rest.empty()) return taken;
  std::vector<std::optional<std::string>> more = extract_in_one_run(reader, archive, rest, bounds);
  bool none = std::none_of(more.begin(), more.end(), [](const auto& t) { return t.has_value(); });
  // A run that failed over several members: each alone, so that one
  // damaged member does not cost the others.
  if (none && rest.size() > 1)
    for (std::size_t i = 0; i < rest.size() && notalis::pending_stop_signal() == 0; ++i)
      more[i] = std::move(extract_in_one_run(reader, archive, {rest[i]}, bounds).front());
  for (std::size_t i = 0; i < rest.size(); ++i) taken[rest_at[i]] = std::move(more[i]);
  return taken;
}

const char* outside_reader::name() const { return kind == seven_zip ? "7-Zip" : "unar"; }

}  // namespace pkunzip
