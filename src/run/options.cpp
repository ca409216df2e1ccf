/*
 * Turns the arguments into an options value, stopping at the first error, which is left as text
 * for the caller to show.
 */
#include "run/options.h"

namespace notalis {

options parse_options(const std::vector<std::string>& args) {
  options opts;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" is too short to be an option and is taken as the configuration file.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "-h" || arg == "--help") {
      opts.help = true;
    } else if (arg == "--version") {
      opts.version = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      opts.dry_run = true;
    } else if (arg == "--summary") {
      opts.summary = true;
    } else if (arg == "--output" || arg == "-o" || arg.starts_with("--output=")) {
      if (arg.starts_with("--output=")) {
        opts.output = arg.substr(9);
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the file even when it starts with "-".
        opts.output = args[++i];
      }
      if (opts.output.empty()) {
        opts.error = "option --output needs a file";
        return opts;
      }
    } else {
      opts.error = "unknown option " + arg;
      return opts;
    }
  }
  if (i < args.size()) opts.config = args[i];
  return opts;
}

}  // namespace notalis
