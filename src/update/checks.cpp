/*
 * Runs pkunzip -t and the operator's scanner on an upload and puts any failure into words for a
 * report. damage() and unclean() both go through run(), which starts the program in the checks
 * folder, waits, collects what it wrote and empties the folder for the next one. The outcome and
 * the collected text then become one short reason, or nothing when the program passed. The folder
 * and the error file are made once, in the constructor, and shared by all runs, so programs must
 * run one after another.
 */
#include "update/checks.h"

#include <cerrno>

#include "format/extractor_status.h"
#include "format/report.h"
#include "platform/signals.h"
#include "update/failure.h"

namespace notalis {

namespace {

// A scanner reads the upload and writes, if anything, a report: a file
// it writes larger than this is no report.
constexpr std::int64_t scanner_file_bytes = std::int64_t(16) << 20;

// What a program's words are kept to in a report line.
constexpr std::size_t said_at_most = 200;

// The first line of `text` that holds more than blanks, without its line
// end, its control bytes shown.
std::string first_said_line(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.find_first_not_of(' ') != std::string_view::npos) {
      // Cut before the control bytes are shown, so the result can be longer than the limit: an ESC
      // counts as one byte here but comes out as the two of "^[".
      if (line.size() > said_at_most) line = line.substr(0, said_at_most);
      return with_controls_shown(line);
    }
    // The last line had no LF, so there is nothing left to look at.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

// Quotes have no meaning here: a blank always ends a word. "scan -v --file={}" gives three words,
// while "scan -v" gives none.
std::vector<std::string> scanner_words(std::string_view value) {
  std::vector<std::string> words;
  bool names_upload = false;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ' || value[i] == '\t') {
      ++i;
      continue;
    }
    std::size_t end = value.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = value.size();
    words.emplace_back(value.substr(i, end - i));
    // The program's own word does not count, so a "{}" there alone still leaves the upload unnamed
    // and the list empty.
    if (words.size() > 1 && words.back().find("{}") != std::string::npos) names_upload = true;
    i = end;
  }
  if (!names_upload) words.clear();
  return words;
}

