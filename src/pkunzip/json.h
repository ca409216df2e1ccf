// JSON text as the outside readers write their listings (lsar -j): a
// value read whole, as much of the language as those listings use. Pure
// functions over the text.
#ifndef PKUNZIP_JSON_H
#define PKUNZIP_JSON_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkunzip {

struct json {
  enum kind_t { null, boolean, number, string, array, object } kind = null;
  bool truth = false;
  double value = 0;
  std::string text;               // of a string, \u escapes as UTF-8; of a number, as written
  std::vector<json> items;        // of an array
  std::vector<std::string> keys;  // of an object, each with the value of
  std::vector<json> values;       // the same place in `values`

  // The value of an object's first `key`, or null.
  const json* at(std::string_view key) const;
};

// A number's value as a whole number, exactly: nothing for any other
// value, a number written with a fraction or an exponent, or one outside
// the range of int64.
std::optional<std::int64_t> whole_number(const json& value);

// The value `text` holds, nothing but blanks around it; nothing when it is
// not JSON, or nests deeper than 64 levels.
std::optional<json> parse_json(std::string_view text);

}  // namespace pkunzip

#endif
