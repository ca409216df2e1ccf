#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_native.h"
#include "platform/process_server.h"
#include "platform/signals.h"
#include "platform/write_all_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <elf.h>
#include <link.h>
#include <linux/landlock.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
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

// Landlock, as the running kernel has it: what this build's headers
// lack is taken from the kernel's interface, which only grows.
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#define __NR_landlock_add_rule 445
#define __NR_landlock_restrict_self 446
#endif
constexpr std::uint64_t landlock_truncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t landlock_ioctl_dev = 1ULL << 15;  // ABI 5

// The version of the kernel's Landlock; 0 when it has none (or it is off).
int landlock_abi() {
  static const int abi = [] {
    long version = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
  }();
  return abi;
}

// Every access to files that the kernel's Landlock can refuse.
std::uint64_t landlock_handled(int abi) {
  std::uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= landlock_truncate;
  if (abi >= 5) handled |= landlock_ioctl_dev;
  return handled;
}

// What a rule on a file (not a folder) may grant.
std::uint64_t landlock_file_rights(int abi) {
  return landlock_handled(abi) & (LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                  LANDLOCK_ACCESS_FS_READ_FILE | landlock_truncate | landlock_ioctl_dev);
}

constexpr std::uint64_t landlock_read =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// What every program needs to read: the system's programs and
// libraries, the dynamic loader's and the C library's files, the
// process's own view of itself, and the devices a program reads.
const char* const system_readable[] = {"/usr",
                                       "/lib",
                                       "/lib32",
                                       "/lib64",
                                       "/libx32",
                                       "/bin",
                                       "/sbin",
                                       "/etc/ld.so.cache",
                                       "/etc/ld.so.preload",
                                       "/etc/ld.so.conf",
                                       "/etc/ld.so.conf.d",
                                       "/etc/localtime",
                                       "/etc/locale.alias",
                                       "/etc/nsswitch.conf",
                                       "/etc/passwd",
                                       "/etc/group",
                                       "/etc/alternatives",
                                       "/etc/GNUstep",
                                       "/etc/gnutls",
                                       "/proc",
                                       "/sys/devices/system/cpu",
                                       "/dev/null",
                                       "/dev/zero",
                                       "/dev/urandom"};

// A Landlock ruleset that lets a program write only below `folder`, and
// read only there, below `readable` and below the system's paths; its
// descriptor (closed at exec), or -1 with errno set.
int confining_ruleset(const std::string& folder, const std::vector<std::string>& readable, const std::string& program) {
  int abi = landlock_abi();
  struct landlock_ruleset_attr attr = {};
  attr.handled_access_fs = landlock_handled(abi);
  int ruleset = static_cast<int>(::syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return -1;
  // A path that is not there needs no rule; one that cannot be added
  // leaves the program without that access, never with more.
  auto allow = [&](const std::string& path, std::uint64_t rights) {
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool added = false;
    if (::fstat(fd, &st) == 0) {
      struct landlock_path_beneath_attr rule = {};
      rule.parent_fd = fd;
      rule.allowed_access = S_ISDIR(st.st_mode) ? rights & landlock_handled(abi) : rights & landlock_file_rights(abi);
      added = ::syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    }
    ::close(fd);
    return added;
  };
  for (const char* path : system_readable) allow(path, landlock_read);
  allow("/dev/null", LANDLOCK_ACCESS_FS_WRITE_FILE);
  for (const std::string& path : readable) allow(path, landlock_read);
  allow(program, landlock_read);
  if (!allow(folder, landlock_handled(abi))) {
    int error = errno;
    ::close(ruleset);
    errno = error != 0 ? error : EPERM;
    return -1;
  }
  return ruleset;
}

// This process's environment with TMPDIR set to `folder`.
std::vector<char*> environment_with_temp(const std::string& assignment) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(assignment.c_str()));
  env.push_back(nullptr);
  return env;
}

