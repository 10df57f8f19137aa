#pragma once
// Top-level windows as the system reports them (EnumWindows, FindWindowW, ShowWindow,
// SetForegroundWindow, GetForegroundWindow, GetWindowLongPtrW, SetWindowPos,
// DwmExtendFrameIntoClientArea, MonitorFromWindow).
//
// A published window is a real top-level window with the given class, title, styles and place,
// made on a thread of this facility that pumps its messages, so that other processes find and
// drive it with the ordinary calls. What they (or this process) change on it reaches the inbox
// as requests: shown, hidden, minimised or restored, moved or sized, a style set, activated. The
// system does not say which process asked, so `from_process` is 0. The facility's own updates
// are not reported back.
//
// Kept off the screen, published windows are never mapped: a program whose pages have no window
// of their own yet shows nothing empty. Such a window keeps the visibility it was given or asked
// for (a show asked of it by another process reaches the inbox as for a shown one) while
// IsWindowVisible says false, and it is never made the foreground window from here.

#include <functional>
#include <memory>

#include "platform/desktop.h"

namespace platform::win32 {

class Win32Desktop final : public Desktop {
 public:
  enum class Published { on_screen, off_screen };

  explicit Win32Desktop(Published published = Published::on_screen);
  ~Win32Desktop() override;  // destroys the published windows and joins their thread
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  std::vector<WindowInfo> windows() override;
  std::optional<WindowInfo> window(WindowHandle handle) override;
  std::optional<WindowHandle> find_window(std::optional<std::string_view> class_name,
                                          std::optional<std::string_view> title) override;
  bool show_window(WindowHandle handle, ShowCommand command) override;
  bool set_foreground(WindowHandle handle) override;
  std::optional<WindowHandle> foreground() override;
  Result<std::uint32_t> window_long(WindowHandle handle, WindowLong which) override;
  Result<std::uint32_t> set_window_long(WindowHandle handle, WindowLong which, std::uint32_t value) override;
  Result<void> set_window_pos(WindowHandle handle, const Rect& rect, std::uint32_t flags) override;
  Result<void> extend_frame_into_client_area(WindowHandle handle) override;
  std::optional<Monitor> monitor_from_window(WindowHandle handle, MonitorDefault fallback) override;

  Result<WindowHandle> publish_window(const WindowInfo& window) override;
  Result<void> update_window(const WindowInfo& window) override;
  void withdraw_window(WindowHandle handle) override;
  Result<std::unique_ptr<WindowInbox>> open_inbox() override;

  // Runs `work` on the thread that owns the window, which must be this process's: the calling
  // thread's own, or a published one. False when it is neither.
  bool run_on_window_thread(WindowHandle handle, const std::function<void()>& work);

 private:
  struct WindowThread;
  std::unique_ptr<WindowThread> thread_;
};

}  // namespace platform::win32