// The path goes in after the value was split, so a path with blanks stays within one argument:
// "--file={}" and "/up/A B.ZIP" give "--file=/up/A B.ZIP".
std::vector<std::string> scanner_arguments(const std::vector<std::string>& words, const std::string& path) {
  std::vector<std::string> args;
  for (std::size_t w = 1; w < words.size(); ++w) {
    std::string arg;
    const std::string& word = words[w];
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word.compare(i, 2, "{}") == 0) {
        arg += path;
        // Steps over the "}" as well. The inserted path is not searched again, so a "{}" in a file
        // name stays as it is.
        ++i;
      } else {
        arg.push_back(word[i]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// The leads come off in this order because the archive's name stands at the front only once
// "pkunzip: " is gone: "pkunzip: A.ZIP: bad CRC" becomes "A.ZIP: bad CRC", then "bad CRC". The
// name is compared with its control bytes shown, as first_said_line() has already changed them in
// the message.
std::string damage_reason(std::string_view messages, const std::string& archive, int status) {
  std::string line = first_said_line(messages);
  for (const std::string& lead : {std::string("pkunzip: "), with_controls_shown(archive) + ": "})
    if (line.starts_with(lead)) line.erase(0, lead.size());
  return line.empty() ? "pkunzip status " + std::to_string(status) : line;
}

std::string outcome_words(const program_outcome& outcome, int time_limit_seconds) {
  if (outcome.status == -1)
    return "could not start" + (outcome.start_reason.empty() ? std::string() : ": " + outcome.start_reason);
  // Tested before the status, so a program stopped at its limit is reported by that limit and not
  // by the signal or status it ended with. Further down, a status of 0x109 reads as "ended by
  // signal 9".
  if (outcome.timed_out) return "stopped after " + counted(time_limit_seconds, "second", "seconds");
#ifndef _WIN32
  // A POSIX child that did not exit: 0x100 and the signal that ended it.
  if (outcome.status >= 0x100 && outcome.status < 0x200)
    return "ended by signal " + std::to_string(outcome.status & 0xff);
#endif
  return "status " + std::to_string(outcome.status);
}

// Keeps a reference to the settings, which must outlive this object. When neither check is asked
// for it returns with no folder or files set up, so damage() and unclean() are for callers that
// have asked testing() or scanning() first.
upload_checks::upload_checks(const settings& s, run_scratch& scratch) : settings_(s) {
  if (!testing() && !scanning()) return;
  folder_ = join_path(scratch.path(), "checks");
  output_path_ = join_path(scratch.path(), "checks.out");
  std::string errors = join_path(scratch.path(), "checks.err");
  errors_ = create_new_file(errors);
  if (!errors_) last_error().fatal("Can't Make Scratch Folder\n", errors);
  if (!make_folder(folder_)) last_error().fatal("Can't Make Scratch Folder\n", folder_);
  if (scanning()) {
    const std::string& program = s.request.scan.front();
    // A path is taken as it is, from where the run was started; a bare
    // name is looked for on PATH, never in the working folder.
    if (program.find('/') != std::string::npos || program.find('\\') != std::string::npos) {
      // Made absolute because the program is started in the checks folder, where a relative path
      // would lead elsewhere.
      scanner_ = absolute_path(program);
    } else {
      scanner_ = find_program(program);
    }
  }
}

program_outcome upload_checks::run(const std::string& program, const std::vector<std::string>& args, int time_limit,
                                   std::string& errors, std::string& output) {
  program_outcome outcome;
  {
    // Its memory is this process's own bound, which it inherits.
    child_bounds bounds;
    // Holds for pkunzip -t as well as for the scanner, since both are started here.
    bounds.file_bytes = scanner_file_bytes;
    bounds.cpu_seconds = time_limit;
    child_process child(program, args, folder_, output_path_, errors_, time_limit, bounds);
    while (!child.done()) {
      // Leaves the wait at once; check_stop() below then throws, and the child object is destroyed
      // on the way out, before any outcome is read.
      if (pending_stop_signal() != 0) break;
      child_process::wait_for_any({&child});
    }
    check_stop();
    outcome = child.outcome();
  }
  // Both texts are read up to a fixed size, after the block above has done away with the child
  // object.
  take_contents(errors_, errors, program_words_bytes);
  read_file(output_path_, output, program_words_bytes);
  // Whatever the program left in its folder goes with it.
  empty_folder(folder_);
  return outcome;
}

std::optional<std::string> upload_checks::damage(const std::string& archive) {
  std::string errors, output;
  const int limit = settings_.request.extractor_timeout;
  program_outcome outcome = run(settings_.extractor, {"-t", archive}, limit, errors, output);
  if (outcome.status == 0) return std::nullopt;
  // Only this status has pkunzip's own message quoted. The failures that reach the last line, such
  // as a time limit or a signal, are worded from the outcome instead.
  if (outcome.status == extractor_status::unreadable)
    return "damaged archive (" + damage_reason(errors, archive, outcome.status) + ")";
  if (outcome.status == extractor_status::not_an_archive)
    return std::string("untested archive (pkunzip -t reads no archive of its format)");
  return "damaged archive (pkunzip -t: " + outcome_words(outcome, limit) + ")";
}

std::optional<std::string> upload_checks::unclean(const std::string& upload) {
  const int limit = settings_.request.scan_timeout;
  program_outcome outcome;
  std::string errors, output;
  if (scanner_) {
    outcome = run(*scanner_, scanner_arguments(settings_.request.scan, upload), limit, errors, output);
  } else {
    // With no program to start, run() is skipped, and the reason reaches the report through the
    // same wording as a failed start.
    outcome.start_reason = "no program " + with_controls_shown(settings_.request.scan.front()) + " on PATH";
  }
  // A status of 0 is not enough: a scanner that ran into its time limit has not passed the upload.
  if (outcome.status == 0 && !outcome.timed_out) return std::nullopt;
  // Standard output is asked first and standard error only when it says nothing. Status 1 with
  // "A.EXE: infected" on output gives "status 1: A.EXE: infected".
  std::string said = first_said_line(output);
  if (said.empty()) said = first_said_line(errors);
  std::string words = outcome_words(outcome, limit);
  return said.empty() ? words : words + ": " + said;
}

}  // namespace notalis
