/*
 * Pins the exact words and values the upload checks give for fixed input: how a scanner command is
 * split and filled in, how damage and a program's end are worded, and what the CRC-32 and the
 * quarantine note come to.
 */
#include "update/checks.h"

#include <gtest/gtest.h>

#include "update/dupes.h"
#include "update/quarantine.h"

namespace notalis {
namespace {

TEST(checks, scanner_words_need_the_upload) {
  using words = std::vector<std::string>;
  // An empty `expected` stands for a command that cannot be used: blank, without a {}, or with {}
  // in the program's place.
  struct {
    const char* value;
    words expected;
  } cases[] = {
      {"clamdscan --fdpass --no-summary {}", {"clamdscan", "--fdpass", "--no-summary", "{}"}},
      {"  scan\t--file={}  ", {"scan", "--file={}"}},
      {"clamdscan --fdpass", {}},  // never told the upload
      {"{}", {}},                  // the upload is no program
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanner_words(c.value), c.expected) << c.value;
  // Each {} is the path as it is, blanks and shell characters alike.
  EXPECT_EQ(scanner_arguments({"scan", "-v", "--file={}", "{}{}"}, "/up/A B;$(x).ZIP"),
            (words{"-v", "--file=/up/A B;$(x).ZIP", "/up/A B;$(x).ZIP/up/A B;$(x).ZIP"}));
}

TEST(checks, reasons_in_words) {
  // Only the first line counts, less the program's name and the archive's path in front of it.
  EXPECT_EQ(damage_reason("pkunzip: /up/A.ZIP: Truncated ZIP file data\npkunzip: more\n", "/up/A.ZIP", 2),
            "Truncated ZIP file data");
  EXPECT_EQ(damage_reason("", "/up/A.ZIP", 2), "pkunzip status 2");
  EXPECT_EQ(damage_reason("odd\x1b[2J words\r\n", "/up/A.ZIP", 7), "odd^[[2J words");
  program_outcome never;
  never.start_reason = "No such file or directory";
  EXPECT_EQ(outcome_words(never, 5), "could not start: No such file or directory");
  program_outcome late;
  // The time limit outranks the status, which does not show in the words.
  late.status = 0x109;
  late.timed_out = true;
  EXPECT_EQ(outcome_words(late, 1), "stopped after 1 second");
  program_outcome infected;
  infected.status = 1;
  EXPECT_EQ(outcome_words(infected, 5), "status 1");
}

TEST(checks, crc32_and_the_quarantine_note) {
  EXPECT_EQ(crc32_of(""), 0u);
  EXPECT_EQ(crc32_of("123456789"), 0xcbf43926u);
  // The first part's CRC handed on gives the CRC of the whole, as reading a file in blocks needs.
  EXPECT_EQ(crc32_of("6789", crc32_of("12345")), 0xcbf43926u);
  EXPECT_EQ(quarantine_note("CUT.ZIP", "/srv/up", 1000000000, "damaged archive (cut)"),
            "upload: CUT.ZIP\nfrom: /srv/up\nheld: 2001-09-09 01:46:40 UTC\nwhy: damaged archive (cut)\n");
}

}  // namespace
}  // namespace notalis
