// The POSIX signals, for QuitOnSignals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/signals.h"

namespace app {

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

QuitOnSignals::QuitOnSignals() {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;  // then the signals keep their default actions
  signals_seen = 0;
  signal_pipe = pipe_[1];
  watcher_ = std::thread([this] { watch(); });
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  if (!watcher_.joinable()) return;
  for (int number : kSignals) ::signal(number, SIG_DFL);
  (void)!::write(pipe_[1], &kStopWatching, 1);
  watcher_.join();
  signal_pipe = -1;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void QuitOnSignals::watch() {
  while (true) {
    char byte = 0;
    const ssize_t got = ::read(pipe_[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || byte == kStopWatching) return;
    received();
  }
}

}  // namespace app
