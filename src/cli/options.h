// The command line: notalis [OPTION]... CONFIG..., options recognised
// wherever they stand.
#ifndef NOTALIS_CLI_OPTIONS_H
#define NOTALIS_CLI_OPTIONS_H

#include <map>
#include <string>
#include <vector>

namespace notalis {

struct options {
  bool help = false;
  bool version = false;
  bool dry_run = false;  // -n, --dry-run: write nothing, say what would be done
  bool summary = false;  // --summary: one line of totals at the end
  bool quiet = false;    // -q, --quiet: no status lines
  bool add_new = false;  // --add-new: entries for archives the listing lacks
  bool follow_any_link = false;  // --follow-any-link: as root, through another's link too
  bool refresh_sizes = false;    // --refresh-sizes: entries get their archives' true sizes
  bool changes = false;          // --changes: a line per change the run makes
  bool missing = false;          // --missing: a line per missing archive and unlisted upload
  bool diff = false;             // --diff: the change as a unified diff, nothing written
  bool diff_raw = false;         // --diff=raw: with the listing's own bytes
  bool tidy = false;             // --tidy: descriptions cleaned before use
  int width = 0;                 // --width N: description lines wrapped at N columns
  int max_lines = 0;             // --max-lines N: descriptions cut to N lines
  int settle_seconds = 120;      // --settle SECONDS: --add-new leaves younger files for later
  std::string output;    // --output FILE: the new listing goes to FILE
  int extractor_timeout = 60;         // --extractor-timeout SECONDS
  int jobs = 0;                       // -j, --jobs N; 0: as many as there are processors
  std::map<char, std::string> drives;  // --drive LETTER=FOLDER, letters upper case
  std::vector<std::string> configs;  // the configuration files, one per area, in order
  std::string error;   // what is wrong with the command line, if anything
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
