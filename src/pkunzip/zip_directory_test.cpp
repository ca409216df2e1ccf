/*
 * Runs the directory functions over small archives built for each test and over copies with a few
 * bytes changed. zip_of() gives an archive as a string, and narrowed_names() finds its end record,
 * narrows its directory, appends the result to the archive and parses that again. The tests then
 * compare the names read back, or expect nullopt where an archive must be refused.
 */
#include "pkunzip/zip_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkunzip/names.h"
#include "support/archive_maker.h"
#include "support/board.h"

namespace pkunzip {
namespace {

// Overwrites two bytes in place and leaves the length alone, so every other offset in the archive
// stays valid.
void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>(value >> 8 & 0xff);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xffff);
  put16(bytes, at + 2, value >> 16);
}

std::string zip_of(const std::vector<std::string>& names) {
  testing_support::temp_folder folder;
  std::vector<testing_support::member> members;
  for (const std::string& name : names) members.push_back({name, "bytes of " + name});
  testing_support::make_archive(folder.path() / "a.zip", "zip-store", members);
  return testing_support::read_file(folder.path() / "a.zip");
}

// The folder part is left out of the match: sub/DESC.SDI is judged as DESC.SDI.
bool description(std::string_view stored) {
  return dos_match("*.DIZ", last_component(stored)) || dos_match("*.SDI", last_component(stored));
}

// The names of the entries of a directory made by narrow_zip_directory,
// read back through the same parser as the whole file it stands for.
std::optional<std::vector<std::string>> narrowed_names(const std::string& zip) {
  // An archive shorter than the search length is its own tail.
  std::string tail = zip.substr(zip.size() - std::min(zip.size(), zip_end_search_bytes));
  auto size = static_cast<std::int64_t>(zip.size());
  std::optional<zip_end> end = find_zip_end(tail, size);
  if (!end) return std::nullopt;
  std::string_view directory = std::string_view(zip).substr(end->directory_offset, end->directory_size);
  std::optional<narrowed_directory> narrowed = narrow_zip_directory(directory, *end, size, description);
  if (!narrowed) return std::nullopt;
  // The new directory gives its own offset as `size`, so its bytes must follow the archive
  // directly. The old end record stays in the middle, and the search from the back meets the new
  // one first.
  std::string whole = zip + narrowed->bytes;
  std::optional<zip_end> again =
      find_zip_end(whole.substr(whole.size() - std::min(whole.size(), zip_end_search_bytes)), whole.size());
  EXPECT_TRUE(again.has_value());
  if (!again) return std::nullopt;
  EXPECT_EQ(again->directory_offset, size);
  EXPECT_EQ(again->entries, narrowed->kept);
  std::vector<std::string> names;
  // This filter accepts every entry and is there to record the names, in directory order.
  std::optional<narrowed_directory> all =
      narrow_zip_directory(std::string_view(whole).substr(again->directory_offset, again->directory_size), *again,
                           whole.size(), [&](std::string_view name) {
                             names.emplace_back(name);
                             return true;
                           });
  EXPECT_TRUE(all.has_value());
  return names;
}

TEST(zip_directory, the_entries_a_run_may_take_and_those_whose_names_libarchive_may_change) {
  std::vector<std::string> many;
  // At 46 bytes and a name of 11 to 13 characters each, these 300 entries take at least 17590
  // bytes, more than the 16384 of the tail, so the directory starts before it.
  for (int i = 0; i < 300; ++i) many.push_back("DATA/D" + std::to_string(i) + ".BIN");
  many.push_back("FILE_ID.DIZ");
  struct {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> kept;
  } cases[] = {
      {"the descriptions among others",
       {"README.TXT", "FILE_ID.DIZ", "A.EXE", "sub/DESC.SDI"},
       {"FILE_ID.DIZ", "sub/DESC.SDI"}},
      {"none matches", {"README.TXT", "A.EXE"}, {}},
      {"a directory larger than the end search", many, {"FILE_ID.DIZ"}},
      {"a name outside printable ASCII is kept",
       {"A.TXT",
        "\xc4"
        "B.TXT",
        "C\tD.TXT"},
       {"\xc4"
        "B.TXT",
        "C\tD.TXT"}},
  };
  for (const auto& c : cases) EXPECT_EQ(narrowed_names(zip_of(c.names)), c.kept) << c.what;
}

