/*
 * Decides from switches, settings, the foreground program and held keys whether the HUD and clock
 * windows show, then places them, informs their pages and shows or hides them. Callers change the
 * atomic flags first and then call refresh_overlays, which takes a mutex, reads the flags, handles
 * the clock and runs either the normal or the editing path for the HUD. Boxes carry logical sizes
 * but physical positions, so the window's scale factor runs through the layout code. Errors from
 * the clock are dropped, while failures to place, inform, show or hide the HUD become the result
 * of the refresh.
 */
#include "modules/activity/activity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "modules/activity/records.h"
#include "modules/experience/experience.h"
#include "modules/frames/frames.h"
#include "platform/platform.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/visual_capture/hotkey.h"
#include "modules/visual_capture/visual_capture.h"
#include "shell/window_labels.h"

namespace activity {

namespace {

using game_overlay::MonitorRect;
using system_metrics::Field;

// Casting a double outside the 32-bit range is undefined in C++, so both ends are cut first,
// infinities included. NaN would pass both comparisons as false, hence its own test. The cast
// drops the fraction (2.9 gives 2), which is why rounded() rounds beforehand.
std::int32_t clamp32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}
std::int32_t rounded(double value) { return clamp32(std::round(value)); }

// The place along one side: a share of the room left, else the given fallback.
std::int32_t share_of(std::int64_t room, float share) {
  // Negative room, from a window larger than the monitor, counts as 0 and keeps the window at the
  // near edge. With 1500 pixels of room a share of 0.5 gives 750, and a share of 1.2 is held at 1
  // and gives 1500.
  return rounded(double(std::max<std::int64_t>(room, 0)) * std::clamp(double(share), 0.0, 1.0));
}

bool lists(const system_metrics::Settings& s, Field field) {
  return std::find(s.overlay.begin(), s.overlay.end(), field) != s.overlay.end();
}

// An unreadable scale factor counts as 1.0, so logical and physical pixels are then taken as
// equal.
double scale_factor_of(const shell::Window& window) {
  auto factor = window.scale_factor();
  return factor ? *factor : 1.0;
}

// The floor at 0 must come before the unsigned cast, which would turn a negative length into a
// huge one. hud_box can return a negative height when the monitor is under 24 logical pixels high.
shell::PhysicalSize physical_size(const OverlayBox& box, double sf) {
  return {static_cast<std::uint32_t>(std::max(physical(box.width, sf), 0)),
          static_cast<std::uint32_t>(std::max(physical(box.height, sf), 0))};
}

// Sets what differs from the box (or cannot be read); the first failure is the answer.
shell::Result<void> place(const shell::Window& window, const OverlayBox& box, double sf) {
  const shell::PhysicalPosition position{box.x, box.y};
  if (auto now = window.outer_position(); !now || !(*now == position)) {
    if (auto r = window.set_position(position); !r) return r;
  }
  // The window reports physical pixels but is set in logical ones, so the box is converted for the
  // comparison. A size that is equal after rounding leaves the window alone.
  if (auto now = window.inner_size(); !now || !(*now == physical_size(box, sf))) {
    if (auto r = window.set_size(shell::LogicalSize{box.width, box.height}); !r) return r;
  }
  return {};
}

shell::Result<void> emit_activity(const shell::AppHandle& app, bool hud, bool competitive, bool edit) {
  return app.emit_to_json(shell::labels::kHud, "activity-update", serialize_activity_update({hud, competitive, edit}));
}

void refresh_clock(const shell::AppHandle& app, const system_metrics::Settings& settings, bool hidden,
                   bool edit_in_force) {
  auto clock = app.window(shell::labels::kClock);
  // A missing clock window is no error: the HUD is still refreshed.
  if (!clock) return;
  (void)clock->set_focusable(false);
  (void)clock->set_ignore_cursor_events(true);
  const bool visible = settings.clockEnabled && !hidden && !edit_in_force;
  // The box is set before the page is told and the window shown, so the clock appears in its
  // place. Without a monitor it keeps its old box and is still shown.
  if (visible) {
    if (auto monitor = game_overlay::panel_monitor_rect(app)) {
      const double sf = scale_factor_of(*clock);
      (void)place(*clock, clock_box(settings, *monitor, sf), sf);
    }
  }
  (void)app.emit_to_json(shell::labels::kClock, "clock-update",
                         serialize_clock_update({visible, settings.clockSeconds, settings.clockDate, settings.clockScale,
                                                 settings.backgroundOpacity}));
  auto shown = clock->is_visible();
  // An unreadable visibility counts as hidden here, so a wanted clock is shown again rather than
  // left out.
  if (visible && (!shown || !*shown)) {
    (void)clock->show();
  } else if (!visible && shown && *shown) {
    (void)clock->hide();
  }
}

// The HUD follows the frame status, the foreground program and the panel.
bool hud_wanted(const shell::AppHandle& app) {
  // The tests run from the switch to the process match, and the first that decides wins. A focused
  // panel window hides the HUD even in automatic mode. Automatic mode, or no chosen process, then
  // shows it over whatever is in front, even with no foreground window. Only a chosen process
  // requires the foreground window to belong to it.
  if (!app.state<game_overlay::PanelState>().fps_overlay.load()) return false;
  platform::Desktop& desktop = app.state<platform::Platform>().desktop;
  const auto foreground = desktop.foreground();
  if (foreground && game_overlay::is_panel_window(app, *foreground)) return false;
  const frames::Snapshot status = frames::current_status(app);
  if (status.autoMode || !status.pid) return true;
  if (!foreground) return false;
  const auto info = desktop.window(*foreground);
  return info && info->process_id == *status.pid;
}

bool zoom_lens_active(const shell::AppHandle& app) {
  const visual_capture::VisualStatus zoom = visual_capture::read_status(app);
  // The small margin over 1 keeps a float scale that is 1 apart from rounding error from counting
  // as magnified.
  return zoom.running && zoom.visible && (zoom.zooming || zoom.scale > 1.0001f);
}

shell::Result<void> refresh_hud(const shell::AppHandle& app, const shell::Window& hud,
                                const system_metrics::Settings& settings, bool competitive, bool edit_mode,
                                bool hidden) {
  // edit_mode arrives here set only together with hidden, because refresh_overlays takes the
  // editing path otherwise.
  const bool wanted = !edit_mode && hud_wanted(app);
  // The keyboard is read only under holdOnly; without that setting the hold condition is met.
  const bool hold = !settings.holdOnly || hold_key_down(app.state<platform::Platform>().keyboard, settings.holdKey);
  const bool shown = wanted && !hidden && !(settings.hideZoom && zoom_lens_active(app)) && hold;
  (void)hud.set_focusable(false);
  (void)hud.set_ignore_cursor_events(true);
  if (!shown) {
    // The page is told that it shows nothing before the window is hidden, and a failure to tell it
    // leaves the window as it was.
    if (auto r = emit_activity(app, false, competitive, false); !r) return r;
    if (auto visible = hud.is_visible(); visible && *visible) return hud.hide();
    return {};
  }
  auto monitor = game_overlay::panel_monitor_rect(app);
  if (!monitor) return shell::failure(monitor.error());
  const double sf = scale_factor_of(hud);
  // Place, inform, then show: the window comes up at its final box with the page already switched
  // to its content. An error at any of these steps ends the refresh before show.
  if (auto r = place(hud, hud_box(settings, competitive, *monitor, sf), sf); !r) return r;
  if (auto r = emit_activity(app, true, competitive, false); !r) return r;
  if (auto visible = hud.is_visible(); !visible || !*visible) return hud.show();
  return {};
}

// The edit layout: the HUD window covers the game's monitor and takes the mouse.
shell::Result<void> refresh_hud_editing(const shell::AppHandle& app, const shell::Window& hud, bool competitive) {
  auto monitor = game_overlay::panel_monitor_rect(app);
  if (!monitor) return shell::failure(monitor.error());
  auto visible = hud.is_visible();
  // Remembered before any change, so focus is taken only when this call brings the window up. A
  // refresh during editing then does not pull focus back to the HUD.
  const bool was_visible = visible && *visible;
  (void)hud.set_focusable(true);
  (void)hud.set_ignore_cursor_events(false);
  const shell::PhysicalPosition position{monitor->left, monitor->top};
  if (auto now = hud.outer_position(); !now || !(*now == position)) {
    if (auto r = hud.set_position(position); !r) return r;
  }
  // The size is set in physical pixels straight from the monitor, with no scale factor and so no
  // rounding that could leave an uncovered strip.
  const shell::PhysicalSize size{monitor->width, monitor->height};
  if (auto now = hud.inner_size(); !now || !(*now == size)) {
    if (auto r = hud.set_size(size); !r) return r;
  }
  if (auto r = emit_activity(app, true, competitive, true); !r) return r;
  if (!was_visible) {
    if (auto r = hud.show(); !r) return r;
    (void)hud.set_focus();
  }
  return {};
}

}  // namespace

