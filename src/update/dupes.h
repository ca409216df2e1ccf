// --dupes: duplicates over all the areas of a run. An upload whose bytes
// (its size, then the CRC-32 of the whole file) are another upload's
// under another name or in another area; a name listed in more than one
// area; a name listed more than once in one listing. Looked at once,
// before the areas are updated; it only reports (and, for --add-new,
// declines), never removes or renames anything.
#ifndef NOTALIS_UPDATE_DUPES_H
#define NOTALIS_UPDATE_DUPES_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "update/settings.h"

namespace notalis {

// The CRC-32 of ZIP and its kin, carried on over `bytes` from `crc` (0 to
// start with).
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

class dupe_index {
 public:
  // Reads an area: the names its listing's entries hold, and its upload
  // folder's uploads (neither `not_uploads`, the run's own files, nor
  // hidden files or names no entry can hold). An area whose listing or
  // upload folder another area has already brought adds only what is
  // new. `label` names the area in the report.
  void add_area(const settings& s, const std::string& label);
  // Once every area is added: compares the uploads of equal size.
  void finish();

  // The report, one line each, in area and name order.
  std::vector<std::string> lines() const;

  // For --add-new: the listed upload (and its area, when another) whose
  // bytes the upload `name` of `upload_folder` has; nothing when none.
  std::optional<std::string> listed_with_same_bytes(const std::string& upload_folder, const std::string& name) const;

 private:
  struct upload {
    std::size_t area;
    std::string name;
    std::string path;
    file_identity identity;
    bool listed = false;
    std::optional<std::uint32_t> crc;  // only where another has its size
  };
  struct area {
    std::string label;
    std::string folder;
    std::map<std::string, std::pair<std::string, int>> listed;  // folded name: as spelled, times listed
  };
  std::string called(const upload& u, const upload& other) const;
  bool same_bytes(const upload& a, const upload& b) const;

  std::vector<area> areas_;
  std::vector<upload> uploads_;
  std::vector<file_identity> folders_, listings_;
};

}  // namespace notalis

#endif
