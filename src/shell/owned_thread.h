#pragma once
// A module's long-lived worker: started once, asked to stop through its stop token and joined by
// its owner (the exit step), or when the module state goes.

#include <functional>
#include <stop_token>
#include <thread>

namespace shell {

class OwnedThread {
 public:
  OwnedThread() = default;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread() { stop(); }

  // A second start while the first runs does nothing.
  void start(std::function<void(std::stop_token)> body) {
    if (!thread_.joinable()) thread_ = std::jthread(std::move(body));
  }
  // Returns once the worker has ended; from the worker itself only asks it to stop.
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) return;
    thread_.join();
  }
  bool running() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

}  // namespace shell
