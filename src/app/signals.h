#pragma once
// Ctrl+C, SIGTERM and SIGHUP end the program the way the tray's quit item does: the quit steps,
// then the framework's exit with code 0 and so the exit step. Only the first signal does that; a
// second one while the exit runs ends the process at once, as the default action would.

#include <mutex>
#include <optional>

#include "platform/quit_signals.h"
#include "shell/app_handle.h"

namespace app {

class QuitOnSignals {
 public:
  // Takes the three signals over for the life of the object (one object per process).
  QuitOnSignals() = default;

  // From now on a signal quits this application; one that came before does so at once.
  void arm(const shell::AppHandle& app);
  // The application has ended: a signal from now on is only counted.
  void disarm();

 private:
  // A signal (on Windows a console event) came: from the watcher, not the handler itself.
  void received();
  void quit_locked();

  std::mutex mutex_;
  std::optional<shell::AppHandle> app_;
  bool pending_ = false;  // a signal came before arm()
  bool quitting_ = false;
  // Last: its watcher ends before the rest goes.
  platform::QuitSignals signals_{[this] { received(); }};
};

}  // namespace app
