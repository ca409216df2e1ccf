/*
 * Checks how libarchive's unsupported-method messages become ZIP method numbers, and how read_data
 * ends for members that fit their room, exceed it or come with a wrong CRC. The reading tests
 * build a real archive in a temporary folder, step into that folder, open the archive and take its
 * first header before handing the entry to read_data. They step into the folder because
 * temp_output creates its file in the working directory.
 */
#include "pkunzip/member_data.h"

#include <gtest/gtest.h>

#include <string>

#include "pkunzip/archive_formats.h"
#include "pkunzip/extract.h"
#include "support/archive_maker.h"
#include "support/board.h"

namespace pkunzip {
namespace {

// Messages with a number and messages with only a word must agree: "6: implode" and "imploded"
// both give 6. An unknown word gives 0, and an error about something else gives -1.
TEST(member_data, the_old_zip_methods_named_in_libarchive_errors) {
  struct {
    const char* error;
    int method;
  } cases[] = {
      {"Unsupported ZIP compression method (6: implode)", 6},
      {"Unsupported ZIP compression method (9: deflation-64-bit)", 9},
      {"Unsupported ZIP compression method (1: shrinking)", 1},
      {"Unsupported ZIP compression method (shrinking)", 1},
      {"Unsupported ZIP compression method (reduced (factor 1))", 2},
      {"Unsupported ZIP compression method (imploded)", 6},
      {"Unsupported ZIP compression method (deflate64)", 9},
      {"Unsupported ZIP compression method (something new)", 0},
      {"Truncated ZIP file data", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(unsupported_zip_method(c.error), c.method) << c.error;
}

// The working directory, for a test that writes there, back as it was
// after it.
class in_folder {
 public:
  // The old directory is saved by the initializer, before the body changes it.
  explicit in_folder(const fs::path& to) : back_(fs::current_path()) { fs::current_path(to); }
  ~in_folder() { fs::current_path(back_); }

 private:
  fs::path back_;
};

TEST(member_data, a_member_is_read_whole_up_to_its_room_and_no_further) {
  testing_support::temp_folder folder;
  // With 8 MiB of room the bound is member_limit, so one byte more is too large. In the last three
  // rows the room itself is the bound, down to an empty member in a room of zero.
  struct {
    std::size_t bytes;
    std::size_t room;
    data_outcome outcome;
  } cases[] = {
      {member_limit, std::size_t(8) << 20, data_outcome::ready},
      {member_limit + 1, std::size_t(8) << 20, data_outcome::too_large},
      {1000, 1000, data_outcome::ready},
      {1001, 1000, data_outcome::too_large},
      {0, 0, data_outcome::ready},
  };
  for (const auto& c : cases) {
    fs::path zip = folder.path() / "a.zip";
    testing_support::make_archive(zip, "zip", {{"FILE_ID.DIZ", std::string(c.bytes, 'x')}});
    in_folder here(folder.path());
    archive_file file;
    struct archive* a = archive_read_new();
    ASSERT_TRUE(open_archive(a, file, zip.string(), nullptr));
    struct archive_entry* entry;
    ASSERT_EQ(archive_read_next_header(a, &entry), ARCHIVE_OK);
    temp_output out;
    ASSERT_TRUE(out.open());
    std::string problem;
    std::size_t total = 0;
    EXPECT_EQ(read_data(a, entry, out, problem, c.room, total, std::nullopt), c.outcome) << c.bytes;
    if (c.outcome == data_outcome::ready) {
      EXPECT_EQ(total, c.bytes);
    }
    out.discard();
    archive_read_free(a);
  }
  // The oversized rounds discard their temporary file too, so only the archive may be left.
  EXPECT_EQ(testing_support::names_in(folder.path()), std::vector<std::string>{"a.zip"});
}

TEST(member_data, a_declared_crc_is_checked) {
  testing_support::temp_folder folder;
  fs::path tar = folder.path() / "a.tar";
  testing_support::make_archive(tar, "tar", {{"FILE_ID.DIZ", "hello"}});
  in_folder here(folder.path());
  for (bool right : {true, false}) {
    archive_file file;
    struct archive* a = archive_read_new();
    ASSERT_TRUE(open_archive(a, file, tar.string(), nullptr));
    struct archive_entry* entry;
    ASSERT_EQ(archive_read_next_header(a, &entry), ARCHIVE_OK);
    temp_output out;
    ASSERT_TRUE(out.open());
    std::string problem;
    std::size_t total = 0;
    // Flipping the lowest bit gives a CRC that cannot match. Tar keeps no checksum of a member's
    // data, so the damage can only show through the value passed in.
    std::uint32_t crc = testing_support::zip_crc32("hello") ^ (right ? 0 : 1);
    EXPECT_EQ(read_data(a, entry, out, problem, 1000, total, crc), right ? data_outcome::ready : data_outcome::damaged);
    if (!right) {
      EXPECT_EQ(problem, "its bytes do not match their CRC");
    }
    out.discard();
    archive_read_free(a);
  }
}

}  // namespace
}  // namespace pkunzip
