// Archives libarchive cannot read (ARJ, ARC, RAR 1.5 to 4 with solid
// ones, and LZH it fails on), taken from The Unarchiver's lsar and unar
// (Debian package unar), 7-Zip, or for ARC the arc program (Debian
// package arc), when they are on PATH. A reader lists the archive first;
// pkunzip chooses the members itself from that listing, by its own name
// rules, and then each chosen member comes from a run of the reader of
// its own as bytes on a pipe (unar -o -, 7z e -so, arc p, unzip -p),
// counted as they arrive. No reader writes a member anywhere: pkunzip
// alone creates the files.
//
// A reader is a stranger's program as much as the archive is a stranger's
// file: it runs in pkunzip's own process group and ends with pkunzip
// however pkunzip ends, within a time limit that the whole pkunzip run
// shares, a bound on its processor time and pkunzip's memory bound, in a
// private folder of its own whose files are counted (reader_file_limit,
// reader_folder_bytes), confined by the system where it can to write
// nowhere else.
#ifndef PKUNZIP_EXTERNAL_H
#define PKUNZIP_EXTERNAL_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkunzip/output.h"
#include "platform/files.h"

namespace pkunzip {

// A private folder for one run of an outside reader, and beside it a
// symbolic link (on Windows a second name) to the archive: "archive" and
// the archive's own extension, so that no outside program reads the
// archive's name as a pattern or an option, and one that tells a format
// by its extension still can. The reader's folder is empty; it is the
// reader's working directory, where it may write, and goes with all of
// it when the alias goes. (The folder around both is held open by this
// process, in a way that lets no other process open it as its working
// directory on Windows.)
class archive_alias {
 public:
  explicit archive_alias(const std::string& archive);
  const std::string& path() const { return path_; }  // empty when it could not be made
  const std::string& folder() const { return folder_; }
  const std::string& archive() const { return archive_; }

 private:
  std::optional<notalis::scratch_folder> around_;
  std::string folder_;
  std::string path_;
  std::string archive_;
};

// The alias's name for `archive`: "archive", and the archive's extension
// when it is one of letters and digits (at most 8), in lower case.
std::string alias_name(std::string_view archive);

// What a reader's folder may hold at any moment, folders and files
// together; and the most a listing may be.
constexpr int reader_file_limit = 64;
constexpr std::size_t reader_folder_bytes = std::size_t(8) << 20;
constexpr std::size_t listing_limit = std::size_t(8) << 20;

// A member as an outside reader lists it.
struct listed_member {
  std::string name;  // the whole stored name
  std::int64_t index = -1;
  std::int64_t size = -1;
  bool plain_file = true;  // not a folder, link, device, FIFO, resource fork, or encrypted
  // lsar's test of its bytes, when asked (lsar -t): true only when they
  // are whole, as far as the format can tell.
  bool tested_whole = false;
  // The CRC-32 of all of its bytes, as the listing gives it where the
  // format keeps one of the whole member (RAR 1.5 to 4, a member not
  // split over volumes): its bytes can be checked without lsar's test.
  std::optional<std::uint32_t> crc32;
  // Its name, asked of a reader that takes members by name as a pattern
  // (arc), names this member alone: no wildcard in it, and no other
  // member listed under a name the reader takes as the same.
  bool named_alone = true;
};

// The members of a plain ARC archive as pkunzip reads them from its
// headers (see arc_headers.h), as arc's listing would give them; nothing
// for an archive of any other form, which arc is then asked to list.
std::optional<std::vector<listed_member>> arc_members(const std::string& archive);

// lsar's listing in JSON, parsed; nothing when it is no such listing.
std::optional<std::vector<listed_member>> parse_lsar_listing(std::string_view json);

// 7-Zip's technical listing (7z l -slt), parsed; nothing when it is no
// such listing. Members are numbered in the order listed.
std::optional<std::vector<listed_member>> parse_7z_listing(std::string_view text);

// arc's listing (arc l), parsed; nothing when it is not one whole such
// listing, line for line. Members are numbered in the order listed.
std::optional<std::vector<listed_member>> parse_arc_listing(std::string_view text);

// An outside reader on PATH: The Unarchiver's lsar and unar, 7-Zip (7z,
// or 7zz as Debian names it), which reads ARJ, old RAR (but in Debian's
// build) and the old PKZIP methods, or arc, which reads ARC alone.
struct outside_reader {
  enum kind_t { unarchiver, seven_zip, arc } kind = unarchiver;
  std::string lister, extractor;
  const char* name() const;
  // The private folder that its runs over one archive share, one after
  // the other: made at the first, and made anew for a run that would find
  // anything left in it. It goes with the reader.
  mutable std::unique_ptr<archive_alias> folder;
};

// The readers on PATH, in the order they are tried: the fastest that
// reads the archive whose first bytes are `head` first, 7-Zip for an ARJ
// archive (a run of it takes a tenth of one of unar's), arc for an ARC
// archive (a twentieth), unar for the rest (Debian's 7-Zip reads no RAR,
// and no build of it ARC), then the other. arc is a reader of ARC
// archives only.
std::vector<outside_reader> find_outside_readers(std::string_view head);

// When the whole pkunzip run must be over: every outside program it
// starts gets what is left of it, never more than its own limit.
using run_deadline = std::chrono::steady_clock::time_point;

// The whole seconds an outside program may have: what is left of the
// run, at most `at_most`; 0 when nothing is left.
int seconds_left(run_deadline deadline, int at_most);

// What an outside reader's runs over one archive may give: each member
// at most `member_bytes`, all of them together at most `total_bytes`.
struct reader_bounds {
  std::size_t member_bytes = 0;
  std::size_t total_bytes = 0;
  run_deadline deadline;
};

// What one run of a reader gave on its standard output.
struct reader_output {
  std::string bytes;
  bool ended_well = false;  // exit status 0, within every bound
  bool over_bound = false;  // more than it may give, or more files than its folder may hold: ended there
};

// Runs `program` with `args` in the private folder of `alias`, confined
// to it, within the run's deadline and a time limit of its own; what it
// writes on its standard output is taken as it arrives, at most `most`
// bytes, and the folder is looked at as it runs. The program is ended at
// the first byte past `most` and when the folder passes its bounds.
reader_output run_reader(const std::string& program, const std::vector<std::string>& args, const archive_alias& alias,
                         std::size_t most, run_deadline deadline);

// A reader's listing of an archive.
struct reader_listing {
  std::vector<listed_member> members;
};

// The members of the archive, or nothing when the reader cannot list it;
// `refused` then says why when a bound refused the listing.
std::optional<reader_listing> list_members(const outside_reader& reader, const std::string& archive,
                                           const reader_bounds& bounds, std::string& refused);

// The bytes of each of `members`, in the order given, each from a run of
// the reader of its own: its bytes when exactly its listed size arrived
// and the reader ended well, else nothing. A member past what the bounds
// leave, or after the deadline, gets nothing.
std::vector<std::optional<std::string>> extract_members(const outside_reader& reader, const std::string& archive,
                                                        const std::vector<const listed_member*>& members,
                                                        const reader_bounds& bounds);

}  // namespace pkunzip

#endif
