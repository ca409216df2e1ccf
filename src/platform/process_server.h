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
// that handle, not by its name again), started at construction in
// `folder`, with its standard error to `errors`: its children work there
// and write their messages there. One child at a time. A child answers
// just before it exits. With `in_turn` (for a run that waits on each
// child in turn) its answer is taken as soon as it comes, and each child
// is made ready in full (its memory its own) before its request; else a
// child is done once it has ended.
class process_server {
 public:
  process_server(const file_handle& program, const std::string& folder, const file_handle& errors, bool in_turn);
  // Ends the server, and with it the child it runs (see start()).
  ~process_server();
  process_server(const process_server&) = delete;
  process_server& operator=(const process_server&) = delete;

  // False once the server has ended, or could not be started.
  bool running() const { return channel_ >= 0; }

  // Waits until the child last started has ended, not only answered, and
  // the next child is ready; false when the server has ended instead.
  // Nothing the last child wrote is written after this.
  bool ready();

  // Has the next child run `args` (after ready()), its standard output
  // to the null device, ended at `time_limit_seconds`. The child is
  // killed when the server ends, however it ends. False when the server
  // did not take it (it has ended): then nothing was started.
  bool start(const std::vector<std::string>& args, int time_limit_seconds);

  // True once the child last started has answered (with `in_turn`) or
  // ended, its outcome then known, or the server has ended; looks
  // without waiting.
  bool done();
  const program_outcome& outcome() const { return outcome_; }
  // True when the server ended before its child answered or it said how
  // the child ended: what that child did, if anything, is not known.
  bool lost() const { return lost_; }

  // Waits until the child is done or a stop signal comes.
  void wait();

 private:
  // Takes one word of the server's, waiting at most `at_most_ms`: false
  // when none came.
  bool heard(int at_most_ms);
  // Takes the running child's answer, if it has come.
  void take_answer();
  void end();

  std::unique_ptr<child_process> server_;
  bool in_turn_ = false;
  int channel_ = -1;            // this side of the server's socket
  int spare_ = -1;              // the socket of the child the server has ready
  int child_ = -1;              // the socket of the child last started
  bool child_running_ = false;  // the child last started has not answered
  bool ending_ = false;         // nor has the server said it has ended
  bool lost_ = false;
  long long deadline_ms_ = 0;  // when the server's word is overdue
  program_outcome outcome_;
};

// The server's side, run by `program --serve` with the socket on its
// standard input (and `program --serve --in-turn` for a server made with
// `in_turn`): takes requests until the socket closes, each run in a
// child of its own by `run` (given the request's arguments; what it
// returns is the child's exit code), and says how each ended. Returns
// the server's exit code, -1 when its standard input is no such socket.
int serve_children(int (*run)(std::vector<std::string> args), bool in_turn);

// The argument that follows --serve for a server made with `in_turn`.
inline constexpr char serve_in_turn[] = "--in-turn";

}  // namespace notalis

#endif
