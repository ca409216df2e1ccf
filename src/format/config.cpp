#include "format/config.h"

#include <vector>

#include "format/dos_text.h"

namespace notalis {

namespace {

// No DOS name ends in a blank: trailing blanks and tabs are a slip of
// the editor, not part of the path.
std::string path_of(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace

config_paths parse_config(std::string_view bytes) {
  std::vector<std::string> lines = split_dos_lines(bytes, text_rule::dos);
  config_paths paths;
  paths.lines = static_cast<int>(lines.size());
  if (lines.size() >= 3) paths.upload_folder = path_of(lines[2]);
  if (lines.size() >= 4) paths.listing = path_of(lines[3]);
  if (paths.upload_folder.empty()) {
    paths.lacking_line = 3;
  } else if (paths.listing.empty()) {
    paths.lacking_line = 4;
  }
  return paths;
}

}  // namespace notalis