TEST(zip_directory, anything_unusual_is_left_to_libarchive) {
  const std::string zip = zip_of({"README.TXT", "FILE_ID.DIZ"});
  // The three offsets are found in the unchanged archive and hold for its patched copies, since
  // the patches keep the length.
  const std::size_t end = zip.rfind("PK\x05\x06");
  const std::size_t first = zip.find("PK\x01\x02");
  const std::size_t second = zip.find("PK\x01\x02", first + 1);
  // The cases below write at `second`, which must be a real offset.
  ASSERT_NE(second, std::string::npos);
  // Each case patches a fresh copy, so no change carries over into the next.
  auto changed = [&](auto change) {
    std::string bytes = zip;
    change(bytes);
    return bytes;
  };
  // Offsets from `end` are fields of the end record, those from `first` and `second` fields of an
  // entry. Setting 0x20 in an entry's byte 9 sets bit 0x2000 of the two-byte flags at 8.
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a comment the end record does not count", zip + "trailing bytes"},
      {"bytes before the archive (a self-extractor)", "MZ" + zip},
      {"a second disk", changed([&](std::string& b) { put16(b, end + 4, 1); })},
      {"entries on this disk and in all differ", changed([&](std::string& b) { put16(b, end + 8, 1); })},
      {"one entry fewer than counted", changed([&](std::string& b) {
         // Both counts change together, or the check that they are equal would refuse the archive
         // first. With 3 counted and 2 present, the walk finds no bytes for the third.
         put16(b, end + 8, 3);
         put16(b, end + 10, 3);
       })},
      {"one entry more than counted", changed([&](std::string& b) {
         // With 1 counted, the walk ends before the second entry and leaves its bytes over.
         put16(b, end + 8, 1);
         put16(b, end + 10, 1);
       })},
      {"a directory size that is not the directory's", changed([&](std::string& b) { put32(b, end + 12, 10); })},
      {"an entry signature broken", changed([&](std::string& b) { b[second + 2] = 'X'; })},
      {"a directory masked by strong encryption", changed([&](std::string& b) { b[second + 9] |= 0x20; })},
      {"a zip64 size", changed([&](std::string& b) { put32(b, first + 20, 0xffffffff); })},
      {"a local header past the directory", changed([&](std::string& b) { put32(b, second + 42, first); })},
      {"a member's data running into the directory", changed([&](std::string& b) { put32(b, first + 20, first); })},
      {"an extra field longer than its room", changed([&](std::string& b) {
         // Where the first entry's extra fields start: README.TXT has 10 characters, so 56 bytes
         // in. The field's length is 2 bytes further on.
         std::size_t name = 46 + b[first + 28];
         // An entry with no extra fields has no length to spoil; its signature is broken instead,
         // so that the case is still refused.
         if (b[first + 30] != 0)
           put16(b, first + name + 2, 0xfff0);
         else
           b[first + 2] = 'X';
       })},
      {"a name running past the directory", changed([&](std::string& b) { put16(b, second + 28, 0xff00); })},
      {"a zip64 locator before the end record", changed([&](std::string& b) { b.replace(end - 20, 4, "PK\x06\x07"); })},
      {"a Mac resource fork", zip_of({"FILE_ID.DIZ", "__MACOSX/._FILE_ID.DIZ", "A.TXT"})},
  };
  for (const auto& c : cases) EXPECT_EQ(narrowed_names(c.bytes), std::nullopt) << c.what;
  // The unchanged archive is accepted, which shows that the refusals of its patched copies come
  // from the patches.
  EXPECT_TRUE(narrowed_names(zip).has_value());
}

}  // namespace
}  // namespace pkunzip
