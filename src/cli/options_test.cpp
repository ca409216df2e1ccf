/*
 * Feeds literal argument lists to parse_options and compares the fields of the result. The first
 * test runs a table of whole command lines; the later ones take the options by group: numbers,
 * upload checks, layout, and short forms with drive mappings. Each group covers the value when the
 * option is absent, the ways of giving it, and values that must be refused. No test touches a file
 * or starts a program, since parsing only fills a structure.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

// One row for each command line, with the flags, output, operands and error it must give. The rows
// cover options before and after the operands, both forms of a long option's value, and what "--"
// does to later arguments.
TEST(options, command_lines) {
  struct {
    std::vector<std::string> args;
    // In a row the three booleans stand in this order.
    bool dry_run, summary, quiet;
    std::string output;
    std::vector<std::string> configs;
    // The exact message, or empty when the command line is accepted.
    std::string error;
  } cases[] = {
      {{"board.cfg"}, false, false, false, "", {"board.cfg"}, ""},
      {{"board.cfg", "area2.cfg", "area3.cfg"}, false, false, false, "", {"board.cfg", "area2.cfg", "area3.cfg"}, ""},
      {{"board.cfg", "--dry-run"}, true, false, false, "", {"board.cfg"}, ""},  // options after CONFIG
      {{"board.cfg", "area2.cfg", "-q", "--summary"}, false, true, true, "", {"board.cfg", "area2.cfg"}, ""},
      {{"-n", "board.cfg"}, true, false, false, "", {"board.cfg"}, ""},
      {{"--dry-run", "--summary", "board.cfg"}, true, true, false, "", {"board.cfg"}, ""},
      {{"--output", "new.bbs", "board.cfg"}, false, false, false, "new.bbs", {"board.cfg"}, ""},
      {{"board.cfg", "--output=new.bbs"}, false, false, false, "new.bbs", {"board.cfg"}, ""},
      {{"-o", "new.bbs", "board.cfg"}, false, false, false, "new.bbs", {"board.cfg"}, ""},
      {{"--", "-odd.cfg"}, false, false, false, "", {"-odd.cfg"}, ""},
      {{"board.cfg", "--", "--dry-run"}, false, false, false, "", {"board.cfg", "--dry-run"}, ""},  // after --: an
                                                                                                    // operand
      {{"-"}, false, false, false, "", {"-"}, ""},
      {{}, false, false, false, "", {}, ""},
      {{"--frobnicate", "board.cfg"}, false, false, false, "", {}, "unknown option --frobnicate"},
      {{"board.cfg", "--frobnicate"}, false, false, false, "", {}, "unknown option --frobnicate"},
      {{"--output"}, false, false, false, "", {}, "option --output needs a file"},
      {{"--output=", "board.cfg"}, false, false, false, "", {}, "option --output needs a file"},
      {{"--jobs", "0", "board.cfg"}, false, false, false, "", {}, "option --jobs needs a number from 1 to 256"},
      {{"--settle=x", "board.cfg"},
       false,
       false,
       false,
       "",
       {},
       "option --settle needs a number of seconds from 0 to 31536000"},
  };
  for (const auto& c : cases) {
    options opts = parse_options(c.args);
    // The arguments joined together, so that a failure shows which row it came from.
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    EXPECT_EQ(opts.request.dry_run, c.dry_run) << label;
    EXPECT_EQ(opts.request.summary, c.summary) << label;
    EXPECT_EQ(opts.request.quiet, c.quiet) << label;
    EXPECT_EQ(opts.request.output, c.output) << label;
    EXPECT_EQ(opts.error, c.error) << label;
    // After an error the operands met before it are still in configs: "board.cfg --frobnicate"
    // leaves board.cfg there, though its row lists none. So they are compared only for accepted
    // command lines.
    if (c.error.empty()) {
      EXPECT_EQ(opts.configs, c.configs) << label;
    }
  }
  EXPECT_TRUE(parse_options({"--help"}).help);
  EXPECT_TRUE(parse_options({"-h"}).help);
  EXPECT_TRUE(parse_options({"--version"}).version);
  EXPECT_TRUE(parse_options({"x.cfg", "--add-new"}).request.add_new);
}

// Numeric options: the value without the option, the value in both forms, and the edges of the
// ranges.
TEST(options, values) {
  EXPECT_EQ(parse_options({"x.cfg"}).request.extractor_timeout, 60);
  EXPECT_EQ(parse_options({"--extractor-timeout", "2", "x.cfg"}).request.extractor_timeout, 2);
  EXPECT_EQ(parse_options({"x.cfg", "--extractor-timeout=5"}).request.extractor_timeout, 5);
  // Each value fails in its own way: "0" is below the range, "-3" starts with a minus, "x" and
  // "2s" are not numbers to their end, and "" is empty.
  for (const char* bad : {"0", "-3", "x", "", "2s"})
    EXPECT_NE(parse_options({"--extractor-timeout", bad, "x.cfg"}).error, "") << bad;
  // 0 cannot be asked for with --jobs, so it tells the rest of the program that no number was
  // given.
  EXPECT_EQ(parse_options({"x.cfg"}).request.jobs, 0);
  EXPECT_EQ(parse_options({"-j", "4", "x.cfg"}).request.jobs, 4);
  EXPECT_EQ(parse_options({"x.cfg", "--jobs=1"}).request.jobs, 1);
  // "1000" is above the upper limit of 256.
  for (const char* bad : {"0", "x", "", "1000"}) EXPECT_NE(parse_options({"--jobs", bad, "x.cfg"}).error, "") << bad;
  EXPECT_EQ(parse_options({"x.cfg"}).request.settle_seconds, 120);
  // Here 0 is a proper value, unlike for the other numeric options, whose ranges start at 1.
  EXPECT_EQ(parse_options({"--settle", "0", "x.cfg"}).request.settle_seconds, 0);
  EXPECT_EQ(parse_options({"x.cfg", "--settle=600"}).request.settle_seconds, 600);
  for (const char* bad : {"-1", "x", "", "1m"}) EXPECT_NE(parse_options({"--settle", bad, "x.cfg"}).error, "") << bad;
  EXPECT_TRUE(parse_options({"x.cfg", "--refresh-sizes"}).request.refresh_sizes);
  EXPECT_TRUE(parse_options({"--tidy", "x.cfg"}).request.tidy.tidy);
  EXPECT_EQ(parse_options({"--width", "45", "x.cfg"}).request.tidy.width, 45);
  EXPECT_EQ(parse_options({"--max-lines=10", "x.cfg"}).request.tidy.max_lines, 10);
  for (const char* bad : {"0", "-1", "x", ""}) {
    EXPECT_NE(parse_options({"--width", bad, "x.cfg"}).error, "") << bad;
    EXPECT_NE(parse_options({"--max-lines", bad, "x.cfg"}).error, "") << bad;
  }
}

// The checks of uploads: the scanner's words as given, its time limit,
// the quarantine folder.
TEST(options, upload_checks) {
  // What a run has when none of these options is given.
  options plain = parse_options({"x.cfg"});
  EXPECT_FALSE(plain.request.test);
  EXPECT_TRUE(plain.request.scan.empty());
  EXPECT_EQ(plain.request.scan_timeout, 120);
  EXPECT_EQ(plain.request.quarantine, "");
  EXPECT_FALSE(plain.request.dupes);
  // Mixes options without a value, values in the next argument and a value after "=", so a value
  // taken wrongly would shift everything behind it.
  options all = parse_options(
      {"--test", "--scan", "clamdscan --fdpass {}", "--scan-timeout=30", "--quarantine", "/srv/q", "--dupes", "x.cfg"});
  EXPECT_EQ(all.error, "");
  EXPECT_TRUE(all.request.test);
  // The single argument is split into words, and {} stays a word of its own.
  EXPECT_EQ(all.request.scan, (std::vector<std::string>{"clamdscan", "--fdpass", "{}"}));
  EXPECT_EQ(all.request.scan_timeout, 30);
  EXPECT_EQ(all.request.quarantine, "/srv/q");
  EXPECT_TRUE(all.request.dupes);
  // Only the operand is left over: no option value has slipped in among the configuration files.
  EXPECT_EQ(all.configs, std::vector<std::string>{"x.cfg"});
  EXPECT_EQ(parse_options({"--scan=scan {}", "x.cfg"}).request.scan, (std::vector<std::string>{"scan", "{}"}));
  // Refused are a program without {}, an empty value, and {} with no program before it.
  for (const char* bad : {"clamdscan", "", "{}"}) EXPECT_NE(parse_options({"--scan", bad, "x.cfg"}).error, "") << bad;
  EXPECT_NE(parse_options({"--scan-timeout", "0", "x.cfg"}).error, "");
  // An empty value after "=" and, below, no argument left to take are both errors.
  EXPECT_NE(parse_options({"--quarantine=", "x.cfg"}).error, "");
  EXPECT_NE(parse_options({"x.cfg", "--quarantine"}).error, "");
}

// --layout: the classic layout on request, the listing's own by default.
TEST(options, layout) {
  EXPECT_FALSE(parse_options({"x.cfg"}).request.classic_layout);
  EXPECT_TRUE(parse_options({"--layout=classic", "x.cfg"}).request.classic_layout);
  EXPECT_TRUE(parse_options({"--layout", "classic", "x.cfg"}).request.classic_layout);
  // Of two layouts the later one wins.
  EXPECT_FALSE(parse_options({"--layout=classic", "--layout=listing", "x.cfg"}).request.classic_layout);
  // An unknown word, no value at all and an empty value share one message.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--layout=own", "x.cfg"}, {"--layout"}, {"--layout=", "x.cfg"}})
    EXPECT_EQ(parse_options(wrong).error, "option --layout needs classic or listing");
}

// Short options bundled and with values attached, as POSIX tools take them.
TEST(options, short_option_forms) {
  options bundled = parse_options({"-qn", "x.cfg"});
  EXPECT_TRUE(bundled.request.quiet);
  EXPECT_TRUE(bundled.request.dry_run);
  EXPECT_EQ(parse_options({"-j4", "x.cfg"}).request.jobs, 4);
  // The j ends its bundle with nothing attached, so the 4 comes from the next argument.
  EXPECT_EQ(parse_options({"-qj", "4", "x.cfg"}).request.jobs, 4);
  EXPECT_EQ(parse_options({"-oNEW.BBS", "x.cfg"}).request.output, "NEW.BBS");
  // As a value "-" is taken like any other text; standing alone it would be an operand.
  EXPECT_EQ(parse_options({"-o", "-", "x.cfg"}).request.output, "-");
  // The message names the single letter, because the bundle is split before options are looked up.
  EXPECT_EQ(parse_options({"-qx", "x.cfg"}).error, "unknown option -x");
  // After "--" a bundle is an operand and must not be split.
  EXPECT_EQ(parse_options({"--", "-qn"}).configs, std::vector<std::string>{"-qn"});
  // "c" and "C" are the same drive, so the last mapping replaces the first and two remain.
  options drives = parse_options({"--drive", "c=/srv/pcb", "x.cfg", "--drive=D=/mnt/d", "--drive", "C=/srv/bbs"});
  EXPECT_EQ(drives.error, "");
  EXPECT_EQ(drives.request.drives, (std::map<char, std::string>{{'C', "/srv/bbs"}, {'D', "/mnt/d"}}));
  // "C" and "C=" are too short, "1" is no letter, and the last two lack "=" as their second
  // character.
  for (const char* bad : {"C", "C=", "1=/x", "CC=/x", "C:/x"})
    EXPECT_NE(parse_options({"--drive", bad, "x.cfg"}).error, "") << bad;
}

}  // namespace
}  // namespace notalis
