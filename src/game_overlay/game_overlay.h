#pragma once
// The in-game panel.

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/desktop.h"

namespace game_overlay {

struct PanelState {
  std::mutex game_window_lock;
  std::optional<platform::WindowHandle> game_window;  // the remembered game, under its lock
  bool full = false;
  // The HUD switch; read without a lock by the HUD toggle and the fps hotkey.
  std::atomic<bool> fps_overlay_requested{false};
};

// The window that the panel hands the foreground back to when it hides, as the window lists give
// its id: decimal digits with one optional "+"; any other text changes nothing.
void remember_game_window(PanelState& panel, std::string_view id);

}  // namespace game_overlay
