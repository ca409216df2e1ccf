// Archives libarchive cannot read (ARJ, ARC, RAR 1.5 to 4 with solid
// ones, and LZH it fails on), taken from The Unarchiver's lsar and unar
// (Debian package unar), else 7-Zip, when they are on PATH. pkunzip
// chooses each member itself from the reader's listing and has the reader
// write only that one into a private folder; the member's bytes then reach
// the working directory through pkunzip's own temporary file.
#ifndef PKUNZIP_EXTERNAL_H
#define PKUNZIP_EXTERNAL_H

#include <cstdint>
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
  bool plain_file = true;  // not a folder, a link, a resource fork, or encrypted
};

// lsar's listing in JSON, parsed; nothing when it is no such listing.
std::optional<std::vector<listed_member>> parse_lsar_listing(std::string_view json);

// 7-Zip's technical listing (7z l -slt), parsed; nothing when it is no
// such listing. Members are numbered in the order listed.
std::optional<std::vector<listed_member>> parse_7z_listing(std::string_view text);

// The outside reader on PATH: The Unarchiver's lsar and unar, else 7-Zip
// (7z, or 7zz as Debian names it), which reads ARJ, old RAR (but in
// Debian's build) and the old PKZIP methods.
struct outside_reader {
  enum kind_t { none, unarchiver, seven_zip } kind = none;
  std::string lister, extractor;
  const char* name() const;
};
outside_reader find_outside_reader();

// The members of the archive, or nothing when the reader cannot list it.
std::optional<std::vector<listed_member>> list_members(const outside_reader& reader, const std::string& archive);

// Has the reader write the member into `out`, at most `limit` bytes;
// true when exactly its listed size arrived; `out` is then closed.
bool extract_member(const outside_reader& reader, const std::string& archive, const listed_member& member,
                    std::size_t limit, temp_output& out, std::size_t& delivered);

}  // namespace pkunzip

#endif