std::int32_t physical(double logical, double scale_factor) { return rounded(logical * scale_factor); }

OverlayBox hud_box(const system_metrics::Settings& s, bool competitive, const MonitorRect& monitor, double sf) {
  // The scale is 1 at font size 12 and stays within 0.85 to 2. Font size 12 with a graph, frames
  // and one other metric gives base 88 + 28 = 116, so the box is 280 by 116 logical pixels.
  const double scale = std::clamp(double(s.fontSize) / 12.0, 0.85, 2.0);
  const bool other_metric =
      std::any_of(s.overlay.begin(), s.overlay.end(), [](Field f) { return f != Field::frames; });
  double base = other_metric ? 88 : 54;
  if (s.graph && lists(s, Field::frames)) base += 28;
  OverlayBox box;
  box.width = competitive ? 248 : std::clamp(280 * scale, 250.0, 440.0);
  // The floor of 180 is applied last and wins over the monitor limit, so on a very narrow monitor
  // the box can be wider than the room. The height below has no such floor.
  box.width = std::max(std::min(box.width, monitor.width / sf - 24), 180.0);
  box.height = competitive ? 82 : std::clamp(base * scale, 62.0, 220.0);
  box.height = std::min(box.height, monitor.height / sf - 24);

  // Positions need the physical size. At scale factor 1.5 a 280 by 116 box takes 420 by 174
  // pixels, so on a 1920 by 1080 monitor right is 1476 and bottom 882. The 64-bit type keeps the
  // subtractions from wrapping in unsigned arithmetic.
  const std::int64_t width = physical(box.width, sf), height = physical(box.height, sf);
  const std::int64_t right = std::int64_t(monitor.width) - width - 24;
  const std::int64_t bottom = std::int64_t(monitor.height) - height - 24;
  std::int64_t x = 24, y = 24;
  // A custom place needs both coordinates and goes before the competitive layout and the corner.
  // It has no margin of 24: share 1 puts the box flush with the far edge. A corner naming neither
  // "right" nor "bottom" leaves the box at the top left.
  if (s.customX && s.customY) {
    x = share_of(std::int64_t(monitor.width) - width, *s.customX);
    y = share_of(std::int64_t(monitor.height) - height, *s.customY);
  } else if (competitive) {
    x = right;
  } else {
    if (s.corner.ends_with("right")) x = right;
    if (s.corner.starts_with("bottom")) y = bottom;
  }
  // Offsets so far are relative to the monitor; its origin may be negative. With left at -1920, an
  // offset of 1476 gives -444.
  box.x = clamp32(double(monitor.left + x));
  box.y = clamp32(double(monitor.top + y));
  return box;
}

