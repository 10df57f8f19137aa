/*
 * Holds the state of the program's windows and monitors in memory, in one Desktop whose mutex
 * guards every window on it. A Window is a light handle that shares a WindowCore; its getters go
 * through read and its setters through change, which lock, refuse a missing window, apply a
 * planted failure and then run the method's lambda. A setter's lambda lists what it changed, and
 * the observer hears of it after the lock is released, so it may call back into windows.
 * WindowManager fills a core and puts it on the list; destroying the window or the manager marks
 * the core, and handles kept past that fail instead of dangling.
 */
#include "shell/windows.h"

#include "platform/crypto.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace shell {

namespace detail {

// One window, shared by the desktop's list and the handles to it. The desktop, label, token and
// page are set before the core is listed and do not change, so they are read without the lock. The
// pointer to the desktop keeps the mutex alive for a handle that outlives the manager.
struct WindowCore {
  std::shared_ptr<Desktop> desktop;
  std::string label;
  std::string token;
  std::string page;  // page address relative to the documents
  WindowSnapshot state;  // guarded by the desktop mutex
  // Guarded by the desktop mutex as well. Once set it stays set: a later window with the same
  // label gets a new core, so an old handle never reaches it.
  bool destroyed = false;
};

// The state that the manager and its windows share. The helpers below take no lock themselves: the
// caller must hold the mutex, and the monitor pointers they return are good only while it does.
struct Desktop {
  mutable std::mutex mutex;
  std::vector<Monitor> monitors;
  std::vector<std::shared_ptr<WindowCore>> windows;  // creation order, live only
  std::string address_base;
  // Gives each new window a distinct number until set_native_handle replaces it.
  std::uint64_t next_handle = 0x10000;
  WindowManager::Observer observer;
  WindowManager::ShowObserver show_observer;
  WindowManager::CloseHandler close_handler;
  // Keyed by label and operation name, not by window, so an entry also applies to a later window
  // of that label.
  std::map<std::pair<std::string, std::string>, std::string> failures;
  WindowManager::ShowRefusal show_refusal;

  // The monitor at the desktop's origin counts as the primary one, wherever it stands in the list;
  // otherwise the first, or null when there are none.
  const Monitor* primary() const {
    for (const Monitor& m : monitors) {
      if (m.position.x == 0 && m.position.y == 0) return &m;
    }
    return monitors.empty() ? nullptr : &monitors.front();
  }

  // The monitor that holds most of the rectangle; without overlap the nearest one.
  const Monitor* monitor_of(PhysicalPosition p, PhysicalSize s) const {
    // Only a strictly larger overlap replaces the best, so on a tie the earlier monitor wins. A
    // window 400 wide at x = 1800 covers 120 pixels of a monitor spanning 0 to 1920 and 280 of the
    // next, which is chosen if the heights match.
    const Monitor* best = nullptr;
    double best_area = 0;
    for (const Monitor& m : monitors) {
      double left = std::max<double>(p.x, m.position.x);
      double top = std::max<double>(p.y, m.position.y);
      // The sums are made in double, so that a negative position plus an unsigned extent cannot
      // wrap around.
      double right = std::min<double>(double(p.x) + s.width, double(m.position.x) + m.size.width);
      double bottom = std::min<double>(double(p.y) + s.height, double(m.position.y) + m.size.height);
      // Each side is held at zero first; two negative sides would otherwise multiply to a positive
      // area for a monitor that is not touched at all.
      double area = std::max(0.0, right - left) * std::max(0.0, bottom - top);
      if (area > best_area) best_area = area, best = &m;
    }
    if (best) return best;
    double best_distance = std::numeric_limits<double>::infinity();
    // Measures from the window's centre to the nearest edge of each monitor, zero on an axis where
    // the centre lies within it. A centre at x = 2000 is 80 from a monitor that ends at 1920. A
    // window of zero size has no area anywhere and is placed by this step too.
    double cx = p.x + s.width / 2.0, cy = p.y + s.height / 2.0;
    for (const Monitor& m : monitors) {
      double dx = std::max({double(m.position.x) - cx, 0.0, cx - (double(m.position.x) + m.size.width)});
      double dy = std::max({double(m.position.y) - cy, 0.0, cy - (double(m.position.y) + m.size.height)});
      double distance = std::hypot(dx, dy);
      if (distance < best_distance) best_distance = distance, best = &m;
    }
    return best;
  }

