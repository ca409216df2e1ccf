// A stand-in for pkunzip that misbehaves on purpose, then (unless told
// otherwise) hands its arguments to the real pkunzip. It reads what to do
// from standin.cfg beside itself, one instruction a line:
//
//   real PATH        the real pkunzip
//   mark FOLDER      write an empty file of a new name in FOLDER, so that
//                    a test knows the run has come this far
//   delay MS         wait before anything else
//   await FILE       wait until FILE exists (at most 120 s), so that a
//                    test holds the run here for as long as it needs
//   stagger          wait (140 - N) % 7 tens of milliseconds, N the number
//                    in the archive's name (A17.ZIP: 17), so that archives
//                    finish out of order
//   hang NAME        on an archive whose name ends in NAME, wait 600 s
//   crash NAME       on such an archive, end abnormally
//   child FOLDER     start a child that sleeps 30 s (and, as pkunzip's
//                    own children, dies with it), write its process id
//                    into FOLDER/<own process id>, and wait for it
//   link NAME TARGET leave NAME in the working folder as a symbolic link
//                    to TARGET, and extract nothing
//
// It is built for POSIX and Windows alike, so that the same misbehaviour
// can be asked of both.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: the headers after it take their types from it.
#include <windows.h>

#include <process.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long own_id() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

// Writes the child's id into FOLDER/<own process id>, whole before the
// name appears (it is written beside FOLDER), so that a test that sees the
// name can read the id.
void record_child(const fs::path& folder, long child) {
  fs::path name = folder / std::to_string(own_id());
  fs::path temp = folder.parent_path() / ("." + std::to_string(own_id()) + ".child");
  std::ofstream(temp) << child;
  fs::rename(temp, name);
}

// An empty file of a name of its own in `folder`: process ids come back
// soon on Windows, so the id alone could name the mark of an earlier run.
void leave_mark(const fs::path& folder) {
  for (int n = 0;; ++n) {
    fs::path mark = folder / (std::to_string(own_id()) + "-" + std::to_string(n));
    if (!fs::exists(mark)) {
      std::ofstream{mark};
      return;
    }
  }
}

// Starts this program again to sleep, records the child's id, and waits.
int sleeping_child(const fs::path& self, const fs::path& folder) {
#ifdef _WIN32
  std::wstring line = L"\"" + self.wstring() + L"\" --sleep";
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(self.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &child))
    return 2;
  record_child(folder, static_cast<long>(child.dwProcessId));
  WaitForSingleObject(child.hProcess, INFINITE);
  return 0;
#else
  (void)self;
  // The child's id is recorded only once the child is set to die with
  // its parent: a test may kill the parent as soon as it sees the id.
  int ready[2];
  if (::pipe(ready) != 0) return 2;
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    // As pkunzip starts what it starts: killed when its parent goes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    ::close(ready[1]);
    sleep_ms(30000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  record_child(folder, static_cast<long>(child));
  int status;
  ::waitpid(child, &status, 0);
  return 0;
#endif
}

int run_real(const std::string& real, int argc, char** argv) {
#ifdef _WIN32
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  std::wstring program = fs::path(real).wstring();
  // Quoted, as the C runtime joins them into one command line unquoted.
  std::vector<std::wstring> quoted = {L"\"" + program + L"\""};
  for (int i = 1; i < wargc; ++i) quoted.push_back(L"\"" + std::wstring(wargv[i]) + L"\"");
  std::vector<const wchar_t*> args;
  for (const std::wstring& q : quoted) args.push_back(q.c_str());
  args.push_back(nullptr);
  (void)argc, (void)argv;
  // As notalis does for its own starts: under load wine now and then
  // refuses one for a moment.
  intptr_t status = -1;
  for (int attempt = 0; status == -1 && attempt < 5; ++attempt) {
    if (attempt > 0) sleep_ms(50);
    status = _wspawnv(_P_WAIT, program.c_str(), args.data());
  }
  return static_cast<int>(status);
#else
  std::vector<char*> args = {const_cast<char*>(real.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(real.c_str(), args.data());
  return 127;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--sleep") {
    sleep_ms(30000);
    return 0;
  }
  fs::path folder = notalis::running_program_folder();
  fs::path self = folder / fs::path(argv[0]).filename();
#ifdef _WIN32
  if (self.extension().empty()) self += ".exe";
#endif
  // The archive is the last argument before the patterns: after -o, if
  // any, the first operand.
  std::string archive;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') {
      archive = argv[i];
      break;
    }
  auto named = [&](const std::string& end) { return archive.size() >= end.size() && archive.ends_with(end); };
  std::ifstream config(folder / "standin.cfg");
  std::string real;
  for (std::string line; std::getline(config, line);) {
    std::istringstream words(line);
    std::string what, value;
    words >> what;
    std::getline(words >> std::ws, value);
    if (what == "real") real = value;
    if (what == "mark") leave_mark(value);
    if (what == "delay") sleep_ms(std::stol(value));
    if (what == "await")
      for (int waited = 0; waited < 120000 && !fs::exists(value); waited += 10) sleep_ms(10);
    if (what == "stagger") {
      std::string digits;
      for (char c : fs::path(archive).filename().string())
        if (c >= '0' && c <= '9') digits += c;
      sleep_ms(((140 - std::stol(digits.empty() ? "0" : digits)) % 7) * 10);
    }
    if (what == "hang" && named(value)) sleep_ms(600000);
    if (what == "crash" && named(value)) std::abort();
    if (what == "child") return sleeping_child(self, value);
    if (what == "link") {
      std::istringstream parts(value);
      std::string name, target;
      parts >> name >> target;
      std::error_code error;
      fs::create_symlink(target, name, error);
      return error ? 2 : 0;
    }
  }
  return run_real(real, argc, argv);
}
