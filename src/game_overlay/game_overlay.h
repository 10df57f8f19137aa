#pragma once
// The in-game panel.

#include <atomic>
#include <optional>

#include "platform/desktop.h"

namespace game_overlay {

struct PanelState {
  std::optional<platform::WindowHandle> game_window;  // the remembered game
  bool full = false;
  // The HUD switch; read without a lock by the HUD toggle and the fps hotkey.
  std::atomic<bool> fps_overlay_requested{false};
};

}  // namespace game_overlay