struct owned_fd {
  int fd = -1;
  ~owned_fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the system has refused a confined child a PID namespace of its
// own (whose every process the kernel ends when the child ends): not
// known until tried, and not tried again once refused.
std::atomic<bool> pid_spaces_refused{false};
// Set once this process has made itself the subreaper of confined
// children without a namespace: it then runs them one at a time, and
// what is left of one when it has ended is ended too.
std::atomic<bool> subreaping{false};

// A child made with clone() runs `start` on a stack of its own, and ends
// when it returns (exec failed): no call from there that never returns,
// which the address sanitizer would take for a jump off its stack.
template <typename Start>
int start_cloned(void* start) {
  (*static_cast<Start*>(start))(true);
  return 127;
}

// Waits for `pid`, which is ending or has been killed.
void reap(pid_t pid, int& wait_status) {
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
}

// Writes `text` to the file `path`, with system calls only: for a child
// that shares this process's memory.
bool write_whole(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write_all(fd, text.data(), text.size());
  return ::close(fd) == 0 && written;
}

// Ends every child this process still has: what a confined child left
// behind that found its way here, this process being its subreaper.
// Children are listed per thread; a child listed stays its pid until
// this process reaps it, so no other process is signalled.
void end_every_child() {
  for (bool found = true; found;) {
    found = false;
    std::vector<pid_t> children;
    std::string threads = "/proc/self/task";
    for (const std::string& task : folder_names(threads)) {
      FILE* list = std::fopen((threads + "/" + task + "/children").c_str(), "re");
      if (list == nullptr) continue;
      for (int pid; std::fscanf(list, "%d", &pid) == 1;) children.push_back(pid);
      std::fclose(list);
    }
    for (pid_t pid : children) {
      found = true;
      ::kill(pid, SIGKILL);
      int wait_status;
      reap(pid, wait_status);
    }
  }
}

}  // namespace

