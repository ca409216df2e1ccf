/*
 * Turns the argument list into an options value in two passes. The first splits bundled short
 * options into single ones, and the second walks the result with one index that moves on whenever
 * an option takes its value from the next argument. Options with a number go through a table of
 * names and ranges, the others through a chain of comparisons. The first wrong option ends the
 * parse with error set, and what was stored before it stays in the result, so error must be looked
 * at first.
 */
#include "cli/options.h"

#include <cstdlib>
#include <string>

#include "text/ascii.h"
#include "update/checks.h"

namespace notalis {

namespace {

// The value of an option that takes one: "--name=VALUE", or the next
// argument. False when there is none.
bool option_value(const std::vector<std::string>& args, std::size_t& i, const std::string& long_name,
                  std::string& value) {
  const std::string& arg = args[i];
  // The value may come out empty, as in "--output=", and the answer is still true. Refusing an
  // empty value is left to the caller.
  if (arg.starts_with(long_name + "=")) {
    value = arg.substr(long_name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  // The next argument is taken whatever it looks like: "--output --quiet" makes "--quiet" the
  // file. The index is left on the value, so the caller's loop steps over it.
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
    // Kept whole are operands, long options, a lone "-", single short options and whatever follows
    // "--". The length test comes first, so an empty argument is never indexed.
    if (operands_only || arg.size() <= 2 || arg[0] != '-' || arg[1] == '-') {
      // The "--" itself is passed on too, because parse_options has to meet it again to know where
      // the options end.
      operands_only = operands_only || arg == "--";
      apart.push_back(arg);
      continue;
    }
    // "-qj4" becomes "-q", "-j", "4". The rest after j or o is a value and is not split into
    // letters. When nothing follows the letter, the next argument serves as the value.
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

// The number an option takes, from `low` to `high`, into `number`; false
// when its value is none or out of range.
bool number_value(const std::vector<std::string>& args, std::size_t& i, const std::string& long_name, long low,
                  long high, int& number) {
  std::string value;
  // An empty value has to be refused here: strtol would read it as 0 and stop at its end, and
  // --settle admits 0.
  if (!option_value(args, i, long_name, value) || value.empty() || value[0] == '-') return false;
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  // "2s" fails because strtol stops at the "s". A number too big for long comes back as the
  // largest long, which is above every range in use.
  if (*end != '\0' || n < low || n > high) return false;
  number = static_cast<int>(n);
  return true;
}

// The option that `arg` is, given as "--name" or "--name=VALUE".
bool is_option(const std::string& arg, const std::string& long_name) {
  // The "=" is part of the prefix, so "--outputs" is not taken for "--output".
  return arg == long_name || arg.starts_with(long_name + "=");
}

}  // namespace

bool parse_drive(const std::string& text, char& letter, std::string& folder) {
  // Three characters are the least: a letter, "=" and one character of folder. "C=" therefore
  // fails, and the two results are written only on success.
  if (text.size() < 3 || text[1] != '=') return false;
  char c = notalis::ascii_upper(text[0]);
  if (c < 'A' || c > 'Z') return false;
  letter = c;
  folder = text.substr(2);
  return true;
}

// Help and version only set their flags and the parse goes on, so a wrong option after --help
// still gives an error.
options parse_options(const std::vector<std::string>& given) {
  const std::vector<std::string> args = with_short_options_apart(given);
  options opts;
  run_request& r = opts.request;
  r.jobs = 0;
  bool operands_only = false;
  // The options that take a number: their names, the range, what the
  // number counts in the words of the error, and where the number goes.
  struct number_option {
    // Empty when there is no short form. That never matches, since an argument that gets as far as
    // the table has at least two characters.
    const char* short_name;
    const char* long_name;
    // Both ends are allowed values.
    long low, high;
    const char* what;
    int* number;
  };
  // The table stores through int pointers, while these two end up as std::size_t, so they wait
  // here until the loop is over. 0 means not given, as their range starts at 1.
  int width = 0, max_lines = 0;
  const number_option numbers[] = {
      {"-j", "--jobs", 1, 256, "a number", &r.jobs},
      {"", "--extractor-timeout", 1, 86400, "a number of seconds", &r.extractor_timeout},
      {"", "--settle", 0, 31536000, "a number of seconds", &r.settle_seconds},
      {"", "--scan-timeout", 1, 86400, "a number of seconds", &r.scan_timeout},
      {"", "--width", 1, 10000, "a number", &width},
      {"", "--max-lines", 1, 10000, "a number", &max_lines},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      opts.configs.push_back(arg);
      continue;
    }
    const number_option* number = nullptr;
    for (const number_option& n : numbers)
      if (arg == n.short_name || is_option(arg, n.long_name)) number = &n;
    std::string value;
    if (number != nullptr) {
      if (!number_value(args, i, number->long_name, number->low, number->high, *number->number)) {
        opts.error = std::string("option ") + number->long_name + " needs " + number->what + " from " +
                     std::to_string(number->low) + " to " + std::to_string(number->high);
        return opts;
      }
    } else if (arg == "--") {
      operands_only = true;
    } else if (arg == "-h" || arg == "--help") {
      opts.help = true;
    } else if (arg == "--version") {
      opts.version = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      r.dry_run = true;
    } else if (arg == "--summary") {
      r.summary = true;
    } else if (arg == "-q" || arg == "--quiet") {
      r.quiet = true;
    } else if (arg == "--add-new") {
      r.add_new = true;
    } else if (arg == "--follow-any-link") {
      r.follow_any_link = true;
    } else if (arg == "--refresh-sizes") {
      r.refresh_sizes = true;
    } else if (arg == "--diff" || arg == "--diff=raw") {
      r.diff = true;
      // The last one given decides: "--diff=raw --diff" leaves diff_raw false.
      r.diff_raw = arg == "--diff=raw";
    } else if (arg == "--tidy") {
      r.tidy.tidy = true;
    } else if (is_option(arg, "--layout")) {
      if (!option_value(args, i, "--layout", value) || (value != "classic" && value != "listing")) {
        opts.error = "option --layout needs classic or listing";
        return opts;
      }
      r.classic_layout = value == "classic";
    } else if (arg == "--changes") {
      r.changes = true;
    } else if (arg == "--missing") {
      r.missing = true;
    } else if (arg == "--dupes") {
      r.dupes = true;
    } else if (arg == "--test") {
      r.test = true;
    } else if (is_option(arg, "--scan")) {
      // An empty word list from scanner_words is how it refuses a value.
      if (!option_value(args, i, "--scan", value) || (r.scan = scanner_words(value)).empty()) {
        opts.error = "option --scan needs a program and its arguments, {} standing for the upload";
        return opts;
      }
    } else if (is_option(arg, "--quarantine")) {
      if (!option_value(args, i, "--quarantine", r.quarantine) || r.quarantine.empty()) {
        opts.error = "option --quarantine needs a folder";
        return opts;
      }
    } else if (arg == "-o" || is_option(arg, "--output")) {
      // A plain "-o" is enough to compare with, as an attached file name has already been split
      // off.
      if (!option_value(args, i, "--output", r.output) || r.output.empty()) {
        opts.error = "option --output needs a file";
        return opts;
      }
    } else if (is_option(arg, "--drive")) {
      char letter = 0;
      std::string folder;
      if (!option_value(args, i, "--drive", value) || !parse_drive(value, letter, folder)) {
        opts.error = "option --drive needs LETTER=FOLDER, as in --drive C=/srv/bbs";
        return opts;
      }
      // The letter is upper case by now, so a later "c=" replaces an earlier "C=".
      r.drives[letter] = folder;
    } else {
      opts.error = "unknown option " + arg;
      return opts;
    }
  }
  r.tidy.width = static_cast<std::size_t>(width);
  r.tidy.max_lines = static_cast<std::size_t>(max_lines);
  return opts;
}

}  // namespace notalis
