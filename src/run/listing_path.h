// Names derived from the listing's path. The base is the path with its
// folder part whole and its file name cut at the first "." that is not at
// the start of the name; the backup is base.BAK, the new listing base.tmp,
// both beside the listing. "/" and "\" both separate folders.
#ifndef NOTALIS_RUN_LISTING_PATH_H
#define NOTALIS_RUN_LISTING_PATH_H

#include <string>

namespace notalis {

std::string listing_base(const std::string& listing);

}  // namespace notalis

#endif
