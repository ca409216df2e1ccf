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
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "-h" || arg == "--help") {
      opts.help = true;
    } else if (arg == "--version") {
      opts.version = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      opts.dry_run = true;
    } else if (arg == "--summary") {
      opts.summary = true;
    } else if (arg == "--output" || arg == "-o") {
      if (i + 1 == args.size()) {
        opts.error = "option " + arg + " needs a file";
        return opts;
      }
      opts.output = args[++i];
    } else if (arg.rfind("--output=", 0) == 0) {
      opts.output = arg.substr(9);
    } else {
      opts.error = "unknown option " + arg;
      return opts;
    }
    if (opts.output.empty() && (arg == "--output" || arg == "-o" || arg.rfind("--output=", 0) == 0)) {
      opts.error = "option --output needs a file";
      return opts;
    }
  }
  if (i < args.size()) opts.config = args[i];
  return opts;
}

}  // namespace notalis
