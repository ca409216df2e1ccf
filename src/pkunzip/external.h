// Archives libarchive cannot read (ARJ, ARC, RAR 1.5 to 4 with solid
// ones, and LZH it fails on), taken from The Unarchiver's lsar and unar
// (Debian package unar) when they are on PATH. pkunzip chooses each member
// itself from lsar's listing and has unar write only that one, by index,
// into a private folder; the member's bytes then reach the working
// directory through pkunzip's own temporary file.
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

// A member as lsar lists it.
struct listed_member {
  std::string name;  // the whole stored name
  std::int64_t index = -1;
  std::int64_t size = -1;
  bool plain_file = true;  // not a folder, a link, a resource fork, or encrypted
};

// lsar's listing in JSON, parsed; nothing when it is no such listing.
std::optional<std::vector<listed_member>> parse_lsar_listing(std::string_view json);

// True when lsar and unar are both on PATH.
bool external_reader_available();

// The members of the archive, or nothing when lsar cannot list it.
std::optional<std::vector<listed_member>> list_members(const std::string& archive);

// Has unar write the member into `out`, at most `limit` bytes; true when
// exactly its listed size arrived; `out` is then closed.
bool extract_member(const std::string& archive, const listed_member& member, std::size_t limit, temp_output& out,
                    std::size_t& delivered);

}  // namespace pkunzip

#endif
