#include "pkunzip/json.h"

#include <gtest/gtest.h>

namespace pkunzip {
namespace {

// Texts that are JSON, or not, as lsar's listings may come.
TEST(json, texts_read_or_refused) {
  struct {
    const char* text;
    bool read;
  } cases[] = {
      {"{}", true},
      {" [1, 2.5, -3e2, true, false, null, \"x\"] \r\n", true},
      {"{\"a\": {\"b\": [[]]}}", true},
      {"", false},
      {"{", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{a: 1}", false},
      {"\"open", false},
      {"{} {}", false},  // one value only
      {"nul", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text).has_value(), c.read) << c.text;
  // Nesting is bounded, so that a hostile listing cannot exhaust the stack.
  EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']')));
  EXPECT_FALSE(parse_json(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(json, values_as_lsar_gives_them) {
  std::optional<json> root = parse_json(
      "{\"lsarContents\": [{\"XADFileName\": \"FILE_ID.DIZ\", \"XADFileSize\": 123, \"XADIsDirectory\": false,"
      " \"XADIndex\": 0}], \"name\": \"tab\\there \\u00e9\\\"\\\\/\"}");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->kind, json::object);
  const json* contents = root->at("lsarContents");
  ASSERT_TRUE(contents != nullptr && contents->kind == json::array && contents->items.size() == 1);
  const json& member = contents->items[0];
  EXPECT_EQ(member.at("XADFileName")->text, "FILE_ID.DIZ");
  EXPECT_EQ(member.at("XADFileSize")->value, 123);
  EXPECT_EQ(member.at("XADIsDirectory")->kind, json::boolean);
  EXPECT_FALSE(member.at("XADIsDirectory")->truth);
  EXPECT_EQ(member.at("missing"), nullptr);
  EXPECT_EQ(root->at("name")->text, "tab\there \xc3\xa9\"\\/");
}

// Numbers as whole int64 values, exactly or not at all: a listing's index
// or size past int64 is no index or size, and never a double cast out of
// range.
TEST(json, whole_numbers) {
  struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"-1", -1},
      {"9007199254740993", 9007199254740993},  // past a double's exact integers
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // 2^63
      {"1e300", std::nullopt},
      {"1e999", std::nullopt},
      {"17.0", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"\"17\"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<json> value = parse_json(c.text);
    EXPECT_EQ(value ? whole_number(*value) : std::nullopt, c.value) << c.text;
  }
}

// A character past U+FFFF comes as a pair of UTF-16 escapes; one half
// alone is kept as the code it names.
TEST(json, escapes_past_the_first_plane) {
  EXPECT_EQ(parse_json("\"\\ud83d\\ude00.DIZ\"")->text, "\xf0\x9f\x98\x80.DIZ");
  EXPECT_EQ(parse_json("\"\\ud83dX\"")->text, "\xed\xa0\xbdX");
  EXPECT_FALSE(parse_json("\"\\u12G4\""));
  EXPECT_FALSE(parse_json("\"\\u12\""));
}

}  // namespace
}  // namespace pkunzip
