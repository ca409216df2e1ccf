#include "platform/signals.h"
#include "platform/win32_support.h"

#include <csignal>

namespace notalis {

namespace {

volatile LONG pending = 0;

BOOL WINAPI note_event(DWORD event) {
  LONG signal = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
  InterlockedCompareExchange(&pending, signal, 0);
  // A closing console ends the process once this returns: the run gets
  // a few seconds to end its extractor and remove what it made.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4000);
  return TRUE;
}

}  // namespace

void catch_stop_signals() { SetConsoleCtrlHandler(note_event, TRUE); }

int pending_stop_signal() { return static_cast<int>(pending); }

// As a console program ended by Ctrl+C ends.
void die_of_signal(int) { ExitProcess(static_cast<UINT>(0xC000013AL)); }

}  // namespace notalis
