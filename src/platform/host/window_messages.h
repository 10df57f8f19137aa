#pragma once
// Subclasses of this process's windows, held in memory; messages reach them as SendMessage and
// the system's broadcasts would.

#include <map>
#include <mutex>
#include <utility>

#include "platform/window_messages.h"

namespace platform::host {

class HostWindowMessages final : public WindowMessages {
 public:
  bool set_window_subclass(WindowHandle window, std::uintptr_t id, Subclass subclass) override;
  void remove_window_subclass(WindowHandle window, std::uintptr_t id) override;
  void send_message(WindowHandle window, std::uint32_t message) override;
  void broadcast(std::uint32_t message) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<WindowHandle, std::uintptr_t>, Subclass> subclasses_;
};

}  // namespace platform::host
