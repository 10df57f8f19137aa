/*
 * Reads the host settings from environment variables and mirrors the framework's windows onto the
 * platform's desktop in both directions. Outward, the hook set in host_options() calls
 * window_changed(), which publishes, updates or withdraws a desktop entry per window label.
 * Inward, a thread begun by start() waits on the inbox and posts each request to the application,
 * where carry_out() turns it into calls on the framework window. mutex_ guards the label-to-handle
 * map, while monitors_ relies on order instead: host_options() fills it before start() launches
 * the thread that goes on updating it.
 */
#include "app/window_host.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/system.h"

namespace app {

namespace {

constexpr std::uint32_t kOverlappedWindow = 0x00CF0000;  // caption, system menu, sizing frame, boxes
constexpr std::string_view kWindowClass = "PylarixWindow";
// The inbox wakes for requests and for changes of the shared state (displays among them); this
// is only the longest sleep between two looks.
constexpr auto kInboxWait = std::chrono::seconds(30);

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

platform::WindowInfo window_info(const shell::WindowSnapshot& w) {
  platform::WindowInfo info;
  info.title = w.title;
  info.class_name = std::string(kWindowClass);
  info.visible = w.visible;
  info.minimised = w.minimized;
  // The right and bottom edges are sums of a signed position and an unsigned size. Widening to 64
  // bits keeps a negative position signed: x = -1920 with width 800 gives a right edge of -1120.
  info.rect = {w.position.x, w.position.y, static_cast<std::int32_t>(w.position.x + std::int64_t(w.size.width)),
               static_cast<std::int32_t>(w.position.y + std::int64_t(w.size.height))};
  return info;
}

}  // namespace

shell::Result<HostSettings> host_settings_from_environment() {
  HostSettings settings;
  if (auto host = environment("PYLARIX_HOST"); host && !host->empty()) {
    auto kind = shell::parse_host_kind(*host);
    if (!kind) return shell::Failure{"PYLARIX_HOST: unknown window host `" + *host + "`"};
    settings.host = *kind;
  } else {
    choose_default_window_host(settings);
  }
  if (auto port = environment("PYLARIX_PORT"); port && !port->empty()) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The whole text must be a number that fits 16 bits: `80a` stops before the end and `65536` is
    // out of range, so both fail. An empty value does not get here and keeps the default.
    if (ec != std::errc() || end != port->data() + port->size()) {
      return shell::Failure{"PYLARIX_PORT: not a port number `" + *port + "`"};
    }
    settings.port = value;
  }
  if (auto token = environment("PYLARIX_CONTROL_TOKEN"); token && !token->empty()) settings.control_token = *token;
  if (auto held = environment("PYLARIX_HELD_SHORTCUTS")) {
    // Without a comma left, substr(0, npos) takes the whole rest and the loop ends. Empty parts
    // are dropped, so `A,,B,` gives the two entries `A` and `B`; spaces around a part stay in it.
    std::string_view rest = *held;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view part = rest.substr(0, comma);
      if (!part.empty()) settings.held_shortcuts.emplace_back(part);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return settings;
}

// The partition keeps the order of the monitors that are not primary: A, B (primary), C becomes B,
// A, C. That order counts in follow_displays(), which compares the list as a whole.
std::vector<shell::Monitor> desktop_monitors(platform::Displays& displays) {
  std::vector<platform::Monitor> found = displays.monitors();
  // The framework takes the monitor at (0, 0), else the first, as primary.
  std::stable_partition(found.begin(), found.end(), [](const platform::Monitor& m) { return m.primary; });
  std::vector<shell::Monitor> monitors;
  // A negative width or height is clamped to 0 first, since -1 cast to unsigned would become
  // 4294967295.
  for (const platform::Monitor& m : found) {
    monitors.push_back({m.device,
                        {m.bounds.left, m.bounds.top},
                        {static_cast<std::uint32_t>(std::max(0, m.bounds.width())),
                         static_cast<std::uint32_t>(std::max(0, m.bounds.height()))},
                        m.scale_factor});
  }
  return monitors;
}

DesktopPublisher::DesktopPublisher(platform::Desktop& desktop, platform::Displays& displays)
    : desktop_(desktop), displays_(displays) {}

DesktopPublisher::~DesktopPublisher() { stop(); }

// Opens the inbox and takes the first monitor list besides filling the options, so it has to run
// before start(). The window hook captures this object, which must outlive the hook's use.
shell::HostOptions DesktopPublisher::host_options(const HostSettings& settings) {
  shell::HostOptions options;
  options.host = settings.host;
  options.port = settings.port;
  monitors_ = desktop_monitors(displays_);
  options.monitors = monitors_;
  options.control_enabled = settings.control_token.has_value();
  options.control_token = settings.control_token.value_or("");
  options.shortcuts_held_elsewhere = settings.held_shortcuts;
  options.on_window_change = [this](const shell::Window& window, shell::WindowChange change) {
    window_changed(window, change);
  };
  // Closing main then leaves nothing on the desktop to bring it back with.
  options.on_no_desktop_tray = [] {
    std::printf("%s\n", kNoTrayAdvice.data());
    std::fflush(stdout);
  };
  options.on_no_compositor = [] {
    std::printf("%s\n", kNoCompositorAdvice.data());
    std::fflush(stdout);
  };
  options.no_compositor_refusal = std::string(kNoCompositorRefusal);
  // Earlier builds kept the pages' storage under the default port's origin only.
  options.first_storage_port = kDefaultPort;
  // The crosshair, Focus and the in-game panel show now and then; what their views painted would
  // stay with the hidden windows. The HUD and the clock hear the core all the time, and the main
  // page acts for the user while hidden.
  options.released_while_hidden = {"overlay", "fps-overlay", "clock-overlay", "effects-overlay", "game-panel"};
  // The page's --bg-app.
  options.page_background = "#050505";
  if (auto inbox = desktop_.open_inbox()) {
    inbox_ = std::move(*inbox);
  } else {
    // Other processes cannot reach our windows then; the application itself is not harmed.
    std::fprintf(stderr, "the window inbox cannot be opened: %s\n", inbox.error().message.c_str());
  }
  return options;
}

void DesktopPublisher::start(const shell::AppHandle& app) {
  app_ = app;
  if (!inbox_) return;
  inbox_thread_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const platform::WindowRequest& request : inbox_->wait(stop, kInboxWait)) {
        // The request is copied into the posted work, which may run after this loop has moved on.
        // The window is thus acted on by the posted call, not on this thread.
        app_.post([this, request] { carry_out(request); });
      }
      follow_displays();
    }
  });
}