// With seconds and the date at scale 1 the box is 124 + 22 = 146 by 56. At scale factor 1 on a
// monitor 1920 wide, the default place is 1920 - 146 - 24 = 1750 across and 24 down. The floor at
// 0 keeps the left edge on a monitor too narrow for clock and margin.
OverlayBox clock_box(const system_metrics::Settings& s, const MonitorRect& monitor, double sf) {
  const double scale = std::clamp(double(s.clockScale), 0.75, 1.6);
  double width = s.clockSeconds ? 124 : 92;
  double height = 38;
  if (s.clockDate) {
    width += 22;
    height = 56;
  }
  OverlayBox box;
  box.width = std::clamp(width * scale, 76.0, 280.0);
  box.height = std::clamp(height * scale, 32.0, 120.0);
  const std::int64_t w = physical(box.width, sf), h = physical(box.height, sf);
  std::int64_t x = 0, y = 24;
  if (s.clockX && s.clockY) {
    x = share_of(std::int64_t(monitor.width) - w, *s.clockX);
    y = share_of(std::int64_t(monitor.height) - h, *s.clockY);
  } else {
    x = std::max<std::int64_t>(std::int64_t(monitor.width) - w - 24, 0);
  }
  box.x = clamp32(double(monitor.left + x));
  box.y = clamp32(double(monitor.top + y));
  return box;
}

bool hold_key_down(platform::Keyboard& keyboard, std::string_view text) {
  const auto key = visual_capture::validate_hotkey(text);
  if (!key) return false;
  namespace vk = platform::vk;
  const auto down = [&keyboard](std::uint32_t virtual_key) { return platform::key_down(keyboard, virtual_key); };
  if (!down(key->virtual_key)) return false;
  if (down(vk::left_windows) || down(vk::right_windows)) return false;
  // Only missing modifiers fail the test; extra ones do not. A text naming Ctrl and a key still
  // counts as held while Shift is down too.
  if ((key->modifiers & visual_capture::kModifierCtrl) && !down(vk::control)) return false;
  if ((key->modifiers & visual_capture::kModifierShift) && !down(vk::shift)) return false;
  if ((key->modifiers & visual_capture::kModifierAlt) && !down(vk::menu)) return false;
  return true;
}

