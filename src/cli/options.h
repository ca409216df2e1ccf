// The command line: notalis [OPTION]... CONFIG..., options recognised
// wherever they stand.
#ifndef NOTALIS_CLI_OPTIONS_H
#define NOTALIS_CLI_OPTIONS_H

#include <string>
#include <vector>

#include "update/settings.h"

namespace notalis {

struct options {
  bool help = false;
  bool version = false;
  // What the run is asked for, but what the environment adds (drive
  // mappings, the console's character set) and the number of jobs, which
  // stays 0 unless -j gives it.
  run_request request;
  std::vector<std::string> configs;  // the configuration files, one per area, in order
  std::string error;                 // what is wrong with the command line, if anything
};

// Options in the GNU style, before and after the operands: long ones as
// --name or --name=VALUE, "--" ends them. Every operand is a
// configuration file.
options parse_options(const std::vector<std::string>& args);

// "C=/srv/pcb" as a drive mapping: the letter, upper case, and the
// folder; false when it is not one.
bool parse_drive(const std::string& text, char& letter, std::string& folder);

}  // namespace notalis

#endif
