#include "platform/files.h"
#include "platform/folder_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace notalis {
namespace {

namespace fs = std::filesystem;

TEST(file_times, saturate_past_what_64_bits_hold) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  struct {
    std::int64_t seconds, nanoseconds, expected;
  } cases[] = {
      {0, 0, 0},
      {1, 5, 1000000005},
      {-1, 999999999, -1},
      {9223372036, 854775807, most},  // the last nanosecond that fits
      {9223372036, 854775808, most},  // one past it
      {15034321200, 0, most},         // an LZH member dated 2446
      {-9223372037, 0, least},        // before 1678
      {std::numeric_limits<std::int64_t>::max(), 0, most},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nanoseconds_since_1970(c.seconds, c.nanoseconds), c.expected) << c.seconds << " s " << c.nanoseconds;
}

TEST(folder_index, finds_names_as_dos_does) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: its file system keeps one spelling of a name";
#endif
  fs::path folder = fs::temp_directory_path() / ("notalis-index-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const char* name :
       {"demo.zip", "DEMO.ZIP", "Demo.zip", "A?.ZIP", "AB.ZIP", "only.lzh", "a.z", "Long-file-name.zip"})
    std::ofstream(folder / name) << "x";
  fs::create_directory(folder / "FOLDER.ZIP");
  folder_index index = folder_index::read(folder.string());
  struct {
    const char* wanted;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"DEMO.ZIP", "DEMO.ZIP"},
      {"demo.zip", "demo.zip"},
      {"dEmO.ZiP", "DEMO.ZIP"},  // exact, else byte order
      {"ONLY.LZH", "only.lzh"},
      {"a?.zip", "A?.ZIP"},
      {"A*.ZIP", nullptr},  // wildcards are letters
      {"DEMO.ZI", nullptr},
      {"", nullptr},
      // Names are hashed and compared in words by length: under four
      // bytes, under eight, up to sixteen, longer.
      {"A.Z", "a.z"},
      {"B.Z", nullptr},
      {"A-Z", nullptr},
      {"A.Y", nullptr},
      {"LONG-FILE-NAME.ZIP", "Long-file-name.zip"},
      {"Long-file-nome.zip", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> found = index.find(c.wanted);
    if (c.found == nullptr) {
      EXPECT_FALSE(found) << c.wanted;
    } else {
      EXPECT_EQ(found.value_or("(none)"), c.found) << c.wanted;
    }
  }
  std::optional<found_file> only = open_regular_file_in(index, folder.string(), "only.LZH");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->path, (folder / "only.lzh").string());
  std::string bytes;
  EXPECT_TRUE(only->file && read_rest(only->file, bytes, 16));
  EXPECT_EQ(bytes, "x");
  EXPECT_FALSE(open_regular_file_in(index, folder.string(), "folder.zip"));  // a folder is no archive
  // A link is not followed, even to a regular file.
  fs::create_symlink(folder / "only.lzh", folder / "LINK.DIZ");
  EXPECT_FALSE(open_regular_file_in(folder_index::read(folder.string()), folder.string(), "link.diz"));
  EXPECT_FALSE(folder_index::read((folder / "missing").string()).find("demo.zip"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace notalis
