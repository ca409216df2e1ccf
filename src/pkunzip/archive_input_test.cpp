/*
 * Drives the read, seek and skip callbacks by hand and through libarchive, on files written to a
 * temporary folder. The callbacks share one archive_file, which keeps the position and the flags
 * timed_out and cut_short, so a seek made with one libarchive reader holds for reads made with
 * another. Growing reads, slices, the end of the file and the deadline are each checked through
 * what the callbacks return and the flags they leave.
 */
#include "pkunzip/archive_input.h"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>

#include "pkunzip/archive_formats.h"
#include "support/archive_maker.h"
#include "support/board.h"

namespace pkunzip {
namespace {

using testing_support::make_archive;
using testing_support::member;

// The letters step by 7 through the alphabet (a, h, o, v, c) and repeat after 26 bytes. No read
// size used here is a multiple of 26, so a block handed on twice or left out shows when the pieces
// are compared with the file.
std::string bytes_of_length(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>('a' + i * 7 % 26));
  return bytes;
}

// Reads the file through the read callback alone, call by call.
std::vector<std::string> reads_of(archive_file& file) {
  // This reader is never opened: it is there for the callback's first argument.
  struct archive* a = archive_read_new();
  std::vector<std::string> reads;
  for (;;) {
    const void* buffer = nullptr;
    la_ssize_t n = read_archive(a, &file, &buffer);
    // An error ends the loop as the end of the file does, so the caller must compare the joined
    // reads with what it expects.
    if (n <= 0) break;
    // Copied at once, since a read callback's buffer need not outlive the next call.
    reads.emplace_back(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  archive_read_free(a);
  return reads;
}

// Reads double from 1024 to 65536 bytes and stay there. The eight sizes of the first case add up
// to 195584, short of 300000, so the end of the file cuts none of them. From 299000 just 1000
// bytes are left, less than the smallest read, and from 299990 a slice of 64 holds 10.
TEST(archive_input, reads_grow_after_a_seek_and_come_in_slices_under_a_compression) {
  testing_support::temp_folder folder;
  std::string bytes = bytes_of_length(300000);
  testing_support::write_file(folder.path() / "f", bytes);
  struct {
    std::size_t slice;
    std::int64_t seek_to;
    std::vector<std::size_t> first_sizes;
  } cases[] = {
      {0, 0, {1024, 2048, 4096, 8192, 16384, 32768, 65536, 65536}},
      {0, 299000, {1000}},
      {compressed_slice, 0, {64, 64, 64}},
      {compressed_slice, 299990, {10}},
  };
  for (const auto& c : cases) {
    archive_file file;
    file.handle = notalis::open_regular_file((folder.path() / "f").string(), false);
    file.size = static_cast<std::int64_t>(bytes.size());
    file.slice = c.slice;
    struct archive* a = archive_read_new();
    ASSERT_EQ(seek_archive(a, &file, c.seek_to, SEEK_SET), c.seek_to);
    archive_read_free(a);
    std::vector<std::string> reads = reads_of(file);
    std::string whole;
    for (const std::string& r : reads) whole += r;
    EXPECT_EQ(whole, bytes.substr(static_cast<std::size_t>(c.seek_to))) << c.slice << " " << c.seek_to;
    for (std::size_t i = 0; i < c.first_sizes.size(); ++i) {
      ASSERT_LT(i, reads.size());
      EXPECT_EQ(reads[i].size(), c.first_sizes[i]) << c.slice << " " << c.seek_to << " read " << i;
    }
  }
}

// 22 bytes before the end of 5000 is 4978. A skip of 100 from there would reach 5078, so it covers
// the 22 bytes left and sets cut_short, which the seek leaves alone.
TEST(archive_input, a_seek_from_the_end_and_a_skip_past_it) {
  testing_support::temp_folder folder;
  testing_support::write_file(folder.path() / "f", bytes_of_length(5000));
  archive_file file;
  struct archive* a = archive_read_new();
  ASSERT_TRUE(attach_file(a, file, (folder.path() / "f").string()));
  EXPECT_EQ(file.size, 5000);
  EXPECT_EQ(seek_archive(a, &file, -22, SEEK_END), 4978);
  EXPECT_FALSE(file.cut_short);
  EXPECT_EQ(skip_archive(a, &file, 100), 22);
  EXPECT_TRUE(file.cut_short);
  archive_read_free(a);
}

TEST(archive_input, nothing_is_read_past_the_deadline) {
  testing_support::temp_folder folder;
  fs::path zip = folder.path() / "a.zip";
  make_archive(zip, "zip", {{"FILE_ID.DIZ", "hello"}});
  for (bool past : {false, true}) {
    archive_file file;
    // Set before the open, whose own reads must already fail on it. Otherwise the deadline stays
    // at its default, the latest time there is.
    if (past) file.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    struct archive* a = archive_read_new();
    bool opened = open_archive(a, file, zip.string(), nullptr);
    EXPECT_EQ(opened, !past);
    EXPECT_EQ(file.timed_out, past);
    if (past) {
      EXPECT_EQ(error_of(a), not_read_in_time());
    }
    if (!past) {
      struct archive_entry* entry;
      ASSERT_EQ(archive_read_next_header(a, &entry), ARCHIVE_OK);
      EXPECT_STREQ(archive_entry_pathname(entry), "FILE_ID.DIZ");
    }
    archive_read_free(a);
  }
  // The text takes nothing from the file: it names 40 seconds although the deadline above was set
  // one second back.
  EXPECT_EQ(not_read_in_time(), "not read to its end within 40 seconds");
}

}  // namespace
}  // namespace pkunzip
