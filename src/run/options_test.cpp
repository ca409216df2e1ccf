/*
 * Runs parse_options() over a table of command lines and compares flags, paths and error text row
 * by row, then tries the help and version flags on their own.
 */
#include "run/options.h"

#include <gtest/gtest.h>

namespace notalis {
namespace {

// The configuration file ends the options: in the second row --dry-run comes after board.cfg, so
// dry_run must stay false. A lone "-" counts as a file name, not as an option.
TEST(options, command_lines) {
  struct {
    std::vector<std::string> args;
    bool dry_run, summary;
    std::string output, config, error;
  } cases[] = {
      {{"board.cfg"}, false, false, "", "board.cfg", ""},
      {{"board.cfg", "ignored", "--dry-run"}, false, false, "", "board.cfg", ""},
      {{"-n", "board.cfg"}, true, false, "", "board.cfg", ""},
      {{"--dry-run", "--summary", "board.cfg"}, true, true, "", "board.cfg", ""},
      {{"--output", "new.bbs", "board.cfg"}, false, false, "new.bbs", "board.cfg", ""},
      {{"--output=new.bbs", "board.cfg"}, false, false, "new.bbs", "board.cfg", ""},
      {{"-o", "new.bbs", "board.cfg"}, false, false, "new.bbs", "board.cfg", ""},
      {{"--", "-odd.cfg"}, false, false, "", "-odd.cfg", ""},
      {{"-"}, false, false, "", "-", ""},
      {{}, false, false, "", "", ""},
      {{"--frobnicate", "board.cfg"}, false, false, "", "", "unknown option --frobnicate"},
      {{"--output"}, false, false, "", "", "option --output needs a file"},
      {{"--output=", "board.cfg"}, false, false, "", "", "option --output needs a file"},
  };
  for (const auto& c : cases) {
    options opts = parse_options(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(opts.dry_run, c.dry_run) << label;
    EXPECT_EQ(opts.summary, c.summary) << label;
    EXPECT_EQ(opts.output, c.output) << label;
    EXPECT_EQ(opts.error, c.error) << label;
    // A row with an error asks nothing of config, so the parser may or may not have filled it
    // before it met the bad option.
    if (c.error.empty()) {
      EXPECT_EQ(opts.config, c.config) << label;
    }
  }
  EXPECT_TRUE(parse_options({"--help"}).help);
  EXPECT_TRUE(parse_options({"-h"}).help);
  EXPECT_TRUE(parse_options({"--version"}).version);
}

}  // namespace
}  // namespace notalis
