#include "run/config.h"

#include <vector>

#include "platform/dos_text.h"

namespace notalis {

namespace {

std::string without_line_end(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

config_paths parse_config(std::string_view bytes) {
  std::vector<std::string> lines = split_dos_lines(bytes, sub_rule::ends_text);
  config_paths paths;
  if (lines.size() >= 3) paths.upload_folder = without_line_end(lines[2]);
  if (lines.size() >= 4) paths.listing = without_line_end(lines[3]);
  if (paths.upload_folder.empty()) {
    paths.lacking_line = 3;
  } else if (paths.listing.empty()) {
    paths.lacking_line = 4;
  }
  return paths;
}

}  // namespace notalis
