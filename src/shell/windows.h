#pragma once
// Windows as the framework sees them: state (label, address, title, size, place, flags) on a
// desktop of monitors. Every operation may be called from any thread and takes effect at once;
// an operation on a window that is gone fails with "window not found". A window host observes the
// changes (the headless host forwards them to its hooks; a desktop host applies them to its
// native windows).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/geometry.h"
#include "shell/result.h"

namespace shell {

namespace detail {
struct Desktop;
struct WindowCore;
}  // namespace detail

// Everything a window is, at one moment.
struct WindowSnapshot {
  std::string label;
  std::string url;  // the full address
  std::string title;
  PhysicalPosition position;  // inner = outer position
  PhysicalSize size;          // inner = outer size
  std::optional<LogicalSize> min_size;
  double scale_factor = 1.0;
  bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
  bool always_on_top = false, decorations = true, transparent = false, skip_taskbar = false;
  bool ignore_cursor_events = false, click_through = false, focusable = true, resizable = true;
  bool maximizable = true, minimizable = true, closable = true, shadow = true, enabled = true;
  bool has_icon = false;
  std::shared_ptr<const Icon> icon;  // the window's own icon, once set
  bool focus_on_show = true;  // takes the focus when shown
  std::uint64_t native_handle = 0;
};

enum class WindowChange { Created, Shown, Hidden, Focused, Unfocused, Moved, Resized, Minimized, Restored, Style, Destroyed };

class Window {
 public:
  Window() = default;
  explicit operator bool() const { return core_ != nullptr; }
  bool operator==(const Window& other) const { return core_ == other.core_; }

  const std::string& label() const;
  const std::string& token() const;
  std::string url() const;

  Result<WindowSnapshot> snapshot() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_decorated() const;
  Result<bool> is_resizable() const;
  Result<bool> is_maximizable() const;
  Result<bool> is_minimizable() const;
  Result<bool> is_closable() const;
  Result<bool> is_enabled() const;
  Result<bool> is_always_on_top() const;
  Result<std::string> title() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalSize> outer_size() const;
  Result<PhysicalPosition> inner_position() const;
  Result<PhysicalPosition> outer_position() const;
  Result<double> scale_factor() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::uint64_t> native_handle() const;

  // Showing gives the focus to a window configured to take it when shown (focusable, not
  // click-through); hiding takes it.
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;  // a hidden or unfocusable window does not take it
  Result<void> clear_focus() const;  // a desktop host: the focus went to another program
  Result<void> minimize() const;
  Result<void> unminimize() const;
  Result<void> maximize() const;
  Result<void> unmaximize() const;
  Result<void> set_title(std::string title) const;
  Result<void> set_decorations(bool on) const;
  Result<void> set_shadow(bool on) const;
  Result<void> set_resizable(bool on) const;
  Result<void> set_always_on_top(bool on) const;
  Result<void> set_skip_taskbar(bool on) const;
  Result<void> set_ignore_cursor_events(bool on) const;
  Result<void> set_focusable(bool on) const;
  Result<void> set_click_through(bool on) const;  // the overlay window style of the platform
  Result<void> set_position(PhysicalPosition position) const;
  Result<void> set_position(LogicalPosition position) const;
  Result<void> set_size(PhysicalSize size) const;  // kept at least the minimum size
  Result<void> set_size(LogicalSize size) const;
  Result<void> set_min_size(std::optional<LogicalSize> size) const;
  Result<void> set_icon(Icon icon) const;
  Result<void> set_native_handle(std::uint64_t handle) const;  // for the platform glue
  // Asks to close: the window-event handler may prevent it; otherwise the window is destroyed.
  Result<void> close() const;
  Result<void> destroy() const;

  // Made by the window manager only (the core type is private to it).
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

class WindowManager {
 public:
  explicit WindowManager(std::vector<Monitor> monitors);
  ~WindowManager();

  // Creates the window hidden or visible as configured, with a fresh 128-bit token. Fails with
  // "a window with label `<label>` already exists" for a taken label.
  Result<Window> create(const WindowConfig& config);
  std::optional<Window> get(std::string_view label) const;
  std::optional<Window> by_token(std::string_view token) const;
  std::vector<Window> all() const;  // in the order of creation

  void set_monitors(std::vector<Monitor> monitors);
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  std::optional<Monitor> monitor_from_point(PhysicalPosition point) const;

  // "http://127.0.0.1:<port>": the window addresses are base + "/w/<token>/" + the page address.
  void set_address_base(std::string base);

  using Observer = std::function<void(const Window&, WindowChange)>;
  void set_observer(Observer observer);
  // Told of every show asked of a window, whether or not it was hidden, after the change and
  // outside the lock: a host that cannot show a page in a window of its own answers the request.
  using ShowObserver = std::function<void(const Window&)>;
  void set_show_observer(ShowObserver observer);
  // Takes the close requests: it destroys the window unless the close is prevented. Without a
  // handler a close request destroys the window.
  using CloseHandler = std::function<void(const Window&)>;
  void set_close_handler(CloseHandler handler);

  // The window host's say on showing: a window it cannot show as it is meant to look (a
  // see-through window over a whole monitor with no compositing manager to blend it) is refused
  // with the returned text. Called under the manager's lock; it must take no lock itself.
  using ShowRefusal = std::function<std::optional<std::string>(const WindowSnapshot&, const Monitor*)>;
  void set_show_refusal(ShowRefusal refusal);

  // Test aid of the headless host: makes an operation of a window ("show", "set_position",
  // "inner_size", …) fail with the text until cleared.
  void fail_operation(std::string label, std::string operation, std::string text);
  void clear_failures();

 private:
  std::shared_ptr<detail::Desktop> desktop_;
};

}  // namespace shell
