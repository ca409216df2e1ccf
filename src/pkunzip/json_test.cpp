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

}  // namespace
}  // namespace pkunzip
