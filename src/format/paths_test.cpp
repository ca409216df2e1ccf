/*
 * Pins down how paths are cut, with DOS and Unix separators mixed in the same tables; each row is
 * one edge case and is named in the message when it fails.
 */
#include "format/paths.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

TEST(paths, base_keeps_the_folder_and_cuts_the_name) {
  // "BBS.1" shows that a dot in a folder is left alone, "A.B.LST" that the first dot cuts and not
  // the last, and "..." that a name of dots only stays whole.
  struct {
    const char* listing;
    const char* base;
  } cases[] = {
      {"C:\\BBS\\DIR1", "C:\\BBS\\DIR1"},
      {"C:\\BBS\\UPLOADS.LST", "C:\\BBS\\UPLOADS"},
      {"C:\\BBS\\FILES.1", "C:\\BBS\\FILES"},
      {"C:\\BBS.1\\FILES.LST", "C:\\BBS.1\\FILES"},
      {".\\FILES.LST", ".\\FILES"},
      {"A.B.LST", "A"},
      {"/srv/bbs.d/files.bbs", "/srv/bbs.d/files"},
      {"/srv/bbs/.files.bbs", "/srv/bbs/.files"},
      {"../board/FILES.BBS", "../board/FILES"},
      {"/srv/bbs/...", "/srv/bbs/..."},
      {"FILES", "FILES"},
  };
  for (const auto& c : cases) EXPECT_EQ(listing_base(c.listing), c.base) << c.listing;
}

TEST(paths, drive_letters) {
  // A drive needs an ASCII letter followed by a colon, but no separator after it, so "D:FILES.BBS"
  // splits while "1:/x" and "C" come back whole with drive 0.
  struct {
    std::string path;
    char drive;
    std::string rest;
  } cases[] = {
      {"C:\\PCB\\UPLOAD", 'C', "\\PCB\\UPLOAD"},
      {"c:/pcb", 'C', "/pcb"},
      {"D:FILES.BBS", 'D', "FILES.BBS"},
      {"/srv/pcb", 0, "/srv/pcb"},
      {"PCB\\UP", 0, "PCB\\UP"},
      {"1:/x", 0, "1:/x"},
      {"C", 0, "C"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    drive_path split = split_drive(c.path);
    EXPECT_EQ(split.drive, c.drive) << c.path;
    EXPECT_EQ(split.rest, c.rest) << c.path;
  }
}

TEST(paths, folder_and_name) {
  // The drive stays in the folder part, because split_folder looks only for separators.
  struct {
    std::string path, folder, name;
  } cases[] = {
      {"/bbs/FILES.BBS", "/bbs", "FILES.BBS"},
      {"C:\\BBS\\FILES.BBS", "C:\\BBS", "FILES.BBS"},
      {"FILES.BBS", "", "FILES.BBS"},
      {"/FILES.BBS", "/", "FILES.BBS"},
  };
  for (const auto& c : cases) {
    folder_and_name split = split_folder(c.path);
    EXPECT_EQ(split.folder, c.folder) << c.path;
    EXPECT_EQ(split.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace notalis
