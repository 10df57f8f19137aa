#pragma once
// The in-game panel: the window "game-panel" over the game on the game's monitor, its two layouts,
// the hand-back of the foreground when it goes, its commands, and the monitor thread that hides it
// once another window is in front. Also what the HUD and clock overlays share with it: the
// remembered game window, its monitor and the HUD switch.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "modules/effects/records.h"
#include "modules/game_overlay/records.h"
#include "platform/desktop.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/owned_thread.h"
#include "shell/result.h"
#include "shell/runtime.h"
#include "modules/module.h"

namespace game_overlay {

inline constexpr std::string_view kPanelBusyText = "Панель занята";
inline constexpr std::string_view kNoWindowText = "Окно отсутствует";
inline constexpr std::string_view kNoMonitorText = "Монитор отсутствует";
inline constexpr std::string_view kPanelUnavailableText = "Панель недоступна";
inline constexpr std::string_view kPanelTitle = "Pylarix — игровая панель";
inline constexpr std::chrono::milliseconds kPanelPass{350};
// Passes a newly opened panel waits to be put in front before it counts as having lost the front.
inline constexpr int kPanelPassesUntilInFront = 10;

struct PanelState {
  shell::Guarded<platform::WindowHandle> game_window{platform::WindowHandle{0}};  // 0: none
  shell::GuardedLock open_lock;  // held for a whole opening
  shell::Guarded<bool> full_mode{false};
  std::atomic<bool> fps_overlay{false};  // the HUD is switched on
  // Since the latest opening: whether the panel has been seen in front, and the passes it has
  // waited for that. A window manager activates a window some time after it is asked to.
  std::atomic<bool> seen_in_front{false};
  std::atomic<int> passes_waiting_for_front{0};
  // Rung by a change of a window, the HUD's switch or the settings: the panel thread's passes at
  // rest end.
  platform::Wake wake;
  shell::OwnedThread thread;  // the monitor thread, stopped and joined at exit
};

// A whole monitor in physical pixels.
struct MonitorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

// The window that the panel hands the foreground back to, given as decimal digits with one
// optional "+"; any other text, or a poisoned lock, changes nothing.
void remember_game_window(PanelState& panel, std::string_view id);

// Hides the panel and, when it was in front, gives the foreground back to the game window.
void hide_panel(const shell::AppHandle& app);
// The monitor of the game window; the primary monitor when the system finds none for it.
shell::Result<MonitorRect> panel_monitor_rect(const shell::AppHandle& app);
bool is_panel_window(const shell::AppHandle& app, platform::WindowHandle handle);

// Where the quick layout goes on a monitor; logical size, physical position.
struct QuickLayout {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
QuickLayout quick_layout(const MonitorRect& monitor, double scale_factor, bool competitive);

shell::Result<void> open_panel(const shell::AppHandle& app, bool full);
shell::Result<void> toggle_panel(const shell::AppHandle& app, bool full);

// One pass of the monitor thread: the panel hidden when another window came to the front, or when
// it was never put in front within kPanelPassesUntilInFront passes of its opening. The foreground
// is read only while the panel shows, so a pass with the panel hidden costs one visibility query.
void panel_pass(const shell::AppHandle& app);
// Starts the monitor thread; `each_pass` (the overlay refresh) runs at the end of every pass.
// The panel's pass can do nothing new while the panel does not show.
bool panel_at_rest(const shell::AppHandle& app);
// The 350 ms pass, then `each_pass`, which says whether it too can do nothing new until a change:
// then the passes are slept through until the state's wake rings.
void spawn_panel_thread(const shell::AppHandle& app, std::function<bool()> each_pass);

// Commands; the command table lets only "main" and "game-panel" call them.
shell::Task<shell::Result<void>> game_panel_open(shell::AppHandle app, bool full);
shell::Result<void> game_panel_close(const shell::AppHandle& app);
shell::Result<GamePanelStatus> game_panel_state(const shell::AppHandle& app);
shell::Result<void> game_panel_focus(const shell::AppHandle& app, const effects::EffectsConfig& config);

// The HUD is switched on (whether or not it shows now).
bool fps_overlay_switched_on(const shell::AppHandle& app);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace game_overlay
