/*
 * Runs each piece of work on its own thread with a shared done flag, by which start finds finished
 * threads to join; close_and_join waits for the rest.
 */
#include "shell/thread_group.h"

#include <system_error>

namespace shell {

bool ThreadGroup::start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  std::erase_if(running_, [](Member& m) {
    if (!m.done->load()) return false;
    // The flag is set as the thread's last step, so this join hardly waits.
    m.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([work = std::move(work), done] {
      work();
      *done = true;
    });
    running_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ThreadGroup::close_and_join() {
  std::vector<Member> running;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    running.swap(running_);
  }
  // Joined without the lock, so work that calls start meanwhile gets false instead of a deadlock.
  for (Member& m : running) m.thread.join();
}

}  // namespace shell
