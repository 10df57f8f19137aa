#pragma once
// The crosshair overlay.

#include <cstdint>

#include "shell/geometry.h"

namespace app {

// Registered at start with no applied crosshair; the applied CrosshairConfig joins it with its
// record and commands.
struct CrosshairState {};

// The crosshair overlay is 400 × 400 physical pixels, centred on a monitor.
inline constexpr std::uint32_t kCrosshairOverlaySize = 400;

// The overlay's top-left corner centred on the whole monitor (not its work area); each half
// truncates toward zero, so a monitor narrower than the overlay keeps the overlay at its own edge.
shell::PhysicalPosition crosshair_overlay_position(const shell::Monitor& monitor);

}  // namespace app
