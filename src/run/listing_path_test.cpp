/*
 * Runs listing_base over a table of DOS and POSIX paths.
 */
#include "run/listing_path.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

TEST(listing_path, base_keeps_the_folder_and_cuts_the_name) {
  // The cases cover dots in folder names, which must survive, leading dots, names with two dots or
  // none, and a name of dots alone.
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

}  // namespace
}  // namespace notalis
