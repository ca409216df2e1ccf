// Test support on POSIX systems: temporary folders and programs started
// with fork and exec, as a shell would.
#include "support/archive_maker.h"
#include "support/board.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

// Starts programs for the tests and sets up the files, links and open handles they run against. A
// started program reads /dev/null and writes to two files in its capture folder, so the parent has
// no pipe to drain. The constructor forks, and ended_within reaps the child and records its
// status; kill_hard only sends the signal. Failures before or at the fork throw, while the child
// reports its own as exit status 125, 126 or 127.
const char path_separator = ':';
const std::string system_path_folders = "/usr/local/bin:/usr/bin:/bin";

bool append_to_file(const fs::path& path, const std::string& bytes) {
  // Without O_CREAT a missing file is a failure, not a new file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // close stands first so that it runs even after a failed or short write.
  return ::close(fd) == 0 && ok;
}

bool running_as_root() { return ::geteuid() == 0; }

fs::path board::root_only_archive() const {
  const fs::path secrets = root() / "secrets";
  fs::create_directory(secrets);
  EXPECT_EQ(::chmod(secrets.c_str(), 0700), 0);
  make_zip_with_description(secrets / "S.ZIP", "TOP SECRET\r\n");
  EXPECT_EQ(::chmod((secrets / "S.ZIP").c_str(), 0600), 0);
  return secrets / "S.ZIP";
}

fs::path board::owned_link(const fs::path& target, const std::string& name, uid_t owner) const {
  const fs::path link = uploads() / name;
  fs::create_symlink(target, link);
  // lchown changes the owner of the link itself, where chown would follow it to the target.
  EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
  return link;
}

// A failure throws from create_symlink, so false is never returned here.
bool make_symlink(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
  return true;
}

std::string missing_file_reason() { return std::strerror(ENOENT); }

std::string access_denied_reason() { return std::strerror(EACCES); }

// A failed open leaves -1 in handle_, which append and the destructor check for.
file_held_open::file_held_open(const fs::path& path, bool appending)
    : handle_(::open(path.c_str(), (appending ? O_WRONLY | O_APPEND : O_RDWR) | O_CLOEXEC)) {}

bool file_held_open::append(const std::string& bytes) {
  return handle_ >= 0 &&
         ::write(static_cast<int>(handle_), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

file_held_open::~file_held_open() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool host_has(const char* program) { return fs::exists(fs::path("/usr/bin") / program); }

temp_folder::temp_folder() {
  std::string templ = (fs::temp_directory_path() / "notalis-test.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in templ and makes the folder with mode 0700; the
  // chmod below lets other users in, such as a child run as nobody.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  ::chmod(templ.c_str(), 0755);
}

started_program::started_program(const std::vector<std::string>& argv, const run_options& options) {
  for (const std::string& arg : argv) command_ += (command_.empty() ? "" : " ") + arg;
  // Made before the child exists, so that a child killed at once still
  // leaves them to read.
  int out = ::open((capture_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int err = ::open((capture_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0 || err < 0) throw std::runtime_error("cannot make the capture files");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The copies dup2 makes stay open across exec, while out and err themselves close there.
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
    // _exit skips the exit handlers and stdio buffers the child copied from the test process.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(125);
    if (options.file_size_limit) {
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
      std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      // The groups and the gid go first: after setuid the process no longer has the right to
      // change them.
      if (nobody == nullptr || ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0)
        ::_exit(126);
    }
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which stay in place until exec. execv takes
    // args[0] as a path and does not search PATH.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
}

void started_program::kill_hard() { ::kill(pid_, SIGKILL); }

bool started_program::ended_within(int seconds) {
  int status = 0;
  pid_t got = 0;
  // A process descriptor to wait on with a time limit, where the kernel
  // has them; else the child is looked at every millisecond.
  int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // waitpid gives 0 while the child runs, so even a limit of 0 seconds looks once.
  while ((got = ::waitpid(pid_, &status, WNOHANG)) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (handle >= 0) {
      struct pollfd ready = {handle, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      ::usleep(1000);
    }
  }
  if (handle >= 0) ::close(handle);
  // A timeout leaves the child unreaped and the status unset, so a later call can wait again.
  if (got != pid_) return false;
  // Exit status 7 stays 7; an end by SIGKILL (9) becomes 128 + 9 = 137, as in a shell.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended_ = true;
  return true;
}

// Looks up to 50 times, 20 ms apart, so for about a second. An unreaped zombie, state Z after the
// name in parentheses, counts as ended.
bool process_ends(pid_t pid) {
  for (int i = 0; i < 50; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty() || text.find(") Z") != std::string::npos) return true;
    ::usleep(20000);
  }
  return false;
}

}  // namespace testing_support
