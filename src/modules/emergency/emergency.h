#pragma once
// The emergency hide, which takes everything the program draws over a game off the screen at once
// and stops the work behind it, and the tray menu's actions.

#include <string_view>

#include "shell/app_handle.h"

namespace app {

// The tray item "velk-hide": the HUD hidden until it is switched on again, the modules' overlays
// and effects stopped, "pylar-panic-hide" to "main", the crosshair, HUD and clock windows hidden,
// then "overlay-visibility-changed" with false to "main". Every step runs whatever the previous
// ones did; a missing window is skipped.
void emergency_hide_tray_form(const shell::AppHandle& app);

// The hideOverlays hotkey and "Ctrl+Shift+X": the crosshair and HUD windows hidden first, the same
// module steps, motion smoothing stopped too, "pylar-panic-hide", "main" shown and focused, then
// "overlay-visibility-changed" with false. The clock window is left to the overlay refresh.
void emergency_hide_shortcut_form(const shell::AppHandle& app);

// The tray menu's items: "velk-open", "velk-hide", "velk-night-pause" and "velk-quit"; any other
// id does nothing.
void on_tray_menu_event(const shell::AppHandle& app, std::string_view item);

}  // namespace app
