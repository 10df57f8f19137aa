#pragma once
// Short-lived threads with one owner: finished ones are joined at the next start, and the owner's
// close_and_join at exit joins the rest and refuses new ones, so none outlives the application.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { close_and_join(); }

  // False when the group is closed or the thread cannot be started; the work is then dropped.
  bool start(std::function<void()> work);
  void close_and_join();

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<Member> running_;
};

}  // namespace shell
