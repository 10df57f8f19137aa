#pragma once
// The labels of the program's windows: what the configured windows are called, what events are
// addressed to and what a command's calling-window rule compares.

#include <string_view>

namespace shell::labels {

inline constexpr std::string_view kMain = "main";                // the main window
inline constexpr std::string_view kCrosshair = "overlay";        // the crosshair overlay
inline constexpr std::string_view kHud = "fps-overlay";          // the HUD overlay
inline constexpr std::string_view kClock = "clock-overlay";      // the clock overlay
inline constexpr std::string_view kFocus = "effects-overlay";    // the Focus vignette overlay
inline constexpr std::string_view kGamePanel = "game-panel";     // the in-game panel, made on first open

}  // namespace shell::labels
