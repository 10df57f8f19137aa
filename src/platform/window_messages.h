#pragma once
// Window subclassing of the program's own windows (SetWindowSubclass, RemoveWindowSubclass) and
// the messages the system sends them (WM_WININICHANGE, WM_TIMECHANGE, WM_POWERBROADCAST …).

#include <cstdint>
#include <functional>

#include "platform/desktop.h"

namespace platform {

namespace window_message {
inline constexpr std::uint32_t setting_change = 0x001A;  // WM_WININICHANGE
inline constexpr std::uint32_t time_change = 0x001E;     // WM_TIMECHANGE
inline constexpr std::uint32_t power_broadcast = 0x0218; // WM_POWERBROADCAST
}  // namespace window_message

class WindowMessages {
 public:
  // Sees the message before the window's own procedure, which always gets it afterwards
  // (DefSubclassProc).
  using Subclass = std::function<void(std::uint32_t message)>;

  virtual ~WindowMessages() = default;
  // False when the window is not one of this process's.
  virtual bool set_window_subclass(WindowHandle window, std::uintptr_t id, Subclass subclass) = 0;
  virtual void remove_window_subclass(WindowHandle window, std::uintptr_t id) = 0;
  // SendMessage to a window of this process: every subclass of the window sees it.
  virtual void send_message(WindowHandle window, std::uint32_t message) = 0;
  // What the system does on a clock change, a settings change or a power event: the message to
  // every top-level window of this process.
  virtual void broadcast(std::uint32_t message) = 0;
};

}  // namespace platform
