// The console's events on Windows, for QuitOnSignals.
#include <windows.h>

#include <atomic>

#include "app/signals.h"

namespace app {

namespace {

// Ctrl+C, Ctrl+Break and the console's close: the system runs the handler on a thread of its own,
// so it may take the lock itself. A second event while the exit runs gets the default action,
// which ends the process.
std::atomic<QuitOnSignals*> console_receiver{nullptr};
std::atomic<int> console_events_seen{0};

BOOL WINAPI on_console_event(DWORD) {
  if (console_events_seen.fetch_add(1) > 0) return FALSE;
  if (QuitOnSignals* receiver = console_receiver.load()) receiver->received();
  return TRUE;
}

}  // namespace

QuitOnSignals::QuitOnSignals() {
  console_events_seen = 0;
  console_receiver = this;
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

QuitOnSignals::~QuitOnSignals() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  console_receiver = nullptr;
}

void QuitOnSignals::watch() {}

}  // namespace app
