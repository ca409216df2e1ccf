/*
 * Splits paths purely as text, without touching the disk, so DOS and Unix forms work alike on any
 * platform.
 */
#include "format/paths.h"

#include "text/ascii.h"

namespace notalis {

std::string listing_base(const std::string& listing) {
  std::size_t name = listing.find_last_of("/\\");
  name = name == std::string::npos ? 0 : name + 1;
  // The search starts at the file name, so dots in folders never cut. For ".files.bbs" it skips
  // the leading dot and cuts at the second, leaving ".files".
  std::size_t text = listing.find_first_not_of('.', name);
  if (text == std::string::npos) return listing;
  std::size_t dot = listing.find('.', text);
  return dot == std::string::npos ? listing : listing.substr(0, dot);
}

drive_path split_drive(const std::string& path) {
  drive_path split{0, path};
  if (path.size() >= 2 && path[1] == ':') {
    char letter = ascii_upper(path[0]);
    if (letter >= 'A' && letter <= 'Z') split = {letter, path.substr(2)};
  }
  return split;
}

folder_and_name split_folder(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {"", path};
  // A slash at index 0 is kept, since an empty folder already means that the path has none.
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

}  // namespace notalis
