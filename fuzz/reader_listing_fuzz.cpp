// The parsers of what the outside readers print: whatever lsar's JSON,
// 7-Zip's technical listing or arc's listing holds (names, sizes, numbers
// past any integer), every member listed has an index that is a whole
// number, not negative, and a plain file has a size that is one too; a
// name arc is asked for holds no wildcard and no folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkunzip/external.h"
#include "pkunzip/json.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_members(const std::optional<std::vector<pkunzip::listed_member>>& members) {
  if (!members) return;
  for (const pkunzip::listed_member& m : *members) {
    check(m.index >= 0);
    check(m.size >= -1);
    check(!m.plain_file || m.size >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_members(pkunzip::parse_lsar_listing(text));
  check_members(pkunzip::parse_7z_listing(text));
  std::optional<std::vector<pkunzip::listed_member>> arc = pkunzip::parse_arc_listing(text);
  check_members(arc);
  if (arc)
    for (const pkunzip::listed_member& m : *arc)
      check(!m.named_alone || (!m.name.empty() && m.name.find_first_of("*?/\\:") == std::string::npos));
  if (std::optional<pkunzip::json> value = pkunzip::parse_json(text)) {
    if (std::optional<std::int64_t> n = pkunzip::whole_number(*value)) check(value->kind == pkunzip::json::number);
  }
  return 0;
}
