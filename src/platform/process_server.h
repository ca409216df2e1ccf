// A program of this project's own kept running through a run, that
// starts a child of itself for each request: a fork of an image that is
// already loaded and set up costs a fraction of a fresh program's start.
// Each child is a process of its own, in a process group of its own,
// with its own time limit, ended alone at it; it is a copy of a server
// that has read nothing a request names, so nothing passes from one
// request's child to the next. POSIX only: on Windows no server starts,
// and each run is a fresh program.
#ifndef NOTALIS_PLATFORM_PROCESS_SERVER_H
#define NOTALIS_PLATFORM_PROCESS_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace notalis {

// Whether this system serves children so.
extern const bool process_servers_supported;

// The program file at `path`, open, when it is a program of this
// project's own that serves runs: its file carries the ELF note that says
// so (name "notalis", type 1, the text "pkunzip --serve"), which is looked
// at without starting it, as any other program of that name is only ever
// given an archive. A closed handle otherwise, or where there are no
// servers.
file_handle open_serving_program(const std::string& path);

// `program --serve` (the file open_serving_program() gave, started from
// that handle, not by its name again), started at construction with its standard error to
// `errors`, and what it was last asked to run. One child at a time.
class process_server {
 public:
  process_server(const file_handle& program, const std::string& folder, const file_handle& errors);
  // Ends the server, and with it the child it runs (see start()).
  ~process_server();
  process_server(const process_server&) = delete;
  process_server& operator=(const process_server&) = delete;

  // False once the server has ended, or could not be started.
  bool running() const { return running_; }

  // Has the server start a child that runs `args` in `folder`, its
  // standard output to the null device and its standard error to
  // `errors`, ended at `time_limit_seconds`. The child is killed when the
  // server ends, however it ends. False when the server did not take it
  // (it has ended): then nothing was started.
  bool start(const std::vector<std::string>& args, const std::string& folder, const file_handle& errors,
             int time_limit_seconds);

  // True once the child last started has ended (its outcome is then
  // known), or the server has; looks without waiting.
  bool done();
  const program_outcome& outcome() const { return outcome_; }
  // True when the server ended before it answered for the child last
  // started: what that child did, if anything, is not known.
  bool lost() const { return lost_; }

  // Waits until the child is done or a stop signal comes.
  void wait();

 private:
  // Takes the server's answer, waiting at most `at_most_ms`.
  bool answered(int at_most_ms);
  void end();

  std::unique_ptr<child_process> server_;
  int channel_ = -1;  // this side of the server's socket
  bool running_ = false;
  bool child_running_ = false;
  bool lost_ = false;
  long long deadline_ms_ = 0;  // when a child's answer is overdue
  program_outcome outcome_;
};

// The server's side, run by `program --serve` with the socket on its
// standard input: takes requests until the socket closes, each run in a
// child of its own by `run` (given the request's arguments; what it
// returns is the child's exit code), and answers with how it ended.
// Returns the server's exit code.
int serve_children(int (*run)(std::vector<std::string> args));

}  // namespace notalis

#endif