shell::Result<void> refresh_overlays(const shell::AppHandle& app) {
  auto hud = app.window(shell::labels::kHud);
  // Without the HUD window the refresh ends here, so the clock is not updated either.
  if (!hud) return shell::failure(kOverlayUnavailableText);
  ActivityState& state = app.state<ActivityState>();
  // The flags must be read after this lock, so that a refresh which had to wait sees the newest
  // values. The mutex is not recursive: nothing called from here on may call refresh_overlays.
  std::lock_guard refreshing(state.refreshing);
  const bool hud_hidden = state.hud_hidden.load();
  const bool exiting = state.exiting.load();
  const bool edit_mode = state.edit_mode.load();
  const bool competitive = experience::current_category(app) == experience::Category::competitive;
  const system_metrics::Settings settings =
      system_metrics::current_settings(app.state<system_metrics::MetricsState>());
  const bool hidden = hud_hidden || exiting;
  const bool edit_in_force = edit_mode && !hidden;

  refresh_clock(app, settings, hidden, edit_in_force);
  if (edit_in_force) return refresh_hud_editing(app, *hud, competitive);
  return refresh_hud(app, *hud, settings, competitive, edit_mode, hidden);
}

bool overlays_at_rest(const shell::AppHandle& app) {
  ActivityState& state = app.state<ActivityState>();
  // Hidden comes first, as in the refresh, where it overrides edit mode and both switches.
  if (state.hud_hidden.load() || state.exiting.load()) return true;
  if (state.edit_mode.load() || app.state<game_overlay::PanelState>().fps_overlay.load()) return false;
  return !system_metrics::current_settings(app.state<system_metrics::MetricsState>()).clockEnabled;
}

void init_overlays(const shell::AppHandle& app) { (void)refresh_overlays(app); }

// The flags are set before the refresh that reads them. fps_overlay keeps its value; hud_hidden
// alone holds the HUD back until set_fps_overlay_visible clears it.
void hide_hud(const shell::AppHandle& app) {
  ActivityState& state = app.state<ActivityState>();
  state.hud_hidden = true;
  state.edit_mode = false;
  (void)refresh_overlays(app);
}

void hide_overlays_for_exit(const shell::AppHandle& app) {
  ActivityState& state = app.state<ActivityState>();
  // hud_hidden alone would not last, since switching the HUD on clears it. No code here resets
  // exiting, so later refreshes keep both windows hidden.
  state.exiting = true;
  state.hud_hidden = true;
  state.edit_mode = false;
  (void)refresh_overlays(app);
}

shell::Result<void> set_hud_edit_mode(const shell::AppHandle& app, bool enabled) {
  ActivityState& state = app.state<ActivityState>();
  if (enabled) {
    game_overlay::hide_panel(app);
    // Set before the HUD is switched on, so the refresh inside that call already uses the editing
    // layout. Leaving edit mode does not touch fps_overlay, and the HUD may stay up in its normal
    // layout.
    state.edit_mode = true;
    if (auto r = game_overlay::set_fps_overlay_visible(app, true); !r) return r;
  } else {
    state.edit_mode = false;
    if (auto r = refresh_overlays(app); !r) return r;
  }
  (void)app.emit_to(shell::labels::kMain, "hud-edit-mode-changed", json::Value(enabled));
  return {};
}

bool hud_edit_mode(const shell::AppHandle& app) { return app.state<ActivityState>().edit_mode.load(); }

}  // namespace activity

namespace game_overlay {

shell::Result<void> set_fps_overlay_visible(const shell::AppHandle& app, bool visible) {
  auto& activity = app.state<activity::ActivityState>();
  auto& panel = app.state<PanelState>();
  if (!visible) {
    // Edit mode must end as well, because the editing path shows the HUD without looking at
    // fps_overlay.
    activity.edit_mode = false;
    panel.fps_overlay = false;
    return activity::refresh_overlays(app);
  }
  frames::ensure_auto_collection(app);
  panel.fps_overlay = true;
  activity.hud_hidden = false;
  (void)activity::refresh_overlays(app);
  // This second pass gives the result; an error in the first is forgotten if this one succeeds.
  return activity::refresh_overlays(app);
}

}  // namespace game_overlay
