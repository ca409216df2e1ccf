// The ZIP end record and central directory parser: whatever the bytes,
// an end record found lies inside them and describes a directory just
// before it, and a narrowed directory read back through the same parser
// as the end of the file it stands for holds exactly the entries kept, in
// a directory of its own that ends at its own end record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pkunzip/zip_directory.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::optional<pkunzip::zip_end> end_of(std::string_view file) {
  std::string_view tail = file.substr(file.size() - std::min(file.size(), pkunzip::zip_end_search_bytes));
  return pkunzip::find_zip_end(tail, static_cast<std::int64_t>(file.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  std::optional<pkunzip::zip_end> end = end_of(file);
  if (!end) return 0;
  check(end->directory_offset >= 0);
  check(end->directory_offset + static_cast<std::int64_t>(end->directory_size) + 22 <= static_cast<std::int64_t>(size));
  std::string_view directory = file.substr(static_cast<std::size_t>(end->directory_offset), end->directory_size);
  // Keep every other entry the parser asks about.
  std::size_t asked = 0;
  std::optional<pkunzip::narrowed_directory> narrowed = pkunzip::narrow_zip_directory(
      directory, *end, static_cast<std::int64_t>(size), [&](std::string_view) { return asked++ % 2 == 0; });
  if (!narrowed) return 0;
  check(asked == end->entries);
  check(narrowed->kept <= end->entries);
  std::string whole(file);
  whole += narrowed->bytes;
  std::optional<pkunzip::zip_end> again = end_of(whole);
  check(again.has_value());
  check(again->directory_offset == static_cast<std::int64_t>(size));
  check(again->entries == narrowed->kept);
  std::size_t asked_again = 0;
  std::optional<pkunzip::narrowed_directory> same = pkunzip::narrow_zip_directory(
      std::string_view(whole).substr(size, again->directory_size), *again, static_cast<std::int64_t>(whole.size()),
      [&](std::string_view) { return ++asked_again > 0; });
  check(same.has_value() && same->kept == narrowed->kept);
  check(same->bytes.substr(0, again->directory_size) == narrowed->bytes.substr(0, again->directory_size));
  return 0;
}