const confinement& program_confinement() {
  static const confinement c = [] {
    int abi = landlock_abi();
    if (abi > 0) return confinement{true, "by the kernel's Landlock (ABI " + std::to_string(abi) + ")"};
    return confinement{false, "not by the kernel: it has no Landlock"};
  }();
  return c;
}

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
  const bool confined = !bounds.confined_to.empty();
  // Everything the child needs is made before it exists: between vfork()
  // and exec the child shares this process's memory and may only make
  // system calls.
  owned_fd ruleset, input, pipe_read, pipe_write;
  std::string temp_assignment = "TMPDIR=" + bounds.confined_to;
  std::vector<char*> env;
  if (confined) {
    env = environment_with_temp(temp_assignment);
    input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (landlock_abi() > 0) ruleset.fd = confining_ruleset(bounds.confined_to, bounds.readable, program);
    if (input.fd < 0 || (landlock_abi() > 0 && ruleset.fd < 0)) {
      outcome_.start_error = errno;
      outcome_.start_reason = error_text(errno);
      return;
    }
  }
  if (output.empty()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      outcome_.start_error = errno;
      outcome_.start_reason = error_text(errno);
      return;
    }
    pipe_read.fd = ends[0];
    pipe_write.fd = ends[1];
  }
  char** child_env = confined ? env.data() : environ;
  const int ruleset_fd = ruleset.fd, input_fd = input.fd, pipe_fd = pipe_write.fd;
  const int given_input = confined ? -1 : bounds.standard_input;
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
  // A confined child starts as the first process of a PID namespace of
  // its own where the system allows one (as root directly, else in a
  // user namespace that maps this user to itself), so that whatever it
  // starts, even in a session of its own, ends with it. Where none can
  // be made, this process is its subreaper and ends what it left.
  const bool as_root = ::geteuid() == 0;
  const std::string uid_map = std::to_string(::geteuid()) + ' ' + std::to_string(::geteuid()) + " 1\n";
  const std::string gid_map = std::to_string(::getegid()) + ' ' + std::to_string(::getegid()) + " 1\n";
  owned_fd parent_fd;
  std::vector<char> space_stack;
  if (confined && !pid_spaces_refused.load()) {
    parent_fd.fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    if (parent_fd.fd >= 0) space_stack.resize(64 * 1024);
  }
  volatile bool space_failed = false;
  // Returns only when the program could not be started.
  auto start = [&](bool in_space) {
    // The child starts with the default handling of every signal this
    // process catches or ignores (exec itself resets a caught one in the
    // program, but not before then), in a process group of its own, in
    // `folder`, its output and errors sent where asked.
    for (int signal : to_reset) ::sigaction(signal, &by_default, nullptr);
    if (in_space && !as_root &&
        !(write_whole("/proc/self/setgroups", "deny") && write_whole("/proc/self/uid_map", uid_map) &&
          write_whole("/proc/self/gid_map", gid_map))) {
      space_failed = true;
      child_error = errno;
      return;
    }
    // Every child is killed when its parent goes, even a parent that
    // went just now (a run killed with SIGKILL); one that ends with its
    // parent also stays in the parent's group. In a namespace of its own
    // the child sees no parent: the parent's pidfd says whether it lives.
    struct pollfd parent_end = {parent_fd.fd, POLLIN, 0};
    bool placed = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
                  (in_space ? ::poll(&parent_end, 1, 0) == 0 : ::getppid() == parent) &&
                  (with_parent || ::setpgid(0, 0) == 0);
    bool bounded = (bounds.file_bytes <= 0 || ::setrlimit(RLIMIT_FSIZE, &file_limit) == 0) &&
                   (bounds.cpu_seconds <= 0 || ::setrlimit(RLIMIT_CPU, &cpu_limit) == 0);
    int fd = -1;
    bool output_set =
        pipe_fd >= 0 ? ::dup2(pipe_fd, STDOUT_FILENO) == STDOUT_FILENO
                     : (fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600)) >= 0 &&
                           (fd == STDOUT_FILENO || (::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO && ::close(fd) == 0));
    // The confinement comes last: it holds from exec on, for the program
    // and for everything it starts.
    bool held =
        !confined || (::dup2(input_fd, STDIN_FILENO) == STDIN_FILENO && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                      (ruleset_fd < 0 || ::syscall(__NR_landlock_restrict_self, ruleset_fd, 0) == 0));
    bool input_set =
        given_input < 0 || (given_input == STDIN_FILENO ? ::fcntl(given_input, F_SETFD, 0) == 0
                                                        : ::dup2(given_input, STDIN_FILENO) == STDIN_FILENO);
    if (placed && bounded && input_set && ::chdir(where) == 0 && output_set &&
        (err == STDERR_FILENO ? ::fcntl(err, F_SETFD, 0) == 0 : ::dup2(err, STDERR_FILENO) == STDERR_FILENO) && held) {
      ::sigprocmask(SIG_SETMASK, &before, nullptr);
      ::execve(path, argv.data(), child_env);
    }
    child_error = errno;
  };
  pid_t pid = -1;
  if (!space_stack.empty()) {
    int flags = CLONE_VM | CLONE_VFORK | CLONE_NEWPID | (as_root ? 0 : CLONE_NEWUSER) | SIGCHLD;
    pid = ::clone(&start_cloned<decltype(start)>, space_stack.data() + space_stack.size(), flags, &start);
    if (pid > 0 && space_failed) {
      int wait_status;
      reap(pid, wait_status);
    }
    if (pid < 0 || space_failed) {
      pid_spaces_refused.store(true);
      pid = -1;
      child_error = 0;
    }
  }
  if (pid < 0) {
    if (confined && !subreaping.load() && ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) subreaping.store(true);
    pid = ::vfork();
    if (pid == 0) {
      start(false);
      ::_exit(127);
    }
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
  output_ = pipe_read.fd;
  pipe_read.fd = -1;
}

