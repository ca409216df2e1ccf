/*
 * Turns the outcome of a walk to the listing's path into an open file or the run's fatal message,
 * and repeats that walk later to check that it still ends at the same place.
 */
#include "update/listing_walk.h"

#include <cerrno>

#include "update/failure.h"

namespace notalis {

walked_file walk_to_listing(const settings& s, bool for_update) {
  // A walk for reading follows any link; one for update does so only with --follow-any-link.
  walked_file w = walk_to_file(s.listing_path, for_update, !for_update || s.request.follow_any_link);
  if (!w.refused_link.empty())
    fatal("Won't Write Through " + s.listing_name + ": It Is a Link of Another Owner's\n" + w.refused_link +
          "\n(--follow-any-link writes through it)\n");
  if (w.not_regular) {
    std::string message = "Can't Open " + s.listing_name + "\n";
    fatal(message + (message.find(s.listing_path) == std::string::npos ? s.listing_path + ": " : "") +
          "Not a Regular File\n");
  }
  // A walk that gave no file and no error code is reported as ENOENT.
  if (!w.file) fatal("Can't Open " + s.listing_name + "\n", s.listing_path, w.error != 0 ? w.error : ENOENT);
  return w;
}

file_handle walk_to_listing_again(const settings& s, const walked_file& walk) {
  walked_file again = walk_to_listing(s, true);
  std::optional<file_info> held = walk.file_folder.info(), now = again.file_folder.info();
  std::optional<file_info> held_name = walk.name_folder.info(), now_name = again.name_folder.info();
  // Folders are compared by identity, names by text; the file itself may differ, as after another
  // run's replacement.
  if (!held || !now || !held->identity.same_file(now->identity) || again.file_name != walk.file_name || !held_name ||
      !now_name || !held_name->identity.same_file(now_name->identity) || again.name != walk.name)
    fatal("Listing " + s.listing_name + " Changed During the Run\n");
  return std::move(again.file);
}

std::string shown_path(const walked_file& walk, const std::string& path) {
  return walk.file_folder.shown_path(walk.name_folder.shown_path(path));
}

}  // namespace notalis
