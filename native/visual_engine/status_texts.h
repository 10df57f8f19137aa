#pragma once
// The engine's status texts (English; the page translates them) and shared geometry rules.

#include <cstdint>
#include <cstdlib>

#include "visual_engine/port.h"

namespace visual_engine {

namespace text {
inline constexpr const char* capture_stopped = "Visual capture stopped";  // then the failure's code
inline constexpr const char* invalid_parameters = "Invalid visual parameters";
inline constexpr const char* invalid_lut = "Invalid LUT values";
inline constexpr const char* use_sdr = "Use an SDR primary monitor";
inline constexpr const char* use_borderless = "Use a borderless game on the primary monitor";
inline constexpr const char* stopped_safely = "Visual capture stopped safely";
inline constexpr const char* ready = "Ready: switch to the selected borderless game";
inline constexpr const char* waiting = "Waiting for the selected borderless game";
inline constexpr const char* game_closed = "Selected game closed";
inline constexpr const char* stale = "Capture is stale: direct output restored";
inline constexpr const char* comparing = "Original image: release comparison key";
inline constexpr const char* zoom_ready = "Zoom ready: use the assigned key";
inline constexpr const char* size_changed = "Game size changed: apply effects again";
inline constexpr const char* zoom_active = "Zoom active";
inline constexpr const char* effects_active = "Sharpness and shadows active";
}  // namespace text

inline constexpr std::uint32_t minimum_windows_build = 19041;

// Each edge of the window within 8 pixels of the matching monitor edge.
inline bool covers(const ScreenRect& window, const ScreenRect& monitor) {
  return std::abs(window.left - monitor.left) <= 8 && std::abs(window.top - monitor.top) <= 8 &&
         std::abs(window.right - monitor.right) <= 8 && std::abs(window.bottom - monitor.bottom) <= 8;
}

}  // namespace visual_engine
