#pragma once
// A forked child running a piece of a test, with a pipe each way for one-byte signals. The body's
// result is the child's exit code; it must not use GoogleTest assertions.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace platform_test {

class ChildProcess {
 public:
  class Channel {
   public:
    Channel(int in, int out) : in_(in), out_(out) {}
    void send(char signal);
    // The next signal from the other side, or 0 when none came within the time-out.
    char receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));

   private:
    int in_;
    int out_;
  };

  explicit ChildProcess(const std::function<int(Channel&)>& body);
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  Channel& channel() { return channel_; }
  void kill_now();  // SIGKILL, as a crash; the child stays unreaped
  int wait();       // exit code, or 128 + signal

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
  Channel channel_{-1, -1};
};

}  // namespace platform_test
