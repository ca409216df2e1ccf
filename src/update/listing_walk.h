// The walk to the listing through its folders, each folder held as it is
// opened, and the link rule kept on every link on the way: in a run that
// may replace the listing, only links this user or root owns, or whose
// target's owner owns them, are followed, unless the operator says so
// (--follow-any-link).
#ifndef NOTALIS_UPDATE_LISTING_WALK_H
#define NOTALIS_UPDATE_LISTING_WALK_H

#include <string>

#include "platform/files.h"
#include "update/settings.h"

namespace notalis {

// The listing as the walk reaches it, open. A fatal condition when a link
// on the way is refused, when the listing is no regular file, or when it
// cannot be opened.
walked_file walk_to_listing(const settings& s, bool for_update);

// The listing walked to again (for update), once the run's names are
// claimed; a fatal condition ("Listing NAME Changed During the Run")
// unless the walk ends by the same names in the folders `walk` holds.
file_handle walk_to_listing_again(const settings& s, const walked_file& walk);

// A path through one of the walk's held folders as messages name it.
std::string shown_path(const walked_file& walk, const std::string& path);

}  // namespace notalis

#endif
