#include "pkunzip/unzip_fallback.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pkunzip/extract.h"
#include "pkunzip/external.h"
#include "pkunzip/names.h"
#include "platform/process.h"

extern char** environ;

namespace pkunzip {

// How long unzip may take over one member.
constexpr int unzip_time_limit_ms = 30000;

bool unzip_member(const std::string& archive, const std::string& stored, std::int64_t declared, std::size_t limit,
                  temp_output& out, std::size_t& delivered) {
  delivered = 0;
  // PATH's absolute folders only: a relative entry would mean the working
  // directory, where archives put their files.
  std::optional<std::string> unzip = notalis::find_program("unzip");
  if (!unzip || !out.open()) return false;
  archive_alias alias(archive);
  if (alias.path().empty()) return false;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;

  std::string archive_path = alias.path();
  std::string member = literal_for_unzip(stored);
  std::vector<char*> argv = {const_cast<char*>(unzip->c_str()), const_cast<char*>("-p"),
                             archive_path.data(), member.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int error = ::posix_spawn(&pid, unzip->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    return false;
  }

  bool ok = true;
  char block[1 << 16];
  for (int waited_ms = 0;;) {
    struct pollfd ready = {pipe_fds[0], POLLIN, 0};
    int polled = ::poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if (polled <= 0) {
      waited_ms += 100;
      if (waited_ms < unzip_time_limit_ms) continue;
      ok = false;
      break;
    }
    ssize_t n = ::read(pipe_fds[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = ok && n == 0;
      break;
    }
    delivered += static_cast<std::size_t>(n);
    if (delivered > limit || !out.write(block, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (!ok) ::kill(pid, SIGKILL);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Two members of one name come out as one: more bytes than declared.
  if (declared >= 0 && delivered != static_cast<std::size_t>(declared)) ok = false;
  ok = out.close() && ok;
  if (!ok) out.discard();
  return ok;
}

}  // namespace pkunzip
