/*
 * Forks a child that runs a test body, and links the two processes by a pair of pipes whose ends
 * are crossed over, so what one sends the other receives. The destructor kills and reaps a child
 * nobody waited for, then closes the pipes.
 */
#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace platform_test {

void ChildProcess::Channel::send(char signal) {
  if (::write(out_, &signal, 1) != 1) throw std::runtime_error("pipe write failed");
}

char ChildProcess::Channel::receive(std::chrono::milliseconds timeout) {
  pollfd wanted{in_, POLLIN, 0};
  // A time-out gives 0, as a failed read does, so 0 is no use as a signal.
  if (::poll(&wanted, 1, static_cast<int>(timeout.count())) != 1) return 0;
  char signal = 0;
  return ::read(in_, &signal, 1) == 1 ? signal : 0;
}

ChildProcess::ChildProcess(const std::function<int(Channel&)>& body) {
  if (::pipe(to_child_) != 0 || ::pipe(from_child_) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    Channel own(to_child_[0], from_child_[1]);
    int code = 99;
    try {
      code = body(own);
    } catch (...) {
      // An exception must not unwind into the forked copy of the test runner; it becomes exit code
      // 98.
      code = 98;
    }
    ::_exit(code);
  }
  channel_ = Channel(from_child_[0], to_child_[1]);
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) ::close(fd);
}

void ChildProcess::kill_now() { ::kill(pid_, SIGKILL); }

int ChildProcess::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Keeps the destructor from killing a pid that the system may have given to another process
  // since.
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace platform_test