child_process::~child_process() {
  if (pid_ > 0) end_group();
  if (subreaping.load()) end_every_child();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (output_ >= 0) ::close(output_);
}

long long child_process::read_output(char* buffer, std::size_t size, int at_most_ms) {
  if (output_ < 0) return 0;
  struct pollfd fd = {output_, POLLIN, 0};
  int ready = ::poll(&fd, 1, at_most_ms);
  if (ready <= 0) return -1;
  ssize_t n = ::read(output_, buffer, size);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? -1 : 0;
  return n;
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

// The server's conversation with notalis, on the socket it was started
// with; every message is one packet. A child's arguments are each ended
// by a zero byte; a time limit is in milliseconds.
// - Served in turn: the server hands over a child made ahead of its
//   request ("S", with the child's socket along); notalis sends the child
//   its arguments and tells the server its time limit ("R", the limit, a
//   zero byte). The child answers notalis itself with its exit code just
//   before it exits, so that neither the server nor the child's exit
//   stands between a request and its answer. The server, which waits for
//   the child, then says how it ended ("E", its status, a space, 1 when
//   it was ended at its time limit, else 0), with the next child along.
// - Else notalis sends the server the request whole ("Q", the limit, a
//   zero byte, the arguments), which the server hands to its child, and
//   the server's "E" is the answer.
// What a child that ends without answering did (killed, at its time
// limit, or by a fault) is known from the server's word alone.
const bool process_servers_supported = true;

namespace {

// The longest request a child takes: the arguments are a few paths.
constexpr std::size_t request_limit = 1 << 16;

// How long past a child's time limit its server may take to say that it
// has ended, and how long the server may take to hand over a child,
// before it is taken for hung and ended, child and all.
constexpr long long answer_grace_ms = 5000;

bool send_text(int channel, const std::string& text) {
  ssize_t sent;
  while ((sent = ::send(channel, text.data(), text.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(text.size());
}

// One message and up to `count` descriptors it carries (the others -1):
// its length, 0 once the socket is closed, -1 on an error or a message
// that did not fit. `flags` as recvmsg takes them.
ssize_t receive(int channel, std::vector<char>& into, int* descriptors, int count, int flags = 0) {
  for (int i = 0; i < count; ++i) descriptors[i] = -1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  struct iovec part = {into.data(), into.size()};
  struct msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC | flags)) < 0 && errno == EINTR) {
  }
  int taken = 0;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    std::size_t carried = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < carried; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (taken < count)
        descriptors[taken++] = fd;
      else
        ::close(fd);
    }
  }
  if (n > 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    n = -1;
    errno = EMSGSIZE;
  }
  if (n <= 0)
    for (int i = 0; i < count; ++i)
      if (descriptors[i] >= 0) {
        ::close(descriptors[i]);
        descriptors[i] = -1;
      }
  return n;
}

// Sends `bytes` with the descriptor `fd` along.
bool send_with(int channel, const std::string& bytes, int fd) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct iovec part = {const_cast<char*>(bytes.data()), bytes.size()};
  struct msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  struct cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  ssize_t sent;
  while ((sent = ::sendmsg(channel, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(bytes.size());
}

// The fields of a request, each ended by a zero byte.
std::vector<std::string> fields_of(const std::vector<char>& bytes, std::size_t size) {
  std::vector<std::string> fields;
  for (const char *p = bytes.data(), *end = p + size; p < end;) {
    const char* zero = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
    if (zero == nullptr) break;
    fields.emplace_back(p, zero);
    p = zero + 1;
  }
  return fields;
}

// Waits for the child `pid` to end, for `deadline_ms` at most; a word on
// the socket, or its close, means the client has gone: the child is
// ended and false returned.
bool wait_for_child(int channel, pid_t pid, long long deadline_ms, int& wait_status, bool& timed_out) {
  owned_fd pidfd;
  pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t ended = ::waitpid(pid, &wait_status, WNOHANG);
    if (ended == pid) return true;
    long long left = deadline_ms - monotonic_milliseconds();
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      reap(pid, wait_status);
      timed_out = true;
      return true;
    }
    struct pollfd fds[2] = {{channel, POLLIN, 0}, {pidfd.fd, POLLIN, 0}};
    // Without a pidfd (an old kernel) the child is looked at in short steps.
    int ready = ::poll(fds, pidfd.fd >= 0 ? 2 : 1, static_cast<int>(pidfd.fd >= 0 ? std::min(left, 1000LL) : 2));
    if (ready > 0 && fds[0].revents != 0) {
      ::kill(-pid, SIGKILL);
      reap(pid, wait_status);
      return false;
    }
  }
}

