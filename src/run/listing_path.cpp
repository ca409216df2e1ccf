/*
 * Cuts a listing's file name at its first dot after any leading ones.
 */
#include "run/listing_path.h"

namespace notalis {

std::string listing_base(const std::string& listing) {
  std::size_t name = listing.find_last_of("/\\");
  name = name == std::string::npos ? 0 : name + 1;
  std::size_t text = listing.find_first_not_of('.', name);
  // A name made only of dots stays whole.
  if (text == std::string::npos) return listing;
  std::size_t dot = listing.find('.', text);
  return dot == std::string::npos ? listing : listing.substr(0, dot);
}

}  // namespace notalis
