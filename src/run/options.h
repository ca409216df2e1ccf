// The command line: notalis [OPTION]... CONFIG [IGNORED]...
#ifndef NOTALIS_RUN_OPTIONS_H
#define NOTALIS_RUN_OPTIONS_H

#include <string>
#include <vector>

namespace notalis {

struct options {
  bool help = false;
  bool version = false;
  bool dry_run = false;  // -n, --dry-run: write nothing, say what would be done
  bool summary = false;  // --summary: one line of totals at the end
  std::string output;    // --output FILE: the new listing goes to FILE
  std::string config;    // the configuration file; empty when not given
  std::string error;     // what is wrong with the command line, if anything
};

// Options in the GNU style: long ones as --name or --name=VALUE, "--"
// ends them; the first other argument is the configuration file and the
// rest are ignored.
options parse_options(const std::vector<std::string>& args);

}  // namespace notalis

#endif
