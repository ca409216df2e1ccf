#include "support/board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testing_support {

temp_folder::temp_folder() {
  std::string templ = (fs::temp_directory_path() / "notalis-test.XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  ::chmod(templ.c_str(), 0755);
}

temp_folder::~temp_folder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

started_program::started_program(const std::vector<std::string>& argv, const run_options& options) {
  std::string out_path = (capture_.path() / "out").string();
  std::string err_path = (capture_.path() / "err").string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int none = ::open("/dev/null", O_RDONLY);
    ::dup2(none, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : options.env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(125);
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(*options.file_size_limit),
                             static_cast<rlim_t>(*options.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.data_limit) {
      struct rlimit limit = {static_cast<rlim_t>(*options.data_limit), static_cast<rlim_t>(*options.data_limit)};
      ::setrlimit(RLIMIT_DATA, &limit);
    }
    if (options.as_nobody && ::geteuid() == 0) {
      struct passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(126);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

outcome started_program::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  outcome result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(capture_.path() / "out");
  result.err = read_file(capture_.path() / "err");
  return result;
}

bool process_ends(pid_t pid) {
  for (int i = 0; i < 50; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty() || text.find(") Z") != std::string::npos) return true;
    ::usleep(20000);
  }
  return false;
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
  options.env.emplace("TMPDIR", scratch_parent().string());
  options.env.emplace("PATH", std::string(PKUNZIP_DIR) + ":/usr/local/bin:/usr/bin:/bin");
  std::vector<std::string> argv = {options.notalis.value_or(NOTALIS_BIN).string()};
  for (const std::string& arg : options.args.value_or(std::vector<std::string>{config().string()}))
    argv.push_back(arg);
  return std::make_unique<started_program>(argv, options);
}

outcome board::run_notalis(run_options options) const { return start_notalis(std::move(options))->wait(); }

run_options board::with_extractor_script(const std::string& script) const {
  // A folder of its own for each stand-in, so that two of them can serve
  // runs at once.
  fs::path folder;
  for (int n = 1; fs::exists(folder = root() / ("standin-" + std::to_string(n))); ++n) {
  }
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  fs::path program = folder / "pkunzip";
  write_file(program, "#!/bin/sh\nREAL=" + std::string(PKUNZIP_BIN) + "\n" + script + "\n");
  fs::permissions(program, fs::perms::all);
  fs::path notalis = folder / "notalis";
  if (!fs::exists(notalis)) fs::copy_file(NOTALIS_BIN, notalis);
  run_options options;
  options.notalis = notalis;
  options.env["PATH"] = "/usr/bin:/bin";
  return options;
}

}  // namespace testing_support
