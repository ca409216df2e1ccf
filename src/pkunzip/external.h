// Archives libarchive cannot read (ARJ, ARC, RAR 1.5 to 4 with solid
// ones, and LZH it fails on), taken from The Unarchiver's lsar and unar
// (Debian package unar), else 7-Zip, when they are on PATH. pkunzip
// chooses the members itself from the reader's listing; unar writes what
// matches the patterns while lsar lists (7-Zip, and unar where that run
// fails, writes the chosen members in one more run), into a private
// folder; only what the listing calls a plain file of the size it gives
// reaches the working directory, through pkunzip's own temporary files.
//
// A reader is a stranger's program as much as the archive is a stranger's
// file: it runs in pkunzip's own process group and ends with pkunzip
// however pkunzip ends, within a time limit that the whole pkunzip run
// shares, a bound on its processor time, pkunzip's memory bound, and a
// bound on every file it writes and on what its folder holds.
#ifndef PKUNZIP_EXTERNAL_H
#define PKUNZIP_EXTERNAL_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkunzip/output.h"
#include "platform/files.h"

namespace pkunzip {

// A symbolic link to the archive under a plain name of pkunzip's own, in
// a private folder, so that no outside program reads the archive's name
// as a pattern or an option. The folder also takes what the program
// writes, and goes with all of it when the alias goes.
class archive_alias {
 public:
  explicit archive_alias(const std::string& archive);
  const std::string& path() const { return path_; }  // empty when it could not be made
  const std::string& folder() const { return folder_->path(); }

 private:
  std::optional<notalis::scratch_folder> folder_;
  std::string path_;
};

// A member as an outside reader lists it.
struct listed_member {
  std::string name;  // the whole stored name
  std::int64_t index = -1;
  std::int64_t size = -1;
  bool plain_file = true;  // not a folder, link, device, FIFO, resource fork, or encrypted
};

// lsar's listing in JSON, parsed; nothing when it is no such listing.
std::optional<std::vector<listed_member>> parse_lsar_listing(std::string_view json);

// 7-Zip's technical listing (7z l -slt), parsed; nothing when it is no
// such listing. Members are numbered in the order listed.
std::optional<std::vector<listed_member>> parse_7z_listing(std::string_view text);

// An outside reader on PATH: The Unarchiver's lsar and unar, or 7-Zip
// (7z, or 7zz as Debian names it), which reads ARJ, old RAR (but in
// Debian's build) and the old PKZIP methods.
struct outside_reader {
  enum kind_t { unarchiver, seven_zip } kind = unarchiver;
  std::string lister, extractor;
  const char* name() const;
};

// The readers on PATH, in the order they are tried: unar, then 7-Zip.
std::vector<outside_reader> find_outside_readers();

// When the whole pkunzip run must be over: every outside program it
// starts gets what is left of it, never more than its own limit.
using run_deadline = std::chrono::steady_clock::time_point;

// The whole seconds an outside program may have: what is left of the
// run, at most `at_most`; 0 when nothing is left.
int seconds_left(run_deadline deadline, int at_most);

// What an outside reader's runs over one archive may write: each member
// at most `member_bytes`, all of them together at most `total_bytes`.
struct reader_bounds {
  std::size_t member_bytes = 0;
  std::size_t total_bytes = 0;
  run_deadline deadline;
};

// A reader's listing of an archive and, for unar, the files a run beside
// the listing's wrote of the members matching the patterns (none when
// that run did not end well), kept in the listing's private folder.
struct reader_listing {
  std::vector<listed_member> members;
  archive_alias folder;
  std::map<std::string, std::string> written;  // by path below the folder the run wrote into
};

// The members of the archive, or nothing when the reader cannot list it.
std::optional<reader_listing> list_members(const outside_reader& reader, const std::string& archive,
                                           const std::vector<std::string>& patterns, const reader_bounds& bounds);

// The bytes of each of `members`, from `listed`, else from one more run
// of the reader for all of them (and one each when that run fails): for
// each, its bytes when a regular file of exactly its listed size came
// out, else nothing. Nothing a reader writes is taken but those files.
std::vector<std::optional<std::string>> extract_members(const outside_reader& reader, const std::string& archive,
                                                        const std::vector<const listed_member*>& members,
                                                        const reader_listing& listed, const reader_bounds& bounds);

}  // namespace pkunzip

#endif
