// Random listings drawn from the bytes that matter to the format, run
// through the real programs: no crash, exit 0, every line outside a
// rewritten entry back byte for byte, and a second run changes nothing.
#include <random>

#include <gtest/gtest.h>

#include "format/dos_text.h"
#include "support/archive_maker.h"
#include "support/board.h"

using namespace testing_support;

namespace {

// No letter of the archives' names, so that only the entries put in on
// purpose can name a present archive.
const std::string alphabet = std::string(".|  \t\r\n\x1a\xc4") + "0123456789ABCDXYabcdxy";

std::string random_text(std::mt19937& random, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
  return text;
}

// KEEP.ZIP's description matches its entry; NEW.ZIP's does not.
const std::string keep_entry = "KEEP.ZIP" + std::string(12, ' ') + "1  01-01-90  Same Text\r\n";
const std::string new_entry = "NEW.ZIP" + std::string(13, ' ') + "1  01-01-90  Old text\r\n";

std::string random_listing(std::mt19937& random, bool with_rewrites) {
  std::string listing;
  int pieces = static_cast<int>(random() % 12);
  for (int i = 0; i < pieces; ++i) {
    listing += random_text(random, random() % 300);
    switch (random() % 4) {
      case 0:
        listing += "\r\n" + keep_entry + "   | Uploaded by: Someone\r\n";
        break;
      case 1:
        if (with_rewrites) listing += "\n" + new_entry + "\t| Downloaded: [1]\r\n  dropped line\r\n";
        break;
      default:
        break;
    }
  }
  return listing;
}

// The lines of `listing` that are not part of a NEW.ZIP entry.
std::vector<std::string> lines_outside_rewrites(const std::string& listing) {
  std::vector<std::string> kept;
  bool in_rewrite = false;
  for (const std::string& line : notalis::split_dos_lines(listing, notalis::text_rule::exact)) {
    if (line.rfind("NEW.ZIP ", 0) == 0) {
      in_rewrite = true;
      continue;
    }
    if (in_rewrite && !line.empty() &&
        (line[0] == ' ' || line[0] == '\t' || line[0] == '\n' || line[0] == '\v' || line[0] == '\f' || line[0] == '\r'))
      continue;
    in_rewrite = false;
    kept.push_back(line);
  }
  return kept;
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& line : whole)
    if (at < part.size() && line == part[at]) ++at;
  return at == part.size();
}

TEST(property, random_listings) {
  std::mt19937 random(1993);
  int rewritten = 0;
  for (int round = 0; round < 80; ++round) {
    bool with_rewrites = round % 2 == 1;
    board b;
    make_zip_with_description(b.uploads() / "KEEP.ZIP", "SAME TEXT\r\nmore\r\n");
    make_zip_with_description(b.uploads() / "NEW.ZIP", "New text\r\nsecond\r\n");
    const std::string listing = random_listing(random, with_rewrites);
    b.set_listing(listing);
    outcome first = b.run_notalis();
    ASSERT_EQ(first.status, 0) << "round " << round << first.out << first.err;
    const std::string after = b.listing_bytes();
    if (!with_rewrites) {
      EXPECT_EQ(after, notalis::as_dos_text(listing)) << "round " << round;
    } else {
      rewritten += after.find("New text") != std::string::npos;
      EXPECT_TRUE(
          is_subsequence(lines_outside_rewrites(listing), notalis::split_dos_lines(after, notalis::text_rule::exact)))
          << "round " << round;
    }
    outcome second = b.run_notalis();
    ASSERT_EQ(second.status, 0) << "round " << round;
    EXPECT_EQ(b.listing_bytes(), after) << "round " << round;
  }
  EXPECT_GE(rewritten, 20);
}

}  // namespace
