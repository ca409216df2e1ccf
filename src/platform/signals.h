// The signals that stop a run: SIGINT, SIGTERM, SIGHUP and SIGPIPE. They
// are caught, not obeyed at once, so that the run can end its extractor,
// remove what it made, and then die of the same signal for its caller.
#ifndef NOTALIS_PLATFORM_SIGNALS_H
#define NOTALIS_PLATFORM_SIGNALS_H

namespace notalis {

// Catches the stop signals (those that were not ignored when the program
// started: a run under nohup keeps ignoring SIGHUP), and ignores SIGXFSZ,
// so that a file-size limit (ulimit -f) is a failed write the run reports
// and cleans up after, not a death that leaves its files behind.
void catch_stop_signals();

// The stop signal that arrived, or 0. Waits in the platform layer end
// early once one is pending.
int pending_stop_signal();

// Ends the process by `signal`, as if it had never been caught.
[[noreturn]] void die_of_signal(int signal);

}  // namespace notalis

#endif
