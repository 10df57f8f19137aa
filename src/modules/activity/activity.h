#pragma once
// The HUD window "fps-overlay" and the clock window "clock-overlay": whether each shows, its size
// and place over the game, whether it takes the mouse, and the small state record its page needs.
// One refresh recomputes all of it from the inputs and touches a window only where it differs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "modules/game_overlay/game_overlay.h"
#include "platform/keyboard.h"
#include "shell/app_handle.h"
#include "shell/result.h"
#include "modules/system_metrics/records.h"
#include "modules/module.h"

namespace activity {

inline constexpr std::string_view kOverlayUnavailableText = "Оверлей недоступен";

// Read by the overlay refresh without a lock, once a run each.
struct ActivityState {
  std::atomic<bool> hud_hidden{false};  // the HUD and the clock stay hidden
  std::atomic<bool> exiting{false};     // set for good at exit
  std::atomic<bool> edit_mode{false};   // the HUD's edit layout
  // One refresh at a time: a refresh that read the flags before a hide could otherwise show the
  // overlays again after the hide's own refresh.
  std::mutex refreshing;
};

// A window's box: logical size, physical position.
struct OverlayBox {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const OverlayBox&, const OverlayBox&) = default;
};

// The HUD's normal layout and the clock's place on a monitor with the window's scale factor.
OverlayBox hud_box(const system_metrics::Settings& settings, bool competitive, const game_overlay::MonitorRect& monitor,
                   double scale_factor);
OverlayBox clock_box(const system_metrics::Settings& settings, const game_overlay::MonitorRect& monitor,
                     double scale_factor);
// Whole physical pixels of a logical length: rounded half away from zero, clamped to 32 bits.
std::int32_t physical(double logical, double scale_factor);

// Whether the key named by the hotkey text is held now: its main key and every modifier it
// names down, both Windows keys up. A text that does not parse is never held.
bool hold_key_down(platform::Keyboard& keyboard, std::string_view text);

shell::Result<void> refresh_overlays(const shell::AppHandle& app);
// Whether refresh_overlays can do nothing new until a window, a switch or a setting changes: the
// overlays are hidden, or neither the HUD (switched off, not edited) nor the clock would show;
// otherwise it follows the foreground, the hold key and the monitors.
bool overlays_at_rest(const shell::AppHandle& app);
void init_overlays(const shell::AppHandle& app);
// The settings restore: the HUD and the clock hidden until the HUD is switched on again.
void hide_hud(const shell::AppHandle& app);
// Both overlays closed for good.
void hide_overlays_for_exit(const shell::AppHandle& app);

// set_hud_edit_mode; "hud-edit-mode-changed" to "main" on success.
shell::Result<void> set_hud_edit_mode(const shell::AppHandle& app, bool enabled);
bool hud_edit_mode(const shell::AppHandle& app);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace activity

namespace game_overlay {

// The HUD switch (set_fps_overlay_visible, toggle_fps_overlay and the fps shortcut). Switching on
// asks for automatic frame collection; switching off leaves it to the metrics thread.
shell::Result<void> set_fps_overlay_visible(const shell::AppHandle& app, bool visible);

}  // namespace game_overlay
