#include "platform/process.h"
#include "platform/process_native.h"
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace notalis {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // Ended by a signal: never 0, and apart from any exit code.
  return 0x100 | (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
}

// The signals whose handling a child must put back to the default: those
// this process ignores or catches. Looked up once, at the first start,
// after the run has set up its handlers: looking at every signal costs a
// system call each.
const std::vector<int>& signals_to_reset() {
  static const std::vector<int> reset = [] {
    std::vector<int> found;
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action;
      if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) found.push_back(signal);
    }
    return found;
  }();
  return reset;
}

}  // namespace

const char path_list_separator = ':';

namespace native {

bool is_program_file(const std::string& path) { return is_executable_file(path); }

std::string path_entry_folder(std::string entry) { return !entry.empty() && entry[0] == '/' ? entry : std::string(); }

}  // namespace native

std::string running_program_folder() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

int processor_count() {
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

child_process::child_process(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder, const std::string& output, const file_handle& errors,
                             int time_limit_seconds, const child_bounds& bounds) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Made before the child exists: between vfork() and exec the child
  // shares this process's memory and may only make system calls.
  const std::vector<int>& to_reset = signals_to_reset();
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  const char* path = program.c_str();
  const char* out = output.c_str();
  const char* where = folder.c_str();
  const int err = errors.native();
  volatile int child_error = 0;
  const bool with_parent = bounds.ends_with_parent;
  const pid_t parent = ::getpid();
  struct rlimit file_limit = {static_cast<rlim_t>(bounds.file_bytes), static_cast<rlim_t>(bounds.file_bytes)};
  struct rlimit cpu_limit = {static_cast<rlim_t>(bounds.cpu_seconds), static_cast<rlim_t>(bounds.cpu_seconds)};
  // No signal may reach a handler in the child, which shares the memory
  // the handler writes.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::vfork();
  if (pid == 0) {
    // The child starts with the default handling of every signal this
    // process catches or ignores (exec itself resets a caught one in the
    // program, but not before then), in a process group of its own, in
    // `folder`, its output and errors sent where asked.
    for (int signal : to_reset) ::sigaction(signal, &by_default, nullptr);
    // Every child is killed when its parent goes, even a parent that
    // went just now (a run killed with SIGKILL); one that ends with its
    // parent also stays in the parent's group.
    bool placed = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent &&
                  (with_parent || ::setpgid(0, 0) == 0);
    bool bounded = (bounds.file_bytes <= 0 || ::setrlimit(RLIMIT_FSIZE, &file_limit) == 0) &&
                   (bounds.cpu_seconds <= 0 || ::setrlimit(RLIMIT_CPU, &cpu_limit) == 0);
    int fd = -1;
    if (placed && bounded && ::chdir(where) == 0 && (fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600)) >= 0 &&
        (fd == STDOUT_FILENO || (::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO && ::close(fd) == 0)) &&
        (err == STDERR_FILENO ? ::fcntl(err, F_SETFD, 0) == 0 : ::dup2(err, STDERR_FILENO) == STDERR_FILENO)) {
      ::sigprocmask(SIG_SETMASK, &before, nullptr);
      ::execve(path, argv.data(), environ);
    }
    child_error = errno;
    ::_exit(127);
  }
  int error = pid < 0 ? errno : child_error;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid > 0 && error != 0) {
    int wait_status;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  if (error != 0) {
    outcome_.start_error = error;
    outcome_.start_reason = error_text(error);
    return;
  }
  pid_ = pid;
  own_group_ = !with_parent;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  deadline_ms_ = monotonic_milliseconds() + time_limit_seconds * 1000LL;
}

child_process::~child_process() {
  if (pid_ > 0) end_group();
  if (pidfd_ >= 0) ::close(pidfd_);
}

void child_process::end_group() {
  ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
  int wait_status;
  while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  outcome_.status = 0x100 | SIGKILL;
}

bool child_process::done() {
  if (pid_ <= 0) return true;
  int wait_status;
  pid_t ended = ::waitpid(pid_, &wait_status, WNOHANG);
  if (ended == pid_) {
    pid_ = -1;
    outcome_.status = status_of(wait_status);
    return true;
  }
  if (ended < 0 && errno != EINTR) {
    pid_ = -1;
    outcome_.status = 0x100;
    return true;
  }
  return ended_at_time_limit();
}

bool child_process::wait_handle(native_wait& handle) const {
  handle = pidfd_;
  return pidfd_ >= 0;
}

// Without pidfds (an old kernel) the children are looked at in turn.
const std::size_t child_process::most_waited_together = static_cast<std::size_t>(-1);

void child_process::wait_on_any(const std::vector<native_wait>& handles, long long milliseconds) {
  std::vector<struct pollfd> fds;
  for (int fd : handles) fds.push_back({fd, POLLIN, 0});
  ::poll(fds.data(), fds.size(), static_cast<int>(milliseconds));
}

void end_started_programs_with_this_process() {}

void limit_address_space(std::uint64_t bytes) {
  struct rlimit limit;
  rlim_t bound = static_cast<rlim_t>(bytes);
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > bound)) {
    limit.rlim_cur = bound;
    ::setrlimit(RLIMIT_AS, &limit);
  }
}

// With TZ unset, the C library looks at /etc/localtime again for each
// conversion.
void settle_time_zone() { ::setenv("TZ", ":/etc/localtime", 0); }

std::string null_device() { return "/dev/null"; }

}  // namespace notalis