// Can be called again, as the destructor does after an explicit stop: the joined thread is no
// longer joinable and the map is empty. The thread is joined first, so it posts no further request
// while the windows are withdrawn.
void DesktopPublisher::stop() {
  if (inbox_thread_.joinable()) {
    inbox_thread_.request_stop();
    inbox_thread_.join();
  }
  std::lock_guard lock(mutex_);
  for (const auto& [label, entry] : published_) desktop_.withdraw_window(entry.handle);
  published_.clear();
}

void DesktopPublisher::window_changed(const shell::Window& window, shell::WindowChange change) {
  std::lock_guard lock(mutex_);
  // Handled before the snapshot is taken, so that withdrawing the entry does not depend on a
  // destroyed window still giving one.
  if (change == shell::WindowChange::Destroyed) {
    if (auto it = published_.find(window.label()); it != published_.end()) {
      desktop_.withdraw_window(it->second.handle);
      published_.erase(it);
    }
    return;
  }
  auto snapshot = window.snapshot();
  if (!snapshot) return;
  if (change == shell::WindowChange::Created) {
    platform::WindowInfo info = window_info(*snapshot);
    info.style = snapshot->decorations ? kOverlappedWindow : platform::window_style::popup;
    if (snapshot->click_through) info.ex_style = platform::window_style::ex_transparent;
    auto handle = desktop_.publish_window(info);
    if (!handle) return;  // then the window is known to this process only
    // Stored only after a successful publish, so an entry in the map stands for a handle the
    // desktop gave out. The click-through flag is kept for republish() to notice a later flip.
    published_[window.label()] = {*handle, snapshot->click_through};
    (void)window.set_native_handle(*handle);
    return;
  }
  auto it = published_.find(window.label());
  if (it == published_.end()) return;
  republish(*snapshot, it->second);
  // The window that has the focus is the system's foreground window.
  if (change == shell::WindowChange::Focused) (void)desktop_.set_foreground(it->second.handle);
}

