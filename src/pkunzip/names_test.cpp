#include "pkunzip/names.h"

#include <gtest/gtest.h>

namespace pkunzip {
namespace {

TEST(names, dos_match) {
  struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.DIZ", "FILE_ID.DIZ", true},   {"*.DIZ", "file_id.diz", true}, {"*.DIZ", "FiLE_iD.DiZ", true},
      {"*.DIZ", "FILE_ID.DIZX", false}, {"*.DIZ", "DIZ", false},        {"*.DIZ", ".DIZ", true},
      {"*.SDI", "DESC.SDI", true},      {"*.SDI", "FILE_ID.DIZ", false}, {"?.DIZ", "A.DIZ", true},
      {"?.DIZ", "AB.DIZ", false},       {"*", "anything", true},        {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxCxxB", false},      {"*.*", "NODOT", false},         {"F*.DIZ", "F.DIZ.DIZ", true},
      {"\xc4*.DIZ", "\xc4X.DIZ", true}, {"*.diz", "X.DIZ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(names, components_and_depth) {
  struct {
    const char* path;
    const char* last;
    int depth;
  } cases[] = {
      {"FILE_ID.DIZ", "FILE_ID.DIZ", 0}, {"sub/FILE_ID.DIZ", "FILE_ID.DIZ", 1},
      {"a/b/c.diz", "c.diz", 2},         {"DOS\\SUB\\FILE_ID.DIZ", "FILE_ID.DIZ", 2},
      {"../x.DIZ", "x.DIZ", 1},          {"/tmp/evil/x.DIZ", "x.DIZ", 2},
      {"folder/", "folder", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_component(c.path), c.last) << c.path;
    EXPECT_EQ(depth_of(c.path), c.depth) << c.path;
  }
}

TEST(names, plain_names_only) {
  EXPECT_TRUE(plain_name("FILE_ID.DIZ"));
  EXPECT_TRUE(plain_name(".DIZ"));
  for (const char* name : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(plain_name(name)) << name;
  EXPECT_FALSE(plain_name(std::string_view("a\0b", 3)));
}

TEST(names, literal_for_unzip) {
  EXPECT_EQ(literal_for_unzip("FILE_ID.DIZ"), "FILE_ID.DIZ");
  EXPECT_EQ(literal_for_unzip("a*b?[c].DIZ"), "a[*]b[?][[]c].DIZ");
  EXPECT_EQ(literal_for_unzip("-d/tmp/FILE_ID.DIZ"), "[-]d/tmp/FILE_ID.DIZ");  // never an option
  EXPECT_EQ(literal_for_unzip("a-b.DIZ"), "a-b.DIZ");
}

TEST(names, safe_text_for_the_terminal) {
  struct {
    std::string text, safe;
  } cases[] = {
      {"FILE_ID.DIZ", "FILE_ID.DIZ"},
      {"\x1b]0;PWNED\x07\x1b[2K\rFAKE.DIZ", "\\033]0;PWNED\\a\\033[2K\\rFAKE.DIZ"},
      {"tab\there\n", "tab\\there\\n"},
      {"\xc4\x7f", "\\304\\177"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_text(c.text, false), c.safe) << c.safe;
    EXPECT_EQ(safe_text(c.text, true), c.safe) << c.safe;
  }
#ifdef _WIN32
  EXPECT_EQ(safe_text("C:\\BBS\\UP\\A.ARJ", false), "C:\\BBS\\UP\\A.ARJ");  // the separator as it is
#else
  EXPECT_EQ(safe_text("back\\slash", false), "back\\\\slash");
#endif
  // A UTF-8 name as it is where UTF-8 is shown, escaped elsewhere; a C1
  // control, though valid UTF-8, never comes through.
  EXPECT_EQ(safe_text("J\xc3\xbcrgen \xd0\x96.zip", true), "J\xc3\xbcrgen \xd0\x96.zip");
  EXPECT_EQ(safe_text("J\xc3\xbcrgen.zip", false), "J\\303\\274rgen.zip");
  EXPECT_EQ(safe_text("x\xc2\x9b" "31m", true), "x\\302\\23331m");
}

}  // namespace
}  // namespace pkunzip
