/*
 * Pins the name rules with tables of input and expected result: wildcard matching, cutting paths
 * to a component and counting folders, the choice of names that may be written, Windows folding,
 * and the escapes for unzip and for the terminal. Bytes outside ASCII are spelled in hex, so the
 * cases for CP437 and UTF-8 do not depend on the encoding of the source.
 */
#include "pkunzip/names.h"

#include <gtest/gtest.h>

namespace pkunzip {
namespace {

TEST(names, dos_match) {
  // "*.*" does not match "NODOT", since the dot is a literal here. "F*.DIZ" on "F.DIZ.DIZ" needs
  // the star to be retried after a first ".DIZ" matched too early, and "A*B*C" on "AxxCxxB" must
  // fail though all three letters are there.
  struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.DIZ", "FILE_ID.DIZ", true},   {"*.DIZ", "file_id.diz", true},  {"*.DIZ", "FiLE_iD.DiZ", true},
      {"*.DIZ", "FILE_ID.DIZX", false}, {"*.DIZ", "DIZ", false},         {"*.DIZ", ".DIZ", true},
      {"*.SDI", "DESC.SDI", true},      {"*.SDI", "FILE_ID.DIZ", false}, {"?.DIZ", "A.DIZ", true},
      {"?.DIZ", "AB.DIZ", false},       {"*", "anything", true},         {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxCxxB", false},      {"*.*", "NODOT", false},         {"F*.DIZ", "F.DIZ.DIZ", true},
      {"\xc4*.DIZ", "\xc4X.DIZ", true}, {"*.diz", "X.DIZ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(names, components_and_depth) {
  // Both functions run on each path because they treat its parts differently: a drive goes from
  // the last component, yet in "c:\FILE_ID.DIZ" it counts as one folder. "..", too, adds a level
  // and takes none away. "1:x.DIZ" keeps its prefix, as a drive is a letter.
  struct {
    const char* path;
    const char* last;
    int depth;
  } cases[] = {
      {"FILE_ID.DIZ", "FILE_ID.DIZ", 0},
      {"sub/FILE_ID.DIZ", "FILE_ID.DIZ", 1},
      {"a/b/c.diz", "c.diz", 2},
      {"DOS\\SUB\\FILE_ID.DIZ", "FILE_ID.DIZ", 2},
      {"../x.DIZ", "x.DIZ", 1},
      {"/tmp/evil/x.DIZ", "x.DIZ", 2},
      {"folder/", "folder", 0},
      {"C:PROBE.DIZ", "PROBE.DIZ", 0},
      {"c:\\FILE_ID.DIZ", "FILE_ID.DIZ", 1},
      {"..\\..\\srv\\PWNED.DIZ", "PWNED.DIZ", 3},
      {".\\..\\C:\\..\\x.DIZ", "x.DIZ", 4},
      {"a\\C:x.DIZ", "C:x.DIZ", 1},
      {"1:x.DIZ", "1:x.DIZ", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_component(c.path), c.last) << c.path;
    EXPECT_EQ(depth_of(c.path), c.depth) << c.path;
  }
}

TEST(names, plain_names_only) {
  EXPECT_TRUE(plain_name("FILE_ID.DIZ"));
  EXPECT_TRUE(plain_name(".DIZ"));
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "C:x.DIZ", "NUL.DIZ", "x.DIZ."})
    EXPECT_FALSE(plain_name(name)) << name;
  // The length is given because a view built from the bare literal would end at the zero byte and
  // test only "a", which is a plain name.
  EXPECT_FALSE(plain_name(std::string_view("a\0b", 3)));
}

// One rule for every member on every platform: the name that is left
// once folders and a drive are dropped, or none.
TEST(names, writable_names) {
  struct {
    // A std::string, so that the last row can hold a zero byte within the name.
    std::string stored;
    const char* written;  // nullptr: not written
  } cases[] = {
      {"FILE_ID.DIZ", "FILE_ID.DIZ"},
      {"sub/dir\\FILE_ID.DIZ", "FILE_ID.DIZ"},
      {"C:PROBE.DIZ", "PROBE.DIZ"},
      {"Z:\\PWNED.DIZ", "PWNED.DIZ"},
      {"..\\..\\srv\\victim\\PWNED.DIZ", "PWNED.DIZ"},
      {"J\xc3\xbcrgen.DIZ", "J\xc3\xbcrgen.DIZ"},
      {"\x8e\x99.DIZ", "\x8e\x99.DIZ"},  // CP437
      {"COM10.DIZ", "COM10.DIZ"},
      {"CONSOLE.DIZ", "CONSOLE.DIZ"},
      {"LPT.DIZ", "LPT.DIZ"},
      {".DIZ", ".DIZ"},
      {"", nullptr},
      {"sub/", nullptr},
      {"..", nullptr},
      {"a/.", nullptr},
      {"C:", nullptr},
      {"ab:c.diz", nullptr},
      {"FILE_ID.DIZ:stream", nullptr},
      {"a\\C:x.DIZ", nullptr},
      {"LPT1.DIZ", nullptr},
      {"lpt9", nullptr},
      {"PRN.DIZ", nullptr},
      {"con", nullptr},
      {"Aux.tar.gz", nullptr},
      {"nul .DIZ", nullptr},
      {"COM0.DIZ", nullptr},
      {"COM\xc2\xb9.DIZ", nullptr},
      {"LPT\xc2\xb3.DIZ", nullptr},
      {"com\xfd.diz", nullptr},
      {"CONOUT$.DIZ", nullptr},
      {"FILE_ID.DIZ.", nullptr},
      {"FILE_ID.DIZ ", nullptr},
      {"a<b.DIZ", nullptr},
      {"a>b.DIZ", nullptr},
      {"a\"b.DIZ", nullptr},
      {"a|b.DIZ", nullptr},
      {"a?b.DIZ", nullptr},
      {"a*b.DIZ", nullptr},
      {"tab\there.DIZ", nullptr},
      {"del\x7f.DIZ", nullptr},
      {std::string("a\0b.DIZ", 7), nullptr},
  };
  for (const auto& c : cases) {
    // Starts with text in it, so that a name that is accepted also proves `why` was cleared.
    std::string why = "stale";
    std::optional<std::string> name = writable_name(c.stored, why);
    if (c.written == nullptr) {
      // The message is evaluated only when the expectation fails, that is when `name` holds a
      // value, so *name is never read while empty.
      EXPECT_FALSE(name) << c.stored << " -> " << *name;
      EXPECT_FALSE(why.empty()) << c.stored;
    } else {
      EXPECT_EQ(name, std::optional<std::string>(c.written)) << c.stored << ": " << why;
      EXPECT_TRUE(why.empty()) << c.stored;
    }
  }
}

// Names that are one file on Windows are one name everywhere.
TEST(names, folded_as_windows_folds) {
  // The rows mix encodings on purpose: 0x84 in CP437 and c3 84 in UTF-8 are the small and the
  // capital form of one letter. The rows marked false guard against folding too much, as with
  // sharp s and "SS".
  struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"FILE_ID.DIZ", "file_id.diz", true},
      {"J\xc3\xbcrgen.DIZ", "J\xc3\x9cRGEN.DIZ", true},  // u and U with diaeresis, UTF-8
      {"\x84.DIZ", "\x8e.DIZ", true},                    // a and A with diaeresis, CP437
      {"\x84.DIZ", "\xc3\x84.DIZ", true},                // CP437 and UTF-8 of one letter
      {"\xd0\xb6.DIZ", "\xd0\x96.DIZ", true},            // Cyrillic zhe
      {"\xcf\x82.DIZ", "\xce\xa3.DIZ", true},            // final sigma
      {"\xc5\x82.DIZ", "\xc5\x81.DIZ", true},            // l with stroke
      {"\xc3\xbf.DIZ", "\xc5\xb8.DIZ", true},            // y with diaeresis
      {"A.DIZ", "B.DIZ", false},
      {"\xc3\x9f.DIZ", "SS.DIZ", false},  // sharp s has no capital of one letter
      {"\x84.DIZ", "\x85.DIZ", false},
  };
  // Comparing the folds with each other leaves open which case they are in; the line after the
  // loop settles that it is upper case.
  for (const auto& c : cases) EXPECT_EQ(fold(c.a) == fold(c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(fold("file_id.diz"), "FILE_ID.DIZ");
}

TEST(names, literal_for_unzip) {
  EXPECT_EQ(literal_for_unzip("FILE_ID.DIZ"), "FILE_ID.DIZ");
  // "[" becomes "[[]" while the "]" after "c" stays bare.
  EXPECT_EQ(literal_for_unzip("a*b?[c].DIZ"), "a[*]b[?][[]c].DIZ");
  EXPECT_EQ(literal_for_unzip("-d/tmp/FILE_ID.DIZ"), "[-]d/tmp/FILE_ID.DIZ");  // never an option
  EXPECT_EQ(literal_for_unzip("a-b.DIZ"), "a-b.DIZ");
}

TEST(names, safe_text_for_the_terminal) {
  // None of these texts holds a printable UTF-8 character, so both settings of `utf8` must give
  // the same result. In the last row 0xc4 could begin a two-byte character, but 0x7f cannot
  // continue one, so each is escaped by itself.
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
  // Doubling it keeps a name that really contains a backslash and "033" apart from an escaped
  // control byte.
  EXPECT_EQ(safe_text("back\\slash", false), "back\\\\slash");
#endif
  // A UTF-8 name as it is where UTF-8 is shown, escaped elsewhere; a C1
  // control, though valid UTF-8, never comes through.
  EXPECT_EQ(safe_text("J\xc3\xbcrgen \xd0\x96.zip", true), "J\xc3\xbcrgen \xd0\x96.zip");
  EXPECT_EQ(safe_text("J\xc3\xbcrgen.zip", false), "J\\303\\274rgen.zip");
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
  // "\x9b31" would be read as one number.
  EXPECT_EQ(safe_text("x\xc2\x9b"
                      "31m",
                      true),
            "x\\302\\23331m");
}

}  // namespace
}  // namespace pkunzip
