#include "format/config.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

TEST(config, reads_lines_three_and_four) {
  struct {
    std::string bytes, upload, listing;
    int lacking;
  } cases[] = {
      {"x\r\ny\r\nC:\\BBS\\UP\r\nC:\\BBS\\FILES.BBS\r\nmore\r\n", "C:\\BBS\\UP", "C:\\BBS\\FILES.BBS", 0},
      {"x\ny\n/up\n/files.bbs\n", "/up", "/files.bbs", 0},
      {"x\r\ny\r\n/up\r\n/files.bbs", "/up", "/files.bbs", 0},              // last line without a line end
      {"x\r\ny\r\n/up\r\n/files.bbs\x1a\r\n", "/up", "/files.bbs", 0},      // end mark after the path
      {"x\r\ny\r\n/up\r\n/a b/FILES.BBS\r\n", "/up", "/a b/FILES.BBS", 0},  // inner blanks held
      {"x\r\ny\r\n/up \t\r\n/FILES.BBS  \r\n", "/up", "/FILES.BBS", 0},     // trailing ones are not
      {"x\r\ny\r\n  \r\n/files.bbs\r\n", "", "/files.bbs", 3},              // blanks only: no path
      {"x\r\ny\r\n/up\r\n", "/up", "", 4},
      {"x\r\ny\r\n/up\r\n\r\n", "/up", "", 4},
      {"x\r\ny\r\n\r\n/files.bbs\r\n", "", "/files.bbs", 3},
      {"x\r\n", "", "", 3},
      {"", "", "", 3},
      {"x\r\ny\r\n\x1a/up\r\n/files.bbs\r\n", "", "", 3},  // nothing after the end mark counts
  };
  for (const auto& c : cases) {
    config_paths paths = parse_config(c.bytes);
    EXPECT_EQ(paths.upload_folder, c.upload) << c.bytes;
    EXPECT_EQ(paths.listing, c.listing) << c.bytes;
    EXPECT_EQ(paths.lacking_line, c.lacking) << c.bytes;
  }
}

}  // namespace
}  // namespace notalis
