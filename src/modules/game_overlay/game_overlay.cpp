/*
 * Opens, places, hides and polls the one in-game panel window. Opening remembers the foreground
 * window as the game, finds that window's monitor, lays the panel out on it and shows it; hiding
 * uses the same handle to give the foreground back. The commands and the monitor thread meet in
 * PanelState, where the handle and the mode have their own locks and the front tracking is atomic.
 * That thread hides a panel that lost the front, and sleeps until the wake rings once neither the
 * panel nor the callback needs polling.
 */
#include "modules/game_overlay/game_overlay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "modules/effects/effects.h"
#include "modules/experience/experience.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "shell/window_labels.h"

namespace game_overlay {

namespace {

using shell::failure;

PanelState& state_of(const shell::AppHandle& app) { return app.state<PanelState>(); }
platform::Desktop& desktop_of(const shell::AppHandle& app) { return app.state<platform::Platform>().desktop; }

// Toward zero, clamped to the signed 32-bit range; not a number gives 0.
std::int32_t truncated(double value) {
  // Tested first because every comparison with NaN is false: it would slip past both limits into a
  // cast that is undefined for it.
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  if (value <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// A failed query counts as 100 %, so logical and physical sizes then coincide.
double scale_factor_of(const shell::Window& window) {
  auto factor = window.scale_factor();
  return factor ? *factor : 1.0;
}

// Created hidden and without focus, so that open_panel can place the window before anyone sees it.
// The size here is only a start; both layouts set their own.
shell::WindowConfig panel_config() {
  shell::WindowConfig config;
  config.label = std::string(shell::labels::kGamePanel);
  config.url = "index.html?gamePanel";
  config.title = std::string(kPanelTitle);
  config.width = 410;
  config.height = 650;
  config.resizable = false;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.always_on_bottom = false;
  config.focus = false;
  config.skip_taskbar = true;
  config.shadow = false;
  return config;
}

}  // namespace

// Parses into a local and stores only at the end, so refused text leaves the earlier handle in
// place. The text "0" is accepted and clears it.
void remember_game_window(PanelState& panel, std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return;
  std::uint64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so value never wraps. With 1844674407370955161 read so far, a
    // final 5 gives exactly the 64-bit maximum and passes, while a final 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return;
    value = value * 10 + digit;
  }
  if (auto held = panel.game_window.lock()) **held = value;
}

bool is_panel_window(const shell::AppHandle& app, platform::WindowHandle handle) {
  auto panel = app.window(shell::labels::kGamePanel);
  if (!panel) return false;
  auto native = panel->native_handle();
  return native && *native == handle;
}

void hide_panel(const shell::AppHandle& app) {
  platform::Desktop& desktop = desktop_of(app);
  // Read before hiding, since hiding the front window itself changes the foreground and the answer
  // would be lost.
  const auto foreground = desktop.foreground();
  const bool in_front = foreground && is_panel_window(app, *foreground);
  if (auto panel = app.window(shell::labels::kGamePanel)) {
    (void)panel->hide();
    (void)panel->set_ignore_cursor_events(true);
  }
  // The user has already moved to another window, which keeps the foreground.
  if (!in_front) return;
  auto held = state_of(app).game_window.lock();
  if (!held) return;
  // Held while the foreground changes, so a newly remembered game waits for the hand-back.
  const platform::WindowHandle game = **held;
  // Zero means no game is remembered, and a handle the desktop no longer finds is skipped.
  if (game != 0 && desktop.window(game)) (void)desktop.set_foreground(game);
}

shell::Result<MonitorRect> panel_monitor_rect(const shell::AppHandle& app) {
  platform::WindowHandle game = 0;
  {
    // The handle is copied in its own block, so the lock is free again before the monitor queries.
    auto held = state_of(app).game_window.lock();
    if (!held) return failure(kPanelBusyText);
    game = **held;
  }
  if (auto monitor = desktop_of(app).monitor_from_window(game, platform::MonitorDefault::nearest)) {
    const platform::Rect& r = monitor->bounds;
    // Edges can be negative on a monitor left of the primary one: left -1920 and right 0 still
    // give width 1920.
    return MonitorRect{r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
                       static_cast<std::uint32_t>(r.bottom - r.top)};
  }
  auto main = app.window(shell::labels::kMain);
  if (!main) return failure(kNoWindowText);
  auto primary = main->primary_monitor();
  // Two separate outcomes: the query itself can fail, or succeed and report no monitor.
  if (!primary) return failure(primary.error());
  if (!*primary) return failure(kNoMonitorText);
  const shell::Monitor& m = **primary;
  return MonitorRect{m.position.x, m.position.y, m.size.width, m.size.height};
}

// Sizes stay logical while offsets are scaled to physical pixels. On 1920x1080 at factor 1.5 the
// monitor is 1280x720 logical: the normal panel is 410x650 at offset 30,30, the competitive one
// 330x500 at x = 1920 - 495 - 30 = 1395.
QuickLayout quick_layout(const MonitorRect& monitor, double sf, bool competitive) {
  const double monitor_width = monitor.width / sf;
  const double monitor_height = monitor.height / sf;
  QuickLayout layout;
  layout.width = std::min(competitive ? 330.0 : 410.0, monitor_width);
  // The floor of 300 is applied last and wins over the 32 unit margin: a logical height of 320
  // gives 288, then 300.
  layout.height = std::max(std::min(competitive ? 500.0 : 650.0, monitor_height - 32), 300.0);
  // The competitive panel sits at the right edge. Where panel and margin don't both fit, the
  // difference turns negative and is held at the monitor's left edge.
  const double x = competitive ? std::max(0.0, monitor.width - std::min(monitor_width, 330.0) * sf - 20 * sf) : 20 * sf;
  layout.x = monitor.left + truncated(x);
  layout.y = monitor.top + truncated(20 * sf);
  return layout;
}

shell::Result<void> open_panel(const shell::AppHandle& app, bool full) {
  PanelState& state = state_of(app);
  auto opening = state.open_lock.lock();
  if (!opening) return failure(kPanelBusyText);

  // When the panel itself is in front, the remembered game stays; otherwise the panel would be
  // stored as its own game and later be handed the foreground. No foreground at all stores 0.
  if (auto foreground = desktop_of(app).foreground(); !foreground || !is_panel_window(app, *foreground)) {
    auto held = state.game_window.lock();
    if (!held) return failure(kPanelBusyText);
    **held = foreground.value_or(0);
  }

  std::optional<shell::Window> panel = app.window(shell::labels::kGamePanel);
  // The window is created on the first opening and reused by later ones, since hiding does not
  // destroy it.
  if (!panel) {
    auto made = app.create_window(panel_config());
    if (!made) return failure(made.error());
    panel = *made;
  }
  // Must follow the update of the remembered game, whose monitor is looked up here.
  auto monitor = panel_monitor_rect(app);
  if (!monitor) return failure(monitor.error());
  const double sf = scale_factor_of(*panel);
  const bool competitive = experience::current_category(app) == experience::Category::competitive;

  if (full) {
    if (auto r = panel->set_position(shell::PhysicalPosition{monitor->left, monitor->top}); !r) return r;
    if (auto r = panel->set_size(shell::PhysicalSize{monitor->width, monitor->height}); !r) return r;
  } else {
    const QuickLayout layout = quick_layout(*monitor, sf, competitive);
    if (auto r = panel->set_size(shell::LogicalSize{layout.width, layout.height}); !r) return r;
    if (auto r = panel->set_position(shell::PhysicalPosition{layout.x, layout.y}); !r) return r;
  }
  {
    // Recorded only once the placement has succeeded, so a failed one leaves the previous mode in
    // the status.
    auto mode = state.full_mode.lock();
    if (!mode) return failure(kPanelBusyText);
    **mode = full;
  }
  // Undoes the click-through that hide_panel leaves on the window.
  if (auto r = panel->set_ignore_cursor_events(false); !r) return r;
  // Reset before the window shows: a pass that saw the previous opening's true would hide the new
  // panel before it got the front.
  state.seen_in_front = false;
  state.passes_waiting_for_front = 0;
  if (auto r = panel->show(); !r) return r;
  if (auto r = panel->set_focus(); !r) return r;
  return app.emit_to(shell::labels::kGamePanel, "panel-opened", json::Value(full));
}

// A visible panel is hidden whatever `full` says, so this doesn't switch between layouts. If
// visibility can't be read, the panel is opened.
shell::Result<void> toggle_panel(const shell::AppHandle& app, bool full) {
  if (auto panel = app.window(shell::labels::kGamePanel)) {
    if (auto visible = panel->is_visible(); visible && *visible) {
      hide_panel(app);
      return {};
    }
  }
  return open_panel(app, full);
}

void panel_pass(const shell::AppHandle& app) {
  auto panel = app.window(shell::labels::kGamePanel);
  if (!panel) return;
  if (auto visible = panel->is_visible(); !visible || !*visible) return;
  const auto foreground = desktop_of(app).foreground();
  bool in_front = false;
  if (auto again = app.window(shell::labels::kGamePanel)) {
    auto native = again->native_handle();
    in_front = native && foreground && *native == *foreground;
  }
  // Once seen in front, the panel goes at the first pass that finds another window there. Before
  // that, ten such passes are tolerated and the eleventh hides it, about 3.9 s at 350 ms each.
  PanelState& state = state_of(app);
  if (in_front) {
    state.seen_in_front = true;
    return;
  }
  // Another window is in front, so nothing is handed back.
  if (state.seen_in_front || ++state.passes_waiting_for_front > kPanelPassesUntilInFront) hide_panel(app);
}

bool panel_at_rest(const shell::AppHandle& app) {
  auto panel = app.window(shell::labels::kGamePanel);
  if (!panel) return true;
  auto visible = panel->is_visible();
  // A failed query is not rest, so the thread keeps polling instead of sleeping on an unknown
  // state.
  return visible && !*visible;
}

void spawn_panel_thread(const shell::AppHandle& app, std::function<bool()> each_pass) {
  state_of(app).thread.start([app, each_pass = std::move(each_pass)](std::stop_token stop) {
    platform::SystemClock machine;
    platform::Wake& wake = state_of(app).wake;
    std::uint64_t periods = 1;
    // A result of zero or less ends the loop and with it the thread.
    while (machine.sleep_periods(kPanelPass, periods, stop, wake) > 0) {
      (void)wake.take();  // a change from here on is seen by this pass or rings again
      panel_pass(app);
      // Runs after panel_pass, so the callback sees a panel that was just hidden. Without a
      // callback only the panel decides about rest.
      const bool rests = each_pass ? each_pass() : true;
      periods = rests && panel_at_rest(app) ? platform::Clock::kForever : 1;
    }
  });
}

shell::Task<shell::Result<void>> game_panel_open(shell::AppHandle app, bool full) {
  // Runs on the blocking pool, as an opening waits for locks and window calls. Exceptions become a
  // refusal text here and don't reach the coroutine.
  auto job = [app, full]() -> shell::Result<void> {
    try {
      return open_panel(app, full);
    } catch (...) {
      return failure(kPanelUnavailableText);
    }
  };
  auto opened = co_await app.runtime().blocking(job);
  co_return opened;
}

shell::Result<void> game_panel_close(const shell::AppHandle& app) {
  hide_panel(app);
  return {};
}

shell::Result<GamePanelStatus> game_panel_state(const shell::AppHandle& app) {
  PanelState& state = state_of(app);
  auto mode = state.full_mode.lock();
  if (!mode) return failure(kPanelBusyText);
  GamePanelStatus status;
  status.full = **mode;
  // A missing crosshair window or a failed visibility query reads as off, whereas failing to read
  // the effects below fails the whole reply.
  if (auto overlay = app.window(shell::labels::kCrosshair)) {
    auto visible = overlay->is_visible();
    status.crosshair = visible && *visible;
  }
  status.hud = state.fps_overlay.load();
  auto focus = effects::get_visual_effects(app);
  if (!focus) return failure(focus.error());
  status.focus = *focus;
  return status;
}

shell::Result<void> game_panel_focus(const shell::AppHandle& app, const effects::EffectsConfig& config) {
  return effects::apply_focus(app, config);
}

bool fps_overlay_switched_on(const shell::AppHandle& app) { return app.state<PanelState>().fps_overlay.load(); }

}  // namespace game_overlay