// Calls `take` with each line of this process's memory map, and where
// the mapping starts and how long it is. Nothing when the map cannot be
// read.
template <typename Take>
void each_mapping(Take take) {
  owned_fd maps;
  maps.fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps.fd < 0) return;
  std::string text;
  char block[4096];
  for (ssize_t n; (n = ::read(maps.fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && to > from)
      take(line, reinterpret_cast<char*>(from), static_cast<std::size_t>(to - from));
  }
}

// A fork copies the page table entries of a private file mapping (code,
// constant data) only when the mapping also holds pages of its own; else
// each child finds them missing and takes a page fault for every piece of
// code it runs, about half of a child's faults. So the server maps in its
// programs' code and constant data once (they are read-only and the same
// file for every child) and gives each such mapping a page of its own, by
// writing back one byte it already holds while the mapping is briefly
// writable, before any child is made. Where the system refuses either
// step, the children take the faults as before.
// False only when a mapping made writable could not be made read-only
// again: such a server must not serve.
bool hand_code_to_children() {
  bool ok = true;
  each_mapping([&ok](const std::string& line, char* start, std::size_t length) {
    unsigned long inode = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%*x-%*x %4s %*x %*s %lu", perms, &inode) != 2) return;
    // Private file mappings that are not writable: code and constant data.
    if (inode == 0 || perms[0] != 'r' || perms[1] != '-' || perms[3] != 'p') return;
    const int protection = PROT_READ | (perms[2] == 'x' ? PROT_EXEC : 0);
    if (!ok || ::mprotect(start, length, protection | PROT_WRITE) != 0) return;
    volatile char* first = start;
    *first = *first;
    if (::mprotect(start, length, protection) != 0) ok = false;
  });
  return ok;
}

// The largest mapping a child copies ahead.
constexpr std::size_t copied_ahead_limit = std::size_t(8) << 20;

struct memory_range {
  void* start;
  std::size_t length;
};

// The server's private writable memory but its stack and what is only
// held in reserve: its data, its heap. A child shares it with the server
// until it writes a page, which then costs it a page fault, a copy and a
// wait of several microseconds each on a virtual machine; a child of a
// run that waits on each child in turn takes those copies before its
// request (MADV_POPULATE_WRITE, where the system has it), beside the
// child before it, not in its way.
std::vector<memory_range> private_writable_memory() {
  std::vector<memory_range> found;
  each_mapping([&found](const std::string& line, char* start, std::size_t length) {
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%*x-%*x %4s", perms) != 1) return;
    if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p' || line.find("[stack]") != std::string::npos) return;
    // A larger one is no program's data but room held for later, such as
    // a sanitizer's shadow of the whole address space.
    if (length > copied_ahead_limit) return;
    found.push_back({start, length});
  });
  return found;
}

// The child that takes the next request, made ahead of it so that its
// making is not waited for: set up, then waiting on a socket of its own,
// whose other end notalis is given. It works in the server's folder, the
// slot's, with the server's standard error, the slot's error file.
struct spare_child {
  pid_t pid = -1;
  owned_fd channel;  // the end notalis is given