// The caller holds mutex_, since entry lies in the guarded map.
void DesktopPublisher::republish(const shell::WindowSnapshot& window, Published& entry) {
  platform::WindowInfo info = window_info(window);
  info.handle = entry.handle;
  // The styles are the platform's: whatever was last set on the window, by any process.
  auto current = desktop_.window(entry.handle);
  if (!current) return;
  info.style = current->style;
  info.ex_style = current->ex_style;
  // Only a flip of the framework's flag touches the bit; otherwise the platform's value stands.
  // Last published false and now true sets it, true and now false clears it, and a plain move or
  // new title leaves it alone.
  if (window.click_through != entry.click_through) {
    entry.click_through = window.click_through;
    if (window.click_through) {
      info.ex_style |= platform::window_style::ex_transparent;
    } else {
      info.ex_style &= ~platform::window_style::ex_transparent;
    }
  }
  (void)desktop_.update_window(info);
}

// The lock is released before app_ is asked, and carry_out() holds none while it acts on the
// window: those calls can lead back to window_changed(), which takes the same non-recursive mutex.
std::optional<shell::Window> DesktopPublisher::window_of(platform::WindowHandle handle) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(published_.begin(), published_.end(),
                           [&](const auto& entry) { return entry.second.handle == handle; });
    if (it == published_.end()) return std::nullopt;
    label = it->first;
  }
  return app_.window(label);
}

void DesktopPublisher::carry_out(const platform::WindowRequest& request) {
  using Kind = platform::WindowRequest::Kind;
  using platform::ShowCommand;
  auto window = window_of(request.window);
  // The window may be gone by the time the posted request runs; the request is then dropped.
  if (!window) return;
  switch (request.kind) {
    case Kind::show:
      switch (request.show) {
        case ShowCommand::hide:
          (void)window->hide();
          break;
        case ShowCommand::minimise:
          (void)window->minimize();
          break;
        case ShowCommand::show:
          (void)window->show();
          break;
        case ShowCommand::show_normal:
        case ShowCommand::restore:
          (void)window->show();
          (void)window->unminimize();
          break;
      }
      break;
    case Kind::foreground:
      (void)window->set_focus();
      break;
    case Kind::set_long:
      if (request.which == platform::WindowLong::ex_style) {
        (void)window->set_click_through((request.value & platform::window_style::ex_transparent) != 0);
      }
      // Comes last, so that the requested value is what stands after any republish that
      // set_click_through() brought about.
      fold(request);
      break;
    case Kind::set_pos: {
      const platform::Rect& r = request.rect;
      if (!(request.flags & platform::window_pos::no_move))
        (void)window->set_position(shell::PhysicalPosition{r.left, r.top});
      if (!(request.flags & platform::window_pos::no_size)) {
        (void)window->set_size(shell::PhysicalSize{static_cast<std::uint32_t>(std::max(0, r.width())),
                                                   static_cast<std::uint32_t>(std::max(0, r.height()))});
      }
      break;
    }
  }
}

// A republish of ours may have crossed the style change on its way: write the requested value again.
void DesktopPublisher::fold(const platform::WindowRequest& request) {
  std::lock_guard lock(mutex_);
  auto current = desktop_.window(request.window);
  if (!current) return;
  // A reference into the local copy: assigning to it changes one style word and leaves the rest as
  // the desktop reported it.
  std::uint32_t& slot = request.which == platform::WindowLong::style ? current->style : current->ex_style;
  if (slot == request.value) return;
  slot = request.value;
  (void)desktop_.update_window(*current);
}

void DesktopPublisher::follow_displays() {
  std::vector<shell::Monitor> monitors = desktop_monitors(displays_);
  // The inbox loop comes here after each wait, whether or not the displays changed, so an
  // unchanged list must end here instead of being handed to the window manager again.
  if (monitors == monitors_) return;
  monitors_ = monitors;
  app_.window_manager().set_monitors(std::move(monitors));
}

}  // namespace app
