#include "format/paths.h"

namespace notalis {

std::string listing_base(const std::string& listing) {
  std::size_t name = listing.find_last_of("/\\");
  name = name == std::string::npos ? 0 : name + 1;
  std::size_t text = listing.find_first_not_of('.', name);
  if (text == std::string::npos) return listing;
  std::size_t dot = listing.find('.', text);
  return dot == std::string::npos ? listing : listing.substr(0, dot);
}

drive_path split_drive(const std::string& path) {
  drive_path split{0, path};
  if (path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z') split = {letter, path.substr(2)};
  }
  return split;
}

}  // namespace notalis
