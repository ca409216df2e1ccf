// Names derived from the listing's path. The base is the path with its
// folder part whole and its file name cut at the first "." that is not at
// the start of the name; the backup is base.BAK, the new listing base.tmp,
// both beside the listing. "/" and "\" both separate folders.
#ifndef NOTALIS_FORMAT_PATHS_H
#define NOTALIS_FORMAT_PATHS_H

#include <string>
#include <string_view>

namespace notalis {

std::string listing_base(const std::string& listing);

// What follows the base in the names a run uses beside the listing: the
// backup, the new listing while it is written, and the old listing kept
// where no backup could be made.
inline constexpr char backup_suffix[] = ".BAK";
inline constexpr char new_listing_suffix[] = ".tmp";
inline constexpr char old_listing_suffix[] = ".OLD";

// A configured path split into its DOS drive letter (upper case; 0 when
// it has none) and the rest: "C:\PCB\UPLOAD" gives 'C' and "\PCB\UPLOAD".
struct drive_path {
  char drive = 0;
  std::string rest;
};
drive_path split_drive(const std::string& path);

// A path's folder part (empty when it has none; "/" for a name in the
// root) and its file name.
struct folder_and_name {
  std::string folder;
  std::string name;
};
folder_and_name split_folder(const std::string& path);

}  // namespace notalis

#endif