  // The scale follows from where the window is now; the scale_factor in the stored state is not
  // kept up to date, so ask here instead. Without monitors it is 1.0.
  double scale_of(const WindowSnapshot& w) const {
    const Monitor* m = monitor_of(w.position, w.size);
    return m ? m->scale_factor : 1.0;
  }

  std::optional<std::string> failure(const std::string& label, const char* operation) const {
    auto it = failures.find({label, operation});
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace detail

namespace {

using detail::Desktop;
using detail::WindowCore;

// label() and token() return references, so an empty handle needs a string that outlives the call.
const std::string kNoLabel;

// Limits the value before the cast, because casting NaN or a double outside the integer's range is
// undefined. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t to_pixels(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (r < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// The same for lengths: a negative value or NaN becomes 0 instead of a huge unsigned number.
std::uint32_t to_extent(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  double r = std::round(v);
  if (r > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// The minimum is kept in logical units and scaled here, so it follows the monitor: a minimum width
// of 300 at scale 1.5 is 450 pixels. It only enlarges, and a side whose minimum is 0 is left as it
// is.
PhysicalSize clamp_to_min(PhysicalSize size, const WindowSnapshot& w, double sf) {
  if (w.min_size) {
    size.width = std::max(size.width, to_extent(w.min_size->width * sf));
    size.height = std::max(size.height, to_extent(w.min_size->height * sf));
  }
  return size;
}

Failure gone() { return Failure{"window not found"}; }

// Sixteen random bytes written as 32 hex digits; none when the random source fails, which makes
// create fail rather than go on with a weak token.
std::optional<std::string> random_token() {
  std::uint8_t bytes[16];
  if (!platform::random_bytes(bytes)) return std::nullopt;
  return platform::hex_lower(bytes);
}

// Runs a read of the window state under the desktop lock.
template <class T, class F>
Result<T> read(const std::shared_ptr<WindowCore>& core, const char* operation, F f) {
  // The empty handle is tested first, since the lock itself is reached through the core. The
  // lambda runs with the mutex held, which is not recursive, so it must use the Desktop helpers
  // and not call a Window method.
  if (!core) return gone();
  std::lock_guard lock(core->desktop->mutex);
  if (core->destroyed) return gone();
  if (auto text = core->desktop->failure(core->label, operation)) return Failure{*text};
  return f(*core->desktop, core->state);
}

// Runs a change under the desktop lock, then tells the observer what changed, outside the lock.
template <class F>
Result<void> change(const std::shared_ptr<WindowCore>& core, const char* operation, F f) {
  if (!core) return gone();
  std::vector<WindowChange> changes;
  WindowManager::Observer observer;
  {
    std::lock_guard lock(core->desktop->mutex);
    if (core->destroyed) return gone();
    if (auto text = core->desktop->failure(core->label, operation)) return Failure{*text};
    // Asked only when a hidden window is about to appear; showing a visible one again passes. A
    // refusal returns before the lambda runs, so the state stays as it was.
    if (core->desktop->show_refusal && std::string_view(operation) == "show" && !core->state.visible) {
      const WindowSnapshot& w = core->state;
      if (auto text = core->desktop->show_refusal(w, core->desktop->monitor_of(w.position, w.size))) {
        return Failure{*text};
      }
    }
    f(*core->desktop, core->state, changes);
    // Copied under the lock, so that another thread may replace the observer while this copy is
    // being called.
    observer = core->desktop->observer;
  }
  if (observer) {
    // Reported in the order the lambda listed them. Another thread may have changed the window
    // again by now, so a reader of the state sees the latest one, not necessarily the one that
    // belongs to this change.
    for (WindowChange c : changes) observer(Window(core), c);
  }
  return {};
}

}  // namespace

const std::string& Window::label() const { return core_ ? core_->label : kNoLabel; }
const std::string& Window::token() const { return core_ ? core_->token : kNoLabel; }

// Goes around read: it has no way to report a failure, so it ignores planted ones and still
// answers for a destroyed window.
std::string Window::url() const {
  if (!core_) return {};
  std::lock_guard lock(core_->desktop->mutex);
  return core_->state.url;
}

Result<WindowSnapshot> Window::snapshot() const {
  return read<WindowSnapshot>(core_, "snapshot", [](const Desktop& d, const WindowSnapshot& w) {
    // The scale is filled into the copy, computed from the window's current place.
    WindowSnapshot s = w;
    s.scale_factor = d.scale_of(w);
    return s;
  });
}

// The method's own name becomes the operation name, so a failure planted for "is_visible" hits
// exactly that getter.
#define SHELL_FLAG_GETTER(name, field)                                                               \
  Result<bool> Window::name() const {                                                                \
    return read<bool>(core_, #name, [](const Desktop&, const WindowSnapshot& w) { return w.field; }); \
  }
SHELL_FLAG_GETTER(is_visible, visible)
SHELL_FLAG_GETTER(is_focused, focused)
SHELL_FLAG_GETTER(is_minimized, minimized)
SHELL_FLAG_GETTER(is_maximized, maximized)
SHELL_FLAG_GETTER(is_fullscreen, fullscreen)
SHELL_FLAG_GETTER(is_decorated, decorations)
SHELL_FLAG_GETTER(is_resizable, resizable)
SHELL_FLAG_GETTER(is_maximizable, maximizable)
SHELL_FLAG_GETTER(is_minimizable, minimizable)
SHELL_FLAG_GETTER(is_closable, closable)
SHELL_FLAG_GETTER(is_enabled, enabled)
SHELL_FLAG_GETTER(is_always_on_top, always_on_top)
#undef SHELL_FLAG_GETTER

Result<std::string> Window::title() const {
  return read<std::string>(core_, "title", [](const Desktop&, const WindowSnapshot& w) { return w.title; });
}
// Inner and outer size come from the same field; only the operation names differ, so a failure can
// be planted for one alone.
Result<PhysicalSize> Window::inner_size() const {
  return read<PhysicalSize>(core_, "inner_size", [](const Desktop&, const WindowSnapshot& w) { return w.size; });
}
Result<PhysicalSize> Window::outer_size() const {
  return read<PhysicalSize>(core_, "outer_size", [](const Desktop&, const WindowSnapshot& w) { return w.size; });
}
Result<PhysicalPosition> Window::inner_position() const {
  return read<PhysicalPosition>(core_, "inner_position",
                                [](const Desktop&, const WindowSnapshot& w) { return w.position; });
}
Result<PhysicalPosition> Window::outer_position() const {
  return read<PhysicalPosition>(core_, "outer_position",
                                [](const Desktop&, const WindowSnapshot& w) { return w.position; });
}
Result<double> Window::scale_factor() const {
  return read<double>(core_, "scale_factor", [](const Desktop& d, const WindowSnapshot& w) { return d.scale_of(w); });
}
Result<std::optional<Monitor>> Window::current_monitor() const {
  return read<std::optional<Monitor>>(core_, "current_monitor", [](const Desktop& d, const WindowSnapshot& w) {
    const Monitor* m = d.monitor_of(w.position, w.size);
    // Returns a copy, because the pointer is into a list that set_monitors may replace as soon as
    // the lock is released.
    return m ? std::optional<Monitor>(*m) : std::nullopt;
  });
}
Result<std::optional<Monitor>> Window::primary_monitor() const {
  return read<std::optional<Monitor>>(core_, "primary_monitor", [](const Desktop& d, const WindowSnapshot&) {
    const Monitor* m = d.primary();
    return m ? std::optional<Monitor>(*m) : std::nullopt;
  });
}
Result<std::vector<Monitor>> Window::available_monitors() const {
  return read<std::vector<Monitor>>(core_, "available_monitors",
                                    [](const Desktop& d, const WindowSnapshot&) { return d.monitors; });
}
Result<std::uint64_t> Window::native_handle() const {
  return read<std::uint64_t>(core_, "native_handle",
                             [](const Desktop&, const WindowSnapshot& w) { return w.native_handle; });
}

namespace {

// Moves the focus to the target so that at most one listed window has it. The windows that lose it
// go into a separate list, because change reports for its own window only; the caller must report
// these afterwards. A target already focused adds no change.
void take_focus(Desktop& d, WindowCore& target, std::vector<WindowChange>& changes,
                std::vector<std::pair<std::shared_ptr<WindowCore>, WindowChange>>& others) {
  for (auto& w : d.windows) {
    if (w.get() != &target && w->state.focused) {
      w->state.focused = false;
      others.push_back({w, WindowChange::Unfocused});
    }
  }
  if (!target.state.focused) {
    target.state.focused = true;
    changes.push_back(WindowChange::Focused);
  }
}

bool can_take_focus(const WindowSnapshot& w) { return w.visible && w.focusable && !w.click_through && !w.minimized; }

}  // namespace

// Focus moves between windows, so these two tell the observer about the other windows as well.
Result<void> Window::show() const {
  std::vector<std::pair<std::shared_ptr<WindowCore>, WindowChange>> others;
  // Showing a visible window reports no Shown but may still take the focus. The observer hears
  // first of this window's changes, then of the windows that lost the focus, and the show observer
  // comes last.
  auto r = change(core_, "show", [&](Desktop& d, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (!w.visible) w.visible = true, c.push_back(WindowChange::Shown);
    if (w.focus_on_show && can_take_focus(w)) take_focus(d, *core_, c, others);
  });
  // Success also means that core_ is not null, so the lock can be taken through it.
  if (r) {
    WindowManager::Observer observer;
    WindowManager::ShowObserver show_observer;
    {
      std::lock_guard lock(core_->desktop->mutex);
      observer = core_->desktop->observer;
      show_observer = core_->desktop->show_observer;
    }
    if (observer) for (auto& [w, c] : others) observer(Window(w), c);
    if (show_observer) show_observer(*this);
  }
  return r;
}

Result<void> Window::set_focus() const {
  std::vector<std::pair<std::shared_ptr<WindowCore>, WindowChange>> others;
  // A window that cannot take the focus is not an error: the call succeeds and changes nothing.
  auto r = change(core_, "set_focus", [&](Desktop& d, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (can_take_focus(w)) take_focus(d, *core_, c, others);
  });
  if (r) {
    WindowManager::Observer observer;
    {
      std::lock_guard lock(core_->desktop->mutex);
      observer = core_->desktop->observer;
    }
    if (observer) for (auto& [w, c] : others) observer(Window(w), c);
  }
  return r;
}

Result<void> Window::clear_focus() const {
  return change(core_, "clear_focus", [](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (w.focused) w.focused = false, c.push_back(WindowChange::Unfocused);
  });
}

Result<void> Window::hide() const {
  // The focus goes first, so the observer hears Unfocused before Hidden and a hidden window is not
  // left focused.
  return change(core_, "hide", [](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (w.focused) w.focused = false, c.push_back(WindowChange::Unfocused);
    if (w.visible) w.visible = false, c.push_back(WindowChange::Hidden);
  });
}

Result<void> Window::minimize() const {
  // A minimised window gives up the focus, and unminimize does not hand it back; that takes a
  // set_focus or show.
  return change(core_, "minimize", [](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (w.focused) w.focused = false, c.push_back(WindowChange::Unfocused);
    if (!w.minimized) w.minimized = true, c.push_back(WindowChange::Minimized);
  });
}

Result<void> Window::unminimize() const {
  return change(core_, "unminimize", [](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (w.minimized) w.minimized = false, c.push_back(WindowChange::Restored);
  });
}

Result<void> Window::maximize() const {
  // Only the flag changes here; the stored size and position stay as they are. It is reported as
  // Style, as there is no separate kind of change for it.
  return change(core_, "maximize", [](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (!w.maximized) w.maximized = true, c.push_back(WindowChange::Style);
  });
}

Result<void> Window::unmaximize() const {
  return change(core_, "unmaximize", [](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (w.maximized) w.maximized = false, c.push_back(WindowChange::Style);
  });
}

Result<void> Window::set_title(std::string title) const {
  // Reported even when the title is the same, unlike the flag setters below.
  return change(core_, "set_title", [&](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    w.title = std::move(title);
    c.push_back(WindowChange::Style);
  });
}

// A flag set to the value it has changes nothing: the overlay refresh sets its flags on every
// pass, and each reported change reaches the desktop host and the published window record.
#define SHELL_FLAG_SETTER(name, field)                                                           \
  Result<void> Window::name(bool on) const {                                                     \
    return change(core_, #name, [on](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) { \
      if (w.field != on) w.field = on, c.push_back(WindowChange::Style);                         \
    });                                                                                          \
  }
SHELL_FLAG_SETTER(set_decorations, decorations)
SHELL_FLAG_SETTER(set_shadow, shadow)
SHELL_FLAG_SETTER(set_resizable, resizable)
SHELL_FLAG_SETTER(set_always_on_top, always_on_top)
SHELL_FLAG_SETTER(set_skip_taskbar, skip_taskbar)
SHELL_FLAG_SETTER(set_ignore_cursor_events, ignore_cursor_events)
SHELL_FLAG_SETTER(set_click_through, click_through)
#undef SHELL_FLAG_SETTER

Result<void> Window::set_focusable(bool on) const {
  // Switching it off also takes the focus away; switching it on does not give it.
  return change(core_, "set_focusable", [on](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (w.focusable != on) w.focusable = on, c.push_back(WindowChange::Style);
    if (!on && w.focused) w.focused = false, c.push_back(WindowChange::Unfocused);
  });
}

Result<void> Window::set_position(PhysicalPosition position) const {
  return change(core_, "set_position", [position](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    if (w.position != position) w.position = position, c.push_back(WindowChange::Moved);
  });
}

Result<void> Window::set_position(LogicalPosition position) const {
  return change(core_, "set_position", [position](Desktop& d, WindowSnapshot& w, std::vector<WindowChange>& c) {
    // The scale is that of the monitor the window is on before the move, even if the move takes it
    // to another one. At scale 1.5, a logical x of 100 becomes 150.
    double sf = d.scale_of(w);
    PhysicalPosition p{to_pixels(position.x * sf), to_pixels(position.y * sf)};
    if (w.position != p) w.position = p, c.push_back(WindowChange::Moved);
  });
}

Result<void> Window::set_size(PhysicalSize size) const {
  return change(core_, "set_size", [size](Desktop& d, WindowSnapshot& w, std::vector<WindowChange>& c) {
    // Compared after the minimum is applied, so asking for less than the minimum on a window
    // already at it reports nothing.
    PhysicalSize s = clamp_to_min(size, w, d.scale_of(w));
    if (w.size != s) w.size = s, c.push_back(WindowChange::Resized);
  });
}

Result<void> Window::set_size(LogicalSize size) const {
  return change(core_, "set_size", [size](Desktop& d, WindowSnapshot& w, std::vector<WindowChange>& c) {
    // One scale, that of the place before the resize, serves both the wanted size and the minimum.
    double sf = d.scale_of(w);
    PhysicalSize s = clamp_to_min({to_extent(size.width * sf), to_extent(size.height * sf)}, w, sf);
    if (w.size != s) w.size = s, c.push_back(WindowChange::Resized);
  });
}

Result<void> Window::set_min_size(std::optional<LogicalSize> size) const {
  // A window smaller than the new minimum grows at once. Passing none lifts the limit and leaves
  // the size alone. Only a resize is reported, not the new minimum itself.
  return change(core_, "set_min_size", [size](Desktop& d, WindowSnapshot& w, std::vector<WindowChange>& c) {
    w.min_size = size;
    PhysicalSize s = clamp_to_min(w.size, w, d.scale_of(w));
    if (w.size != s) w.size = s, c.push_back(WindowChange::Resized);
  });
}

Result<void> Window::set_icon(Icon icon) const {
  // Four bytes per pixel, so a 32x32 icon needs exactly 4096. The width is widened before
  // multiplying. This comes before the window is looked at, so a bad icon fails this way even on
  // an empty handle.
  if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return Failure{"invalid icon: the RGBA data does not match " + std::to_string(icon.width) + "x" +
                   std::to_string(icon.height)};
  }
  // Shared and constant, so each snapshot copies a pointer and not the pixels; made before the
  // lock is taken to keep the locked part short.
  auto kept = std::make_shared<const Icon>(std::move(icon));
  return change(core_, "set_icon", [&](Desktop&, WindowSnapshot& w, std::vector<WindowChange>& c) {
    w.has_icon = true;
    w.icon = kept;
    c.push_back(WindowChange::Style);
  });
}

// Lists no change, so the observer is not called for it.
Result<void> Window::set_native_handle(std::uint64_t handle) const {
  return change(core_, "set_native_handle",
                [handle](Desktop&, WindowSnapshot& w, std::vector<WindowChange>&) { w.native_handle = handle; });
}

Result<void> Window::close() const {
  if (!core_) return gone();
  WindowManager::CloseHandler handler;
  {
    std::lock_guard lock(core_->desktop->mutex);
    if (core_->destroyed) return gone();
    if (auto text = core_->desktop->failure(core_->label, "close")) return Failure{*text};
    handler = core_->desktop->close_handler;
  }
  // Called without the lock, since a handler that destroys the window takes it again. Success here
  // means that the request was handed over, not that the window is gone.
  if (handler) {
    handler(*this);
    return {};
  }
  return destroy();
}

// Does not consult the planted failures, so a failure set for "close" stops close but not this.
Result<void> Window::destroy() const {
  if (!core_) return gone();
  WindowManager::Observer observer;
  {
    std::lock_guard lock(core_->desktop->mutex);
    if (core_->destroyed) return gone();
    // Marked and taken off the list under one lock: of two threads destroying the same window, the
    // second gets "window not found", and Destroyed is reported once. The label is free again from
    // here on.
    core_->destroyed = true;
    core_->state.visible = core_->state.focused = false;
    auto& list = core_->desktop->windows;
    list.erase(std::remove(list.begin(), list.end(), core_), list.end());
    observer = core_->desktop->observer;
  }
  // This handle still keeps the core alive, so the observer can read its label, token and address,
  // while the other calls on it already fail.
  if (observer) observer(*this, WindowChange::Destroyed);
  return {};
}

WindowManager::WindowManager(std::vector<Monitor> monitors) : desktop_(std::make_shared<Desktop>()) {
  desktop_->monitors = std::move(monitors);
}

// Each window holds the desktop it lives on: the list lets go of them, or they would keep each
// other alive. A handle kept past this finds its window gone.
WindowManager::~WindowManager() {
  // Declared before the lock, so they are destroyed after it is released: windows and whatever the
  // callbacks captured are then torn down without the mutex held. The observer is not told of
  // these windows.
  std::vector<std::shared_ptr<WindowCore>> windows;
  Observer observer;
  ShowObserver show_observer;
  CloseHandler close_handler;
  std::lock_guard lock(desktop_->mutex);
  windows.swap(desktop_->windows);
  for (auto& w : windows) w->destroyed = true;
  observer.swap(desktop_->observer);
  show_observer.swap(desktop_->show_observer);
  close_handler.swap(desktop_->close_handler);
}

// The token is made before anything is registered, so a failure leaves no trace.
Result<Window> WindowManager::create(const WindowConfig& config) {
  auto token = random_token();
  if (!token) return Failure{"failed to generate a window token"};
  auto core = std::make_shared<WindowCore>();
  core->desktop = desktop_;
  core->label = config.label;
  core->token = *token;
  core->page = config.url;
  Observer observer;
  {
    std::lock_guard lock(desktop_->mutex);
    for (auto& w : desktop_->windows) {
      // The check and the insertion below share one lock, so two threads cannot both get the
      // label.
      if (w->label == config.label) return Failure{"a window with label `" + config.label + "` already exists"};
    }
    WindowSnapshot& s = core->state;
    s.label = config.label;
    // Composed once from the base as it is now, so the base must be set before the windows are
    // created.
    s.url = desktop_->address_base + "/w/" + core->token + "/" + config.url;
    s.title = config.title;
    const Monitor* primary = desktop_->primary();
    // Size and position are scaled by the primary monitor, even when x and y place the window on
    // another. A width of 800 at 1.25 becomes 1000 pixels.
    const double sf = primary ? primary->scale_factor : 1.0;
    // When only one side is configured, the other gets 0, which sets no limit.
    if (config.min_width || config.min_height) {
      s.min_size = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
    }
    s.size = clamp_to_min({to_extent(config.width * sf), to_extent(config.height * sf)}, s, sf);
    // Centring wins over a configured position, which counts only when both x and y are given;
    // otherwise the window starts at the primary monitor's corner.
    if (config.center && primary) {
      // Signed arithmetic, so that a window larger than the monitor sticks out evenly: 1920 less
      // 2000, halved, gives -40. A width of 800 gives 560.
      s.position = {primary->position.x + (static_cast<std::int32_t>(primary->size.width) - static_cast<std::int32_t>(s.size.width)) / 2,
                    primary->position.y + (static_cast<std::int32_t>(primary->size.height) - static_cast<std::int32_t>(s.size.height)) / 2};
    } else if (config.x && config.y) {
      s.position = {to_pixels(*config.x * sf), to_pixels(*config.y * sf)};
    } else if (primary) {
      s.position = primary->position;
    }
    s.visible = config.visible;
    s.maximized = config.maximized;
    s.fullscreen = config.fullscreen;
    s.always_on_top = config.always_on_top;
    s.decorations = config.decorations;
    s.transparent = config.transparent;
    s.skip_taskbar = config.skip_taskbar;
    s.focusable = config.focusable;
    s.resizable = config.resizable;
    s.maximizable = config.maximizable;
    s.minimizable = config.minimizable;
    s.closable = config.closable;
    s.shadow = config.shadow;
    s.focus_on_show = config.focus;
    s.native_handle = desktop_->next_handle++;
    // A window created hidden does not get the focus here; a later show may give it.
    if (s.visible && config.focus && s.focusable) {
      for (auto& w : desktop_->windows) w->state.focused = false;
      s.focused = true;
    }
    // Listed only once its state is complete, so other threads never find a half-filled window.
    desktop_->windows.push_back(core);
    observer = desktop_->observer;
  }
  Window window(core);
  if (observer) observer(window, WindowChange::Created);
  return window;
}

std::optional<Window> WindowManager::get(std::string_view label) const {
  std::lock_guard lock(desktop_->mutex);
  for (auto& w : desktop_->windows) {
    if (w->label == label) return Window(w);
  }
  return std::nullopt;
}

// Only live windows are searched, so a token stops resolving when its window is destroyed.
std::optional<Window> WindowManager::by_token(std::string_view token) const {
  std::lock_guard lock(desktop_->mutex);
  for (auto& w : desktop_->windows) {
    if (w->token == token) return Window(w);
  }
  return std::nullopt;
}

// The handles describe one moment; a window may be gone by the time its handle is used, and its
// calls then fail.
std::vector<Window> WindowManager::all() const {
  std::lock_guard lock(desktop_->mutex);
  std::vector<Window> out;
  for (auto& w : desktop_->windows) out.push_back(Window(w));
  return out;
}

// Windows keep their position and size in pixels. Their monitor and scale are worked out from the
// new list at the next question, and no change is reported.
void WindowManager::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(desktop_->mutex);
  desktop_->monitors = std::move(monitors);
}

std::vector<Monitor> WindowManager::monitors() const {
  std::lock_guard lock(desktop_->mutex);
  return desktop_->monitors;
}

std::optional<Monitor> WindowManager::primary_monitor() const {
  std::lock_guard lock(desktop_->mutex);
  const Monitor* m = desktop_->primary();
  return m ? std::optional<Monitor>(*m) : std::nullopt;
}

std::optional<Monitor> WindowManager::monitor_from_point(PhysicalPosition point) const {
  std::lock_guard lock(desktop_->mutex);
  // The right and bottom edges are exclusive: x = 1920 belongs to the monitor that starts there,
  // not to the one that ends there. Unlike monitor_of, a point outside all monitors gets none, not
  // the nearest.
  for (const Monitor& m : desktop_->monitors) {
    if (point.x >= m.position.x && point.y >= m.position.y &&
        double(point.x) < double(m.position.x) + m.size.width && double(point.y) < double(m.position.y) + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

void WindowManager::set_address_base(std::string base) {
  std::lock_guard lock(desktop_->mutex);
  desktop_->address_base = std::move(base);
}

// A change already under way on another thread may still call the previous observer, from the copy
// it took.
void WindowManager::set_observer(Observer observer) {
  std::lock_guard lock(desktop_->mutex);
  desktop_->observer = std::move(observer);
}

void WindowManager::set_show_observer(ShowObserver observer) {
  std::lock_guard lock(desktop_->mutex);
  desktop_->show_observer = std::move(observer);
}

// Affects later shows only; windows already visible stay so.
void WindowManager::set_show_refusal(ShowRefusal refusal) {
  std::lock_guard lock(desktop_->mutex);
  desktop_->show_refusal = std::move(refusal);
}

void WindowManager::set_close_handler(CloseHandler handler) {
  std::lock_guard lock(desktop_->mutex);
  desktop_->close_handler = std::move(handler);
}

// The operation must match the name the method passes, and one name may cover several overloads:
// "set_position" hits both the physical and the logical form. The window need not exist yet, and a
// second text for the same pair replaces the first.
void WindowManager::fail_operation(std::string label, std::string operation, std::string text) {
  std::lock_guard lock(desktop_->mutex);
  desktop_->failures[{std::move(label), std::move(operation)}] = std::move(text);
}

void WindowManager::clear_failures() {
  std::lock_guard lock(desktop_->mutex);
  desktop_->failures.clear();
}

}  // namespace shell
