// The POSIX signals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/quit_signals.h"

#include <thread>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kStopWatching = 0;

// A signal handler reaches nothing but these: the write end of the watcher's pipe and the count.
std::atomic<int> signal_pipe{-1};
std::atomic<int> signals_seen{0};

void on_signal(int number) {
  if (signals_seen.fetch_add(1) > 0) {
    // The exit is already on its way: end now.
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  const int saved = errno;
  const char byte = static_cast<char>(number);
  (void)!::write(signal_pipe.load(), &byte, 1);
  errno = saved;
}

}  // namespace

struct QuitSignals::Watch {
  explicit Watch(std::function<void()> on_request) : received(std::move(on_request)) {}

  void watch() {
    while (true) {
      char byte = 0;
      const ssize_t got = ::read(pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || byte == kStopWatching) return;
      received();
    }
  }

  std::function<void()> received;
  int pipe[2] = {-1, -1};
  std::thread watcher;
};

QuitSignals::QuitSignals(std::function<void()> received) : watch_(std::make_unique<Watch>(std::move(received))) {
  if (::pipe2(watch_->pipe, O_CLOEXEC) != 0) return;  // then the signals keep their default actions
  signals_seen = 0;
  signal_pipe = watch_->pipe[1];
  watch_->watcher = std::thread([watch = watch_.get()] { watch->watch(); });
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  if (!watch_->watcher.joinable()) return;
  for (int number : kSignals) ::signal(number, SIG_DFL);
  (void)!::write(watch_->pipe[1], &kStopWatching, 1);
  watch_->watcher.join();
  signal_pipe = -1;
  ::close(watch_->pipe[0]);
  ::close(watch_->pipe[1]);
}

}  // namespace platform
