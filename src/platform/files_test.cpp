#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace notalis {
namespace {

namespace fs = std::filesystem;

TEST(folder_index, finds_names_as_dos_does) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: its file system keeps one spelling of a name";
#endif
  fs::path folder = fs::temp_directory_path() / ("notalis-index-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const char* name : {"demo.zip", "DEMO.ZIP", "Demo.zip", "A?.ZIP", "AB.ZIP", "only.lzh"})
    std::ofstream(folder / name) << "x";
  fs::create_directory(folder / "FOLDER.ZIP");
  folder_index index = folder_index::read(folder.string());
  struct {
    const char* wanted;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"DEMO.ZIP", "DEMO.ZIP"}, {"demo.zip", "demo.zip"}, {"dEmO.ZiP", "DEMO.ZIP"},  // exact, else byte order
      {"ONLY.LZH", "only.lzh"}, {"a?.zip", "A?.ZIP"},   {"A*.ZIP", nullptr},          // wildcards are letters
      {"DEMO.ZI", nullptr},     {"", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> found = index.find(c.wanted);
    if (c.found == nullptr) {
      EXPECT_FALSE(found) << c.wanted;
    } else {
      EXPECT_EQ(found.value_or("(none)"), c.found) << c.wanted;
    }
  }
  EXPECT_TRUE(find_regular_file(index, folder.string(), "only.LZH"));
  EXPECT_FALSE(find_regular_file(index, folder.string(), "folder.zip"));  // a folder is no archive
  EXPECT_FALSE(folder_index::read((folder / "missing").string()).find("demo.zip"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace notalis
