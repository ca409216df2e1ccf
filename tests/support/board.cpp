/*
 * Sets up a board in a temporary folder and runs programs against it. The board's constructor
 * makes the folders and writes the configuration; start_notalis() fills in whatever the test left
 * open in run_options and hands the command to a started_program, whose wait() collects the status
 * and the output captured in files. The with_extractor functions prepare a folder with a copy of
 * notalis and a substitute pkunzip, and return options that lead a later run there. The remaining
 * helpers read, write, date and lock files.
 */
#include "support/board.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {

file_facts facts_of(const fs::path& path, bool follow) {
  std::optional<notalis::file_info> info =
      follow ? notalis::stat_path(path.string()) : notalis::lstat_path(path.string());
  if (!info) return {};
  // Whole seconds only, the fraction cut off, so that the value compares with one given to
  // set_mtime().
  return {info->identity.inode, info->links, info->mode, info->identity.mtime_ns / 1000000000};
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  auto when = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  // file_clock may count from another epoch than the system clock, so the time is converted, not
  // just cast.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

listing_lock::listing_lock(const fs::path& listing) : file_(notalis::open_regular_file(listing.string(), false)) {
  // Tried once, without waiting. held_ keeps the answer of this attempt: release() gives up the
  // handle but does not reset it.
  held_ = file_ && notalis::try_lock_file(file_) == notalis::lock_outcome::locked;
}

namespace {

// Removes what it can, once each: a file another process holds open
// (Windows) stays, and nothing here waits for it to go.
void remove_tree(const fs::path& path) {
  std::error_code ignored;
  // symlink_status() looks at the link itself, so a link to a folder is removed as a link and what
  // it points to stays. The error codes matter as this runs from a destructor, where a filesystem
  // exception would end the test program.
  if (fs::is_directory(fs::symlink_status(path, ignored))) {
    // The names are gathered first so that nothing is deleted from a folder while it is being
    // iterated.
    std::vector<fs::path> inside;
    for (fs::directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored))
      inside.push_back(it->path());
    for (const fs::path& p : inside) remove_tree(p);
  }
  fs::remove(path, ignored);
}

}  // namespace

temp_folder::~temp_folder() { remove_tree(path_); }

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Buffered bytes may fail only when they reach the disk; left to the stream's destructor, that
  // failure would go unnoticed.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  // For an empty file this sets the fail bit of `bytes`, as nothing was inserted, but str() still
  // gives the empty string wanted.
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The iterator's order is unspecified, so tests could not compare the list without sorting.
  std::sort(names.begin(), names.end());
  return names;
}

outcome started_program::result() const {
  return {status_, read_file(capture_.path() / "out"), read_file(capture_.path() / "err")};
}

bool wait_until(const std::function<bool()>& done, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(program_time_limit_seconds);
  // The condition is looked at before the clock, so one that already holds costs no sleep.
  // ADD_FAILURE does not stop the test, so the caller must heed the false.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited " << program_time_limit_seconds << " s in vain for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

started_program::~started_program() {
  if (ended_) return;
  kill_hard();
  // Members are destroyed after this body, so the killed program is given time to go before
  // capture_ removes the folder its output is in.
  ended_within(program_time_limit_seconds);
}

outcome started_program::wait() {
  if (ended_within(program_time_limit_seconds)) return result();
  kill_hard();
  ADD_FAILURE() << "still running after " << program_time_limit_seconds << " s, killed: " << command_;
  // Waited for again after the kill, so that the output is read once the program has ended. The
  // status is then set to -1, lest the kill's own status pass for the program's result.
  ended_within(program_time_limit_seconds);
  outcome killed = result();
  killed.status = -1;
  return killed;
}

outcome run_program(const std::vector<std::string>& argv, const run_options& options) {
  return started_program(argv, options).wait();
}

board::board() {
  fs::create_directory(uploads());
  fs::create_directory(work());
  fs::create_directory(scratch_parent());
  for (const fs::path& p : {uploads(), work(), scratch_parent()})
    fs::permissions(p, fs::perms::all, fs::perm_options::add);
  configure(uploads().string(), listing().string());
}

void board::configure(const std::string& upload_folder, const std::string& listing_path) const {
  write_file(config(), "notalis test board\r\nsecond line\r\n" + upload_folder + "\r\n" + listing_path + "\r\n");
}

std::unique_ptr<started_program> board::start_notalis(run_options options) const {
  if (options.cwd.empty()) options.cwd = work();
  // emplace() leaves an existing entry alone, so a test's own value wins, including an empty one,
  // which stands for unsetting the variable.
  options.env.emplace("TMPDIR", scratch_parent().string());
  options.env.emplace("PATH", std::string(PKUNZIP_DIR) + path_separator + system_path_folders);
  // A writer a test holds open past the replacement is watched for a
  // moment, not the program's whole while; the tests of the watch itself
  // unset it.
  options.env.emplace("NOTALIS_TEST_LATE_WATCH_MS", "100");
  std::vector<std::string> argv = {options.notalis.value_or(NOTALIS_BIN).string()};
  // Only absent args bring in the configuration; an empty list given by the test runs the program
  // with no arguments.
  for (const std::string& arg : options.args.value_or(std::vector<std::string>{config().string()})) argv.push_back(arg);
  return std::make_unique<started_program>(argv, options);
}

outcome board::run_notalis(run_options options) const { return start_notalis(std::move(options))->wait(); }

outcome board::run_with(std::vector<std::string> args, run_options options) const {
  for (std::string& arg : args)
    if (arg == "%C") arg = config().string();
  options.args = std::move(args);
  return run_notalis(std::move(options));
}

fs::path board::standin_folder(run_options& options) const {
  // A folder of its own for each stand-in, so that two of them can serve
  // runs at once.
  fs::path folder;
  // The condition assigns as it tests: with standin-1 present, the loop ends with `folder` at
  // standin-2.
  for (int n = 1; fs::exists(folder = root() / ("standin-" + std::to_string(n))); ++n) {
  }
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  fs::path notalis = folder / fs::path(NOTALIS_BIN).filename();
  fs::copy_file(NOTALIS_BIN, notalis);
  options.notalis = notalis;
  // Assigned here so that the emplace() in start_notalis() does not put the built pkunzip's folder
  // on PATH.
  options.env["PATH"] = system_path_folders;
  return folder;
}

// The options start out fresh, so a test adds its own settings to what is returned.
run_options board::with_extractor_script(const std::string& script) const {
  run_options options;
  fs::path program = standin_folder(options) / "pkunzip";
  write_file(program, "#!/bin/sh\nREAL=" + std::string(PKUNZIP_BIN) + "\n" + script + "\n");
  fs::permissions(program, fs::perms::all);
  return options;
}

run_options board::with_extractor_standin(const std::string& instructions) const {
  run_options options;
  fs::path folder = standin_folder(options);
  fs::copy_file(STANDIN_BIN, folder / fs::path(PKUNZIP_BIN).filename());
  write_file(folder / "standin.cfg", "real " + std::string(PKUNZIP_BIN) + "\n" + instructions + "\n");
  return options;
}

}  // namespace testing_support
