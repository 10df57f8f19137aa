#pragma once
// Top-level windows of the desktop: enumeration, lookup, show and foreground, window styles
// (EnumWindows, FindWindow, ShowWindow, SetForegroundWindow, GetForegroundWindow,
// GetWindowLong/SetWindowLong, SetWindowPos, DwmExtendFrameIntoClientArea, MonitorFromWindow).
//
// The program's own windows belong to its window host. The host publishes each of them here so
// that other processes (a second instance, the collector) see and can act on them, and it
// receives the requests they make (show, foreground, style, place) through an inbox, which it
// applies to the real window. Publishing is the host's business only; modules just call the
// Windows-shaped functions.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays.h"
#include "platform/error.h"

namespace platform {

using WindowHandle = std::uint64_t;  // HWND value; 0 is no window

struct WindowInfo {
  WindowHandle handle = 0;
  std::string title;  // UTF-8
  std::string class_name;
  std::uint32_t process_id = 0;
  WindowHandle owner = 0;  // GetWindow(GW_OWNER)
  bool visible = false;    // IsWindowVisible
  bool minimised = false;  // IsIconic
  Rect rect;               // GetWindowRect, physical pixels
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
};

// ShowWindow commands (SW_* values).
enum class ShowCommand : std::int32_t { hide = 0, show_normal = 1, show = 5, minimise = 6, restore = 9 };

enum class WindowLong : std::int32_t { style = -16, ex_style = -20 };  // GWL_STYLE, GWL_EXSTYLE

namespace window_style {
inline constexpr std::uint32_t popup = 0x80000000;
inline constexpr std::uint32_t caption = 0x00C00000;
inline constexpr std::uint32_t thick_frame = 0x00040000;
inline constexpr std::uint32_t ex_transparent = 0x00000020;
inline constexpr std::uint32_t ex_tool_window = 0x00000080;
inline constexpr std::uint32_t ex_layered = 0x00080000;
inline constexpr std::uint32_t ex_no_activate = 0x08000000;
}  // namespace window_style

namespace window_pos {  // SetWindowPos flags
inline constexpr std::uint32_t no_size = 0x01;
inline constexpr std::uint32_t no_move = 0x02;
inline constexpr std::uint32_t no_zorder = 0x04;
inline constexpr std::uint32_t no_activate = 0x10;
inline constexpr std::uint32_t frame_changed = 0x20;
}  // namespace window_pos

// A change another process (or this one) asked for on a published window.
struct WindowRequest {
  enum class Kind { show, foreground, set_long, set_pos };
  Kind kind = Kind::show;
  WindowHandle window = 0;
  std::uint32_t from_process = 0;
  ShowCommand show = ShowCommand::show;        // show
  WindowLong which = WindowLong::style;        // set_long
  std::uint32_t value = 0;                     // set_long: the new value
  Rect rect;                                   // set_pos
  std::uint32_t flags = 0;                     // set_pos: window_pos flags
};

// The requests made on this process's published windows, oldest first.
class WindowInbox {
 public:
  virtual ~WindowInbox() = default;
  // Waits until requests arrive, the time-out passes or a stop is requested; returns (and
  // removes) what has arrived, possibly nothing.
  virtual std::vector<WindowRequest> wait(std::stop_token stop, std::chrono::milliseconds timeout) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Top-level windows front to back, as EnumWindows reports them.
  virtual std::vector<WindowInfo> windows() = 0;
  virtual std::optional<WindowInfo> window(WindowHandle handle) = 0;  // nullopt: IsWindow false
  // FindWindow: the frontmost top-level window, hidden ones included, whose class and title
  // equal the given ones exactly (an absent one matches every window).
  virtual std::optional<WindowHandle> find_window(std::optional<std::string_view> class_name,
                                                  std::optional<std::string_view> title) = 0;
  // Returns whether the window was visible before (ShowWindow); false for no window.
  virtual bool show_window(WindowHandle handle, ShowCommand command) = 0;
  // Makes the window the foreground window and brings it to the front; false for no window.
  virtual bool set_foreground(WindowHandle handle) = 0;
  virtual std::optional<WindowHandle> foreground() = 0;  // nullopt: no foreground window
  virtual Result<std::uint32_t> window_long(WindowHandle handle, WindowLong which) = 0;
  // Returns the previous value. 1400 for no window.
  virtual Result<std::uint32_t> set_window_long(WindowHandle handle, WindowLong which, std::uint32_t value) = 0;
  // Rect is the new place and size; window_pos flags say which parts apply. 1400 for no window.
  virtual Result<void> set_window_pos(WindowHandle handle, const Rect& rect, std::uint32_t flags) = 0;
  // DWM frame with all four margins 0. 1400 for no window.
  virtual Result<void> extend_frame_into_client_area(WindowHandle handle) = 0;
  virtual std::optional<Monitor> monitor_from_window(WindowHandle handle, MonitorDefault fallback) = 0;

  // For the window host: publish one of this process's windows (its handle and process id are
  // assigned here), keep it up to date, take it away. Published windows vanish with the process.
  // update_window replaces every field, so the host folds the requests it applied (styles,
  // place, visibility) into what it publishes next.
  virtual Result<WindowHandle> publish_window(const WindowInfo& window) = 0;
  virtual Result<void> update_window(const WindowInfo& window) = 0;
  virtual void withdraw_window(WindowHandle handle) = 0;
  // The inbox of this process's published windows (one per process).
  virtual Result<std::unique_ptr<WindowInbox>> open_inbox() = 0;
};

}  // namespace platform