  // `buffer` is the server's own, which the child takes its request into:
  // a copy of pages the server has already touched.
  // `own_ahead` is the memory the child makes its own before it waits.
  void make(pid_t server, int null, std::vector<char>& buffer, int (*run)(std::vector<std::string>),
            const std::vector<memory_range>& own_ahead) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      // Killed with its server, even a server that went just now; in a
      // process group of its own, which its server ends at the time limit.
      // The server's socket stays behind on the standard input.
      ::close(ends[0]);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != server || ::setpgid(0, 0) != 0 ||
          ::dup2(null, STDIN_FILENO) != STDIN_FILENO || ::dup2(null, STDOUT_FILENO) != STDOUT_FILENO)
        ::_exit(127);
      ::close(null);
      for (const memory_range& range : own_ahead) ::madvise(range.start, range.length, MADV_POPULATE_WRITE);
      ssize_t n = receive(ends[1], buffer, nullptr, 0);
      if (n <= 0) ::_exit(127);
      int code = run(fields_of(buffer, static_cast<std::size_t>(n)));
      // What it wrote is all there before notalis hears of its end.
      std::fflush(nullptr);
      send_text(ends[1], std::to_string(code));
      ::_exit(code);
    }
    ::close(ends[1]);
    if (pid < 0) {
      ::close(ends[0]);
      return;
    }
    // Set here too, so that a kill at once finds the group made.
    ::setpgid(pid, pid);
    channel.fd = ends[0];
  }

  // Hands the child over: it is no longer the spare.
  pid_t take() {
    pid_t taken = pid;
    pid = -1;
    return taken;
  }

  ~spare_child() {
    if (pid > 0) {
      int wait_status;
      ::kill(-pid, SIGKILL);
      reap(pid, wait_status);
    }
  }
};

// Gives notalis `word` and with it the socket of `spare`, which the
// server then holds no end of.
bool hand_over(int client, const std::string& word, spare_child& spare) {
  bool handed = send_with(client, word, spare.channel.fd);
  ::close(spare.channel.fd);
  spare.channel.fd = -1;
  return handed;
}

}  // namespace

int serve_children(int (*run)(std::vector<std::string> args), bool in_turn) {
  const int client = STDIN_FILENO;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(client, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return -1;
  owned_fd null;
  null.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null.fd < 0) return -1;
  // Named as the program it is, not as the descriptor it was started from.
  ::prctl(PR_SET_NAME, "pkunzip");
  const pid_t self = ::getpid();
  std::vector<char> buffer(request_limit);
  if (!hand_code_to_children()) return 1;
  std::vector<memory_range> own_ahead;
  if (in_turn) own_ahead = private_writable_memory();
  // For a run that waits on each child in turn, the child for the next
  // request is made while the last one runs, and handed over with the
  // word of how the last one ended; else it is made after that word.
  spare_child spares[2];
  spares[0].make(self, null.fd, buffer, run, own_ahead);
  // A server that cannot make a child ends: notalis then starts each run
  // afresh, which says why it cannot.
  if (spares[0].pid < 0) return 1;
  if (in_turn && !hand_over(client, "S", spares[0])) return 0;
  for (int current = 0;; current = 1 - current) {
    spare_child& spare = spares[current];
    spare_child& next = spares[1 - current];
    if (in_turn) next.make(self, null.fd, buffer, run, own_ahead);
    const ssize_t n = receive(client, buffer, nullptr, 0);
    if (n <= 0) return n == 0 ? 0 : -1;
    const char* const end = buffer.data() + n;
    const char* zero = static_cast<const char*>(std::memchr(buffer.data(), '\0', static_cast<std::size_t>(n)));
    if (zero == nullptr || buffer[0] != (in_turn ? 'R' : 'Q')) return -1;
    char* limit_end = nullptr;
    const long long limit_ms = std::strtoll(buffer.data() + 1, &limit_end, 10);
    if (limit_ms < 0 || limit_end == buffer.data() + 1 || limit_end != zero) return -1;
    const long long deadline_ms = monotonic_milliseconds() + limit_ms;
    if (!in_turn) {
      // The child's arguments follow, for the server to hand on; the
      // child's answer is not waited for here, but its end.
      send_text(spare.channel.fd, std::string(zero + 1, end));
      ::close(spare.channel.fd);
      spare.channel.fd = -1;
    }
    pid_t pid = spare.take();
    int wait_status = 0;
    bool timed_out = false;
    if (!wait_for_child(client, pid, deadline_ms, wait_status, timed_out)) return 0;
    const int status = timed_out ? (0x100 | SIGKILL) : status_of(wait_status);
    const std::string ended = "E" + std::to_string(status) + ' ' + (timed_out ? '1' : '0');
    if (next.pid > 0) {
      if (!hand_over(client, ended, next)) return 0;
      continue;
    }
    if (!send_text(client, ended)) return 0;
    next.make(self, null.fd, buffer, run, own_ahead);
    if (next.pid < 0) return 1;
    if (in_turn && !hand_over(client, "S", next)) return 0;
  }
}

