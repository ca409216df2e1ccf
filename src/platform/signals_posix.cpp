/*
 * Notes the first stop signal in a flag that other code polls, and can later end the process by
 * that signal. The handler only stores a number, so real cleanup runs in ordinary code.
 */
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace notalis {

namespace {

volatile sig_atomic_t pending = 0;

void note_signal(int signal) {
  // A SIGTERM that follows a SIGINT changes nothing: the first stays the one reported.
  if (pending == 0) pending = signal;
}

}  // namespace

void catch_stop_signals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old_action;
    if (::sigaction(signal, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns, and the run sees the signal.
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

int pending_stop_signal() { return pending; }

void die_of_signal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  // A blocked signal would stay pending after raise(). Should raise() return even so, the exit
  // status still tells the signal: 130 for SIGINT (2).
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace notalis
