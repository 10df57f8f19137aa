// The console's events on Windows.
#include <windows.h>

#include <atomic>

#include "platform/quit_signals.h"

namespace platform {

namespace {

// Ctrl+C, Ctrl+Break and the console's close: the system runs the handler on a thread of its own,
// so it may take the lock itself. A second event while the exit runs gets the default action,
// which ends the process.
std::atomic<const std::function<void()>*> console_receiver{nullptr};
std::atomic<int> console_events_seen{0};

BOOL WINAPI on_console_event(DWORD) {
  if (console_events_seen.fetch_add(1) > 0) return FALSE;
  if (const std::function<void()>* receiver = console_receiver.load()) (*receiver)();
  return TRUE;
}

}  // namespace

struct QuitSignals::Watch {
  std::function<void()> received;
};

QuitSignals::QuitSignals(std::function<void()> received) : watch_(std::make_unique<Watch>(Watch{std::move(received)})) {
  console_events_seen = 0;
  console_receiver = &watch_->received;
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

QuitSignals::~QuitSignals() {
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  console_receiver = nullptr;
}

}  // namespace platform
