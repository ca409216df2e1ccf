#include "platform/folder_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace notalis {
namespace {

fs::path utf8_path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// Beyond ASCII a name is found as the platform's file system finds it: on
// Windows by the system's upper-case table, elsewhere by its bytes (ASCII
// letters aside).
TEST(folder_index, letters_beyond_ascii_as_the_file_system_folds_them) {
  fs::path folder = fs::temp_directory_path() / ("notalis-case-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  const std::string shchit = "A\xd1\x89\xd0\xb8\xd1\x82.zip";  // Aщит.zip
  const std::string aerger = "\xc3\x84rger.ZIP";               // Ärger.ZIP
  const std::string y_diaeresis = "\xc3\xbf.zip";              // ÿ.zip
  const std::string strasse =
      "stra\xc3\x9f"
      "e.zip";  // straße.zip
  for (const std::string& name : {shchit, aerger, y_diaeresis, strasse, std::string("plain.zip")})
    std::ofstream(folder / utf8_path(name)) << "x";
  folder_index index = folder_index::read(folder.string());
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  struct {
    std::string wanted;
    std::string on_windows, elsewhere;  // empty: nothing found
  } cases[] = {
      {"A\xd0\xa9\xd0\x98\xd0\xa2.ZIP", shchit, ""},  // AЩИТ.ZIP
      {"a\xd1\x89\xd0\xb8\xd1\x82.ZIP", shchit, shchit},
      {"\xc3\xa4rger.zip", aerger, ""},   // ärger.zip
      {"\xc5\xb8.ZIP", y_diaeresis, ""},  // Ÿ.ZIP
      {"STRA\xc3\x9f"
       "E.ZIP",
       strasse, strasse},  // ß has no upper case of one letter
      {"STRASSE.ZIP", "", ""},
      {"PLAIN.ZIP", "plain.zip", "plain.zip"},
  };
  for (const auto& c : cases) {
    const std::string& wanted = windows ? c.on_windows : c.elsewhere;
    std::optional<std::string> found = index.find(c.wanted);
    EXPECT_EQ(found.value_or(""), wanted) << c.wanted;
    if (!wanted.empty()) {
      EXPECT_TRUE(equal_ignoring_case(c.wanted, wanted)) << c.wanted;
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace notalis
