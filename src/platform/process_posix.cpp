#include "platform/process.h"
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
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

enum class wait_end { exited, timed_out, stopped };

// Waits for `pid` for at most `seconds`, or until a stop signal comes.
wait_end wait_within(pid_t pid, int seconds, int& wait_status) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    // In short steps, so that a stop signal arriving just before a step
    // is seen after it at the latest.
    const int step_ms = 100;
    struct pollfd p = {pidfd, POLLIN, 0};
    wait_end end = wait_end::exited;
    for (long waited_ms = 0;; waited_ms += step_ms) {
      if (pending_stop_signal() != 0) {
        end = wait_end::stopped;
        break;
      }
      if (waited_ms >= seconds * 1000L) {
        end = wait_end::timed_out;
        break;
      }
      int ready = ::poll(&p, 1, step_ms);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) break;
      if (ready < 0) waited_ms -= step_ms;  // the signal is looked at next
    }
    ::close(pidfd);
    if (end != wait_end::exited) return end;
  }
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno == EINTR && pending_stop_signal() != 0) return wait_end::stopped;
    if (errno != EINTR) {
      wait_status = 0x100;
      break;
    }
  }
  return wait_end::exited;
}

}  // namespace

std::optional<std::string> find_program_in(const std::string& folder, const std::string& name) {
  std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const char* suffix : {"", ".COM", ".EXE"}) {
    std::string candidate = prefix + name + suffix;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return folders;
  std::string list = path;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    start = end + 1;
    if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
  }
  return folders;
}

std::optional<std::string> find_program(const std::string& name) {
  for (const std::string& folder : search_folders())
    if (std::optional<std::string> found = find_program_in(folder, name)) return found;
  return std::nullopt;
}

std::string running_program_folder() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

program_outcome run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::string& folder, const std::string& output,
                            int time_limit_seconds) {
  program_outcome outcome;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with the default handling of every signal, whatever
  // this process ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A group of its own, so that a run past its time is stopped with
  // whatever it started.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    outcome.start_error = error;
    return outcome;
  }
  int wait_status = 0;
  wait_end end = wait_within(pid, time_limit_seconds, wait_status);
  if (end != wait_end::exited) {
    // The program and whatever it started end with the run's patience.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    outcome.timed_out = end == wait_end::timed_out;
    outcome.status = 0x100 | SIGKILL;
    return outcome;
  }
  outcome.status = status_of(wait_status);
  return outcome;
}

void pause_milliseconds(int milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

std::string null_device() { return "/dev/null"; }

std::string error_text(int error) { return std::strerror(error); }

}  // namespace notalis