file_handle open_serving_program(const std::string& path) {
  file_handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  const int fd = static_cast<int>(file.native());
  ElfW(Ehdr) header;
  if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phnum == 0 || header.e_phnum > 64)
    return {};
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  std::size_t size = segments.size() * sizeof(ElfW(Phdr));
  if (::pread(fd, segments.data(), size, static_cast<off_t>(header.e_phoff)) != static_cast<ssize_t>(size)) return {};
  static const char name[] = "notalis";
  static const char text[] = "pkunzip --serve";
  for (const ElfW(Phdr) & segment : segments) {
    if (segment.p_type != PT_NOTE || segment.p_filesz > 4096) continue;
    std::vector<char> notes(segment.p_filesz);
    if (::pread(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)) !=
        static_cast<ssize_t>(notes.size()))
      continue;
    auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
    for (std::size_t at = 0; at + sizeof(ElfW(Nhdr)) <= notes.size();) {
      ElfW(Nhdr) note;
      std::memcpy(&note, notes.data() + at, sizeof note);
      std::size_t name_at = at + sizeof note, text_at = name_at + aligned(note.n_namesz);
      std::size_t next = text_at + aligned(note.n_descsz);
      if (next > notes.size() || next <= at) break;
      if (note.n_type == 1 && note.n_namesz == sizeof name && note.n_descsz == sizeof text &&
          std::memcmp(notes.data() + name_at, name, sizeof name) == 0 &&
          std::memcmp(notes.data() + text_at, text, sizeof text) == 0)
        return file;
      at = next;
    }
  }
  return {};
}

process_server::process_server(const file_handle& program, const std::string& folder, const file_handle& errors,
                               bool in_turn)
    : in_turn_(in_turn) {
  // The very file that was looked at, whatever its name now stands for.
  const std::string path = "/proc/self/fd/" + std::to_string(program.native());
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  channel_ = ends[0];
  child_bounds bounds;
  bounds.standard_input = ends[1];
  // The server lives as long as its owner; its children have limits of
  // their own.
  std::vector<std::string> args{"--serve"};
  if (in_turn) args.emplace_back(serve_in_turn);
  server_ = std::make_unique<child_process>(path, args, folder, null_device(), errors, INT_MAX / 1000, bounds);
  ::close(ends[1]);
  if (server_->done()) end();
}

process_server::~process_server() { end(); }

