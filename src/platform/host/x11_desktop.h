#pragma once
// The desktop of an X display, for the gtk host: the window in front is the one the window
// manager calls active (_NET_ACTIVE_WINDOW on the root window) and its process the one the window
// names (_NET_WM_PID); making another program's window the foreground asks the window manager to
// activate it. The top-level windows are the other programs' X windows, front to back as the
// window manager stacks them (_NET_CLIENT_LIST_STACKING; without one, the root window's children),
// followed by the simulated desktop's; the X windows of this process are never among them, as the
// program's own windows are its published ones. Everything else (the program's own published
// windows, their styles and places, the windows a test scripts) is the simulated desktop it wraps.
//
// Other programs' X windows get handles of their own, the X window id with x11_handle_bit set, so
// they never meet a simulated handle. When the window in front is one of this process's own, the
// answer is our window that has the focus in the simulated desktop (the host keeps that up to
// date), so a comparison with a published handle works as on Windows. One of ours just given the
// foreground counts as in front until the window manager has acted on it (its active window
// changed) or a second has passed, as SetForegroundWindow is done when it returns. A window of
// ours that holds the keyboard is in front whatever the window manager calls active.
//
// Its own connection through xcb, whose failed requests come back as values (a window that
// closed just now is no window, not a fatal X error); xcb is safe to share between threads.
// Without a window manager that names an active window, or without a display, the foreground is
// the simulated desktop's.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

typedef struct xcb_connection_t xcb_connection_t;

namespace platform::host {

inline constexpr WindowHandle x11_handle_bit = WindowHandle{1} << 40;

// Whether the X display ($DISPLAY) can be opened now; without loading any desktop library.
bool x11_display_opens();

class X11Desktop final : public Desktop {
 public:
  // display_name empty: $DISPLAY. simulated must outlive this; so must displays, the monitors the
  // X windows are on (none: the simulated desktop's).
  explicit X11Desktop(Desktop& simulated, const std::string& display_name = {}, Displays* displays = nullptr);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool connected() const { return connection_ != nullptr; }

  std::vector<WindowInfo> windows() override;
  std::optional<WindowInfo> window(WindowHandle handle) override;
  std::optional<WindowHandle> find_window(std::optional<std::string_view> class_name,
                                          std::optional<std::string_view> title) override {
    return simulated_.find_window(class_name, title);
  }
  bool show_window(WindowHandle handle, ShowCommand command) override {
    return simulated_.show_window(handle, command);
  }
  bool set_foreground(WindowHandle handle) override;
  std::optional<WindowHandle> foreground() override;
  Result<std::uint32_t> window_long(WindowHandle handle, WindowLong which) override {
    return simulated_.window_long(handle, which);
  }
  Result<std::uint32_t> set_window_long(WindowHandle handle, WindowLong which, std::uint32_t value) override {
    return simulated_.set_window_long(handle, which, value);
  }
  Result<void> set_window_pos(WindowHandle handle, const Rect& rect, std::uint32_t flags) override {
    return simulated_.set_window_pos(handle, rect, flags);
  }
  Result<void> extend_frame_into_client_area(WindowHandle handle) override {
    return simulated_.extend_frame_into_client_area(handle);
  }
  std::optional<Monitor> monitor_from_window(WindowHandle handle, MonitorDefault fallback) override;

  Result<WindowHandle> publish_window(const WindowInfo& window) override { return simulated_.publish_window(window); }
  Result<void> update_window(const WindowInfo& window) override { return simulated_.update_window(window); }
  void withdraw_window(WindowHandle handle) override { simulated_.withdraw_window(handle); }
  Result<std::unique_ptr<WindowInbox>> open_inbox() override { return simulated_.open_inbox(); }

 private:
  struct Atoms {
    std::uint32_t active = 0, pid = 0, name = 0, utf8 = 0, state = 0, hidden = 0, stacking = 0;
  };
  bool keyboard_on_ours();
  // The id of the active X window, 0 for none; nothing when no window manager names one.
  std::optional<std::uint32_t> active_window();
  std::optional<WindowInfo> x_window(std::uint32_t id);
  bool ours(WindowHandle handle);

  // Our window last given the foreground, while the window manager has not acted on it yet.
  struct Asked {
    WindowHandle window = 0;
    std::uint32_t active_before = 0;
    std::chrono::steady_clock::time_point at;
  };

  // Other programs' top-level X windows, front to back.
  std::vector<std::uint32_t> x_windows_in_front_order();

  Desktop& simulated_;
  Displays* displays_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  Atoms atoms_;
  std::uint32_t own_pid_ = 0;
  std::mutex asked_mutex_;
  std::optional<Asked> asked_;
};

}  // namespace platform::host
