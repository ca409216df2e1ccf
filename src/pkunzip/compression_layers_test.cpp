/*
 * Builds archives under one and two compressions, then checks that the filter is chosen from a
 * stream's first bytes and that a second layer or a cut stream is noticed. Each test first gets
 * its filter from compression_in_process and hands it on to compressed_again or
 * damage_of_compression, which open the file anew.
 */
#include "pkunzip/compression_layers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_maker.h"
#include "support/board.h"

namespace pkunzip {
namespace {

using testing_support::make_archive;

TEST(compression_layers, one_layer_is_decoded_and_a_second_is_refused) {
  testing_support::temp_folder folder;
  const fs::path& at = folder.path();
  std::vector<testing_support::member> members = {{"FILE_ID.DIZ", "hello"}};
  make_archive(at / "a.tar", "tar", members);
  make_archive(at / "a.tar.gz", "tar.gz", members);
  make_archive(at / "a.tar.bz2", "tar.bz2", members);
  make_archive(at / "a.tar.xz", "tar.xz", members);
  make_archive(at / "a.tar.Z", "tar.Z", members);
  // A gz file here holds one nameless stream, so wrapping a finished archive gives exactly two
  // layers.
  make_archive(at / "gz.gz", "gz", {{"x", testing_support::read_file(at / "a.tar.gz")}});
  make_archive(at / "bz2.gz", "gz", {{"x", testing_support::read_file(at / "a.tar.bz2")}});
  make_archive(at / "xz.gz", "gz", {{"x", testing_support::read_file(at / "a.tar.xz")}});
  make_archive(at / "Z.gz", "gz", {{"x", testing_support::read_file(at / "a.tar.Z")}});
  make_archive(at / "text.gz", "gz", {{"x", "plain text, no compression below"}});
  struct {
    const char* file;
    const char* outer;  // nullptr: none
    bool again;
  } cases[] = {
      {"a.tar", nullptr, false},  {"a.tar.gz", "gzip", false},    {"a.tar.bz2", "bzip2", false},
      {"a.tar.xz", "xz", false},  {"a.tar.Z", "compress", false}, {"gz.gz", "gzip", true},
      {"bz2.gz", "gzip", true},   {"xz.gz", "gzip", true},        {"Z.gz", "gzip", true},
      {"text.gz", "gzip", false},
  };
  for (const auto& c : cases) {
    std::string path = (at / c.file).string();
    const compression_filter* outer = compression_in_process(testing_support::read_file(at / c.file).substr(0, 16));
    if (c.outer == nullptr) {
      // Without a filter there is nothing to pass to compressed_again, which takes a reference.
      EXPECT_EQ(outer, nullptr) << c.file;
      continue;
    }
    // The filter is also nullptr where libarchive would run a program, so this needs a libarchive
    // with gzip, bzip2 and xz built in.
    ASSERT_NE(outer, nullptr) << c.file;
    EXPECT_STREQ(outer->name, c.outer) << c.file;
    EXPECT_EQ(compressed_again(path, *outer), c.again) << c.file;
  }
}

// The expected message is the one for a failed open, before the first decoded byte. The text is
// about 98 KB, so half the stream stands for roughly 49 KB; a text whose half filled a decoder's
// block would fail later, with libarchive's own message.
TEST(compression_layers, a_compression_cut_short_says_so) {
  testing_support::temp_folder folder;
  std::string text;
  // The numbers repeat after 10007 steps, about 49 KB, farther back than deflate's 32 KiB window
  // reaches, so the text does not shrink to almost nothing.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + " ";
  make_archive(folder.path() / "whole.gz", "gz", {{"x", text}});
  std::string whole = testing_support::read_file(folder.path() / "whole.gz");
  testing_support::write_file(folder.path() / "cut.gz", whole.substr(0, whole.size() / 2));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Chosen from the whole stream and used for the cut one too, which starts with the same bytes.
  const compression_filter* gzip = compression_in_process(whole);
  ASSERT_NE(gzip, nullptr);
  EXPECT_EQ(damage_of_compression((folder.path() / "whole.gz").string(), *gzip, deadline), std::nullopt);
  EXPECT_EQ(damage_of_compression((folder.path() / "cut.gz").string(), *gzip, deadline),
            "its gzip compression is cut short or broken");
}

}  // namespace
}  // namespace pkunzip