void process_server::end() {
  server_.reset();
  for (int* fd : {&channel_, &spare_, &child_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  ending_ = false;
}

bool process_server::ready() {
  const long long deadline_ms = ending_ ? deadline_ms_ : monotonic_milliseconds() + answer_grace_ms;
  while (running() && (ending_ || (in_turn_ && spare_ < 0))) {
    const long long left = deadline_ms - monotonic_milliseconds();
    // A server this late is hung, or the run is stopping.
    if (left <= 0 || pending_stop_signal() != 0) {
      end();
      break;
    }
    heard(static_cast<int>(std::min(left, 100LL)));
  }
  return running();
}

bool process_server::start(const std::vector<std::string>& args, int time_limit_seconds) {
  if (!ready()) return false;
  std::string request;
  for (const std::string& arg : args) {
    request += arg;
    request += '\0';
  }
  const std::string limit = std::to_string(time_limit_seconds * 1000LL);
  outcome_ = {};
  lost_ = false;
  deadline_ms_ = monotonic_milliseconds() + time_limit_seconds * 1000LL + answer_grace_ms;
  if (!in_turn_) {
    // The server hands the request on: nothing started unless it took it.
    if (!send_text(channel_, "Q" + limit + '\0' + request)) {
      end();
      return false;
    }
    child_running_ = true;
    ending_ = true;
    return true;
  }
  child_ = spare_;
  spare_ = -1;
  // A child that went before its request is told of by the server.
  send_text(child_, request);
  child_running_ = true;
  ending_ = true;
  if (!send_text(channel_, "R" + limit + '\0')) {
    // The server has gone, and its child with it.
    end();
    child_running_ = false;
    lost_ = true;
  }
  return true;
}

void process_server::take_answer() {
  if (child_ < 0) return;
  char text[16];
  ssize_t n = ::recv(child_, text, sizeof text - 1, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  ::close(child_);
  child_ = -1;
  // Else it ended without a word, and the server's word tells how.
  if (n <= 0) return;
  text[n] = '\0';
  char* end = nullptr;
  const long code = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || code < 0 || code > 255) return;
  outcome_.status = static_cast<int>(code);
  child_running_ = false;
}

bool process_server::heard(int at_most_ms) {
  struct pollfd fd = {channel_, POLLIN, 0};
  // Without a wait the receive below looks by itself.
  if (at_most_ms > 0 && ::poll(&fd, 1, at_most_ms) <= 0) return false;
  std::vector<char> word(32);
  int given = -1;
  const ssize_t n = receive(channel_, word, &given, 1, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (n == 1 && word[0] == 'S' && in_turn_ && given >= 0 && spare_ < 0 && !ending_) {
    spare_ = given;
    return true;
  }
  // How the last child ended, and with it the next child, unless the
  // server could make none (it then ends).
  int status = 0, timed_out = 0;
  if (n > 1 && word[0] == 'E' && ending_ && spare_ < 0 && (in_turn_ || given < 0) &&
      std::sscanf(std::string(word.data() + 1, static_cast<std::size_t>(n - 1)).c_str(), "%d %d", &status,
                  &timed_out) == 2) {
    ending_ = false;
    spare_ = given;
    take_answer();
    if (child_running_) {
      child_running_ = false;
      outcome_.status = status;
      outcome_.timed_out = timed_out != 0;
    }
    return true;
  }
  // The server went, or said what it never says: it runs nothing more.
  if (given >= 0) ::close(given);
  take_answer();
  end();
  if (child_running_) {
    // What its child did, if anything, is not known.
    child_running_ = false;
    lost_ = true;
  }
  return true;
}

bool process_server::done() {
  if (!child_running_) return true;
  take_answer();
  while (child_running_ && running() && heard(0)) {
  }
  if (!child_running_) return true;
  if (monotonic_milliseconds() < deadline_ms_) return false;
  // A server this late is hung: ending it ends its child.
  end();
  child_running_ = false;
  outcome_.status = 0x100 | SIGKILL;
  outcome_.timed_out = true;
  return true;
}

void process_server::wait() {
  while (!done() && pending_stop_signal() == 0) {
    // Without `in_turn` the child's answer is taken with the server's word.
    struct pollfd fds[2] = {{channel_, POLLIN, 0}, {child_, POLLIN, 0}};
    ::poll(fds, in_turn_ ? 2 : 1,
           static_cast<int>(std::max(0LL, std::min(100LL, deadline_ms_ - monotonic_milliseconds()))));
  }
}

}  // namespace notalis
