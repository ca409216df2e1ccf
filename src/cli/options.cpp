#include "cli/options.h"

#include <cstdlib>

namespace notalis {

namespace {

// The value of an option that takes one: "--name=VALUE", or the next
// argument. False when there is none.
bool option_value(const std::vector<std::string>& args, std::size_t& i, const std::string& long_name,
                  std::string& value) {
  const std::string& arg = args[i];
  if (arg.starts_with(long_name + "=")) {
    value = arg.substr(long_name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

// Short options as POSIX tools take them: bundled (-qn is -q -n), and a
// value attached to the option that takes one (-j4, -oFILE). Everything
// after "--" stays as it is.
std::vector<std::string> with_short_options_apart(const std::vector<std::string>& args) {
  std::vector<std::string> apart;
  bool operands_only = false;
  for (const std::string& arg : args) {
    if (operands_only || arg.size() <= 2 || arg[0] != '-' || arg[1] == '-') {
      operands_only = operands_only || arg == "--";
      apart.push_back(arg);
      continue;
    }
    for (std::size_t i = 1; i < arg.size(); ++i) {
      apart.push_back(std::string("-") + arg[i]);
      if (arg[i] == 'j' || arg[i] == 'o') {
        if (i + 1 < arg.size()) apart.push_back(arg.substr(i + 1));
        break;
      }
    }
  }
  return apart;
}

}  // namespace

bool parse_drive(const std::string& text, char& letter, std::string& folder) {
  if (text.size() < 3 || text[1] != '=') return false;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  letter = c;
  folder = text.substr(2);
  return true;
}

options parse_options(const std::vector<std::string>& given) {
  const std::vector<std::string> args = with_short_options_apart(given);
  options opts;
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      opts.configs.push_back(arg);
      continue;
    }
    std::string value;
    if (arg == "--") {
      operands_only = true;
    } else if (arg == "-h" || arg == "--help") {
      opts.help = true;
    } else if (arg == "--version") {
      opts.version = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      opts.dry_run = true;
    } else if (arg == "--summary") {
      opts.summary = true;
    } else if (arg == "-q" || arg == "--quiet") {
      opts.quiet = true;
    } else if (arg == "--add-new") {
      opts.add_new = true;
    } else if (arg == "--follow-any-link") {
      opts.follow_any_link = true;
    } else if (arg == "--refresh-sizes") {
      opts.refresh_sizes = true;
    } else if (arg == "--diff" || arg == "--diff=raw") {
      opts.diff = true;
      opts.diff_raw = arg == "--diff=raw";
    } else if (arg == "--tidy") {
      opts.tidy = true;
    } else if (arg == "--width" || arg.starts_with("--width=") || arg == "--max-lines" ||
               arg.starts_with("--max-lines=")) {
      const bool width = arg.starts_with("--width");
      const std::string name = width ? "--width" : "--max-lines";
      char* end = nullptr;
      long n = 0;
      if (option_value(args, i, name, value) && !value.empty() && value[0] != '-')
        n = std::strtol(value.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || n < 1 || n > 10000) {
        opts.error = "option " + name + " needs a number from 1 to 10000";
        return opts;
      }
      (width ? opts.width : opts.max_lines) = static_cast<int>(n);
    } else if (arg == "--changes") {
      opts.changes = true;
    } else if (arg == "--missing") {
      opts.missing = true;
    } else if (arg == "--settle" || arg.starts_with("--settle=")) {
      char* end = nullptr;
      long seconds = -1;
      if (option_value(args, i, "--settle", value) && !value.empty() && value[0] != '-')
        seconds = std::strtol(value.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || seconds < 0 || seconds > 31536000) {
        opts.error = "option --settle needs a number of seconds from 0 to 31536000";
        return opts;
      }
      opts.settle_seconds = static_cast<int>(seconds);
    } else if (arg == "-o" || arg == "--output" || arg.starts_with("--output=")) {
      if (!option_value(args, i, "--output", opts.output) || opts.output.empty()) {
        opts.error = "option --output needs a file";
        return opts;
      }
    } else if (arg == "--extractor-timeout" || arg.starts_with("--extractor-timeout=")) {
      char* end = nullptr;
      long seconds = 0;
      if (option_value(args, i, "--extractor-timeout", value) && !value.empty())
        seconds = std::strtol(value.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || seconds < 1 || seconds > 86400) {
        opts.error = "option --extractor-timeout needs a number of seconds from 1 to 86400";
        return opts;
      }
      opts.extractor_timeout = static_cast<int>(seconds);
    } else if (arg == "-j" || arg == "--jobs" || arg.starts_with("--jobs=")) {
      char* end = nullptr;
      long jobs = 0;
      if (option_value(args, i, "--jobs", value) && !value.empty()) jobs = std::strtol(value.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || jobs < 1 || jobs > 256) {
        opts.error = "option --jobs needs a number from 1 to 256";
        return opts;
      }
      opts.jobs = static_cast<int>(jobs);
    } else if (arg == "--drive" || arg.starts_with("--drive=")) {
      char letter = 0;
      std::string folder;
      if (!option_value(args, i, "--drive", value) || !parse_drive(value, letter, folder)) {
        opts.error = "option --drive needs LETTER=FOLDER, as in --drive C=/srv/bbs";
        return opts;
      }
      opts.drives[letter] = folder;
    } else {
      opts.error = "unknown option " + arg;
      return opts;
    }
  }
  return opts;
}

}  // namespace notalis
