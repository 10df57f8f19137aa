#pragma once
// The crosshair: the page's crosshair document in "pylar-crosshair.json", the crosshair applied
// last, and the crosshair overlay window "overlay".

#include <cstdint>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/geometry.h"
#include "shell/result.h"

namespace app {

// Registered at start with no applied crosshair; the applied CrosshairConfig joins it with its
// record and commands.
struct CrosshairState {};

// The crosshair overlay is 400 × 400 physical pixels, centred on a monitor.
inline constexpr std::uint32_t kCrosshairOverlaySize = 400;

inline constexpr std::string_view kOverlayMissingText = "Overlay window is missing";

// The overlay's top-left corner centred on the whole monitor (not its work area); each half
// truncates toward zero, so a monitor narrower than the overlay keeps the overlay at its own edge.
shell::PhysicalPosition crosshair_overlay_position(const shell::Monitor& monitor);

// The one operation that shows or hides the crosshair overlay. Showing needs the "story"
// category, centres the 400 × 400 window on the primary monitor and re-applies the click-through
// style (each of these ignored when it fails); hiding works in every category. Emits nothing:
// callers that announce the change send "overlay-visibility-changed" themselves.
shell::Result<void> set_overlay_window_visible(const shell::AppHandle& app, bool visible);

}  // namespace app
