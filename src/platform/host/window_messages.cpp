/*
 * Keeps one function per pair of window and id and calls it with the messages sent to that window
 * or broadcast to all. Receivers are copied under the lock and called after it is released, in the
 * map's order: by window, then by id.
 */
#include "platform/host/window_messages.h"

#include <vector>

namespace platform::host {

bool HostWindowMessages::set_window_subclass(WindowHandle window, std::uintptr_t id, Subclass subclass) {
  if (window == 0 || !subclass) return false;
  std::lock_guard lock(mutex_);
  // Setting the same window and id again replaces the earlier function.
  subclasses_[{window, id}] = std::move(subclass);
  return true;
}

// A send that has already copied its receivers may still call the removed one.
void HostWindowMessages::remove_window_subclass(WindowHandle window, std::uintptr_t id) {
  std::lock_guard lock(mutex_);
  subclasses_.erase({window, id});
}

void HostWindowMessages::send_message(WindowHandle window, std::uint32_t message) {
  std::vector<Subclass> receivers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, subclass] : subclasses_) {
      if (key.first == window) receivers.push_back(subclass);
    }
  }
  // Called without the lock, so a subclass may subclass or send in turn.
  for (const Subclass& subclass : receivers) subclass(message);
}

void HostWindowMessages::broadcast(std::uint32_t message) {
  std::vector<Subclass> receivers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, subclass] : subclasses_) receivers.push_back(subclass);
  }
  for (const Subclass& subclass : receivers) subclass(message);
}

}  // namespace platform::host
