#pragma once
// The system's requests to end the program: Ctrl+C, SIGTERM and SIGHUP on Linux; Ctrl+C,
// Ctrl+Break and the console's close on Windows. While the object lives, each first request is
// handed to `received` on a thread of its own (never inside a signal handler); a second one while
// the first is being answered ends the process at once, as the default action would.

#include <functional>
#include <memory>

namespace platform {

class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> received);
  ~QuitSignals();  // the default actions come back; the watcher ends
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace platform
