/*
 * Checks the two ways damage is told: by libarchive's message together with the flags of the
 * archive_file, and by the last bytes of an archive that libarchive has read through. The first
 * needs no file at all; the second writes each case to disk, reads its headers and then looks at
 * its end.
 */
#include "pkunzip/damage.h"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pkunzip/archive_formats.h"
#include "support/archive_maker.h"
#include "support/board.h"

namespace pkunzip {
namespace {

using testing_support::make_archive;

// The order of the checks decides these cases. A passed deadline hides even a "Truncated" message,
// a skip past the end makes damage of whatever message comes, and PPMd is sorted out before
// "runcated" is looked for. The last two cases share a message and differ in cut_short alone.
TEST(damage, which_failures_are_damage) {
  struct {
    const char* failure;
    bool timed_out, cut_short;
    std::optional<std::string> damage;
  } cases[] = {
      {"Truncated ZIP file data", false, false, "Truncated ZIP file data"},
      {"ZIP bad CRC: 0x1 should be 0x2", false, false, "ZIP bad CRC: 0x1 should be 0x2"},
      {"Damaged 7-Zip archive", false, false, "Damaged 7-Zip archive"},
      {"Malformed 7-Zip archive", false, false, "Malformed 7-Zip archive"},
      {"Bad RAR file", false, false, "Bad RAR file"},
      {"Decompression failed", false, false, "Decompression failed"},
      {"Unsupported ZIP compression method (6: implode)", false, false, std::nullopt},
      {"Truncated RAR file data (PPMd)", false, false, std::nullopt},
      {"Truncated ZIP file data", true, false, std::nullopt},
      {"unknown error", false, true, points_past_its_end},
      {"Unrecognized archive format", false, true, "Unrecognized archive format"},
      {"Unrecognized archive format", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // No handle is opened, since damage_in looks at the two flags and the message.
    archive_file file;
    file.timed_out = c.timed_out;
    file.cut_short = c.cut_short;
    EXPECT_EQ(damage_in(c.failure, file), c.damage) << c.failure;
  }
}

// What cut_at_its_end says of the archive `bytes` once libarchive has read
// every header it could.
std::optional<std::string> end_of(const fs::path& path, const std::string& bytes) {
  testing_support::write_file(path, bytes);
  archive_file file;
  struct archive* a = archive_read_new();
  std::optional<std::string> cut;
  if (open_archive(a, file, path.string(), nullptr)) {
    struct archive_entry* entry;
    // Stops at the end of the archive and at an error or warning alike.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    }
    // Must come before the reader is freed, as it asks it for the format and the number of
    // filters.
    cut = cut_at_its_end(a, file);
  }
  archive_read_free(a);
  return cut;
}

// Each tar member takes a 512-byte header and a 512-byte data block, so 2048 bytes keep both
// members and lose the zero blocks; the last block then starts with "world". 1500 leaves 476 bytes
// over after two whole blocks.
TEST(damage, an_archive_read_to_its_end_that_lacks_its_end) {
  testing_support::temp_folder folder;
  make_archive(folder.path() / "whole.zip", "zip-store", {{"FILE_ID.DIZ", "hello"}, {"B.TXT", "world"}});
  make_archive(folder.path() / "whole.tar", "tar", {{"FILE_ID.DIZ", "hello"}, {"B.TXT", "world"}});
  std::string zip = testing_support::read_file(folder.path() / "whole.zip");
  std::string tar = testing_support::read_file(folder.path() / "whole.tar");
  // The signature of a central directory header. The members are stored as they are and do not
  // contain it, so the first match is where the directory starts; cutting there also drops the end
  // record behind it.
  std::size_t directory = zip.find(std::string_view("PK\x01\x02", 4));
  ASSERT_NE(directory, std::string::npos);
  struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> cut;
  } cases[] = {
      {"a whole ZIP", zip, std::nullopt},
      {"a ZIP without its central directory", zip.substr(0, directory),
       "no end of central directory record: cut short"},
      {"a whole tar", tar, std::nullopt},
      {"a tar cut between its blocks", tar.substr(0, 2048), "cut short: no end-of-archive blocks"},
      {"a tar cut inside a block", tar.substr(0, 1500), "cut short inside its last 512-byte block"},
  };
  for (const auto& c : cases) EXPECT_EQ(end_of(folder.path() / "a", c.bytes), c.cut) << c.what;
}

}  // namespace
}  // namespace pkunzip
