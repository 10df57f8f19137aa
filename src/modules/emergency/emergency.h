#pragma once
// The emergency hide, which takes everything the program draws over a game off the screen at once
// and stops the work behind it, and the tray menu's actions.

#include <string_view>

#include "shell/app_handle.h"
#include "shell/tray.h"
#include "modules/module.h"

namespace emergency {

inline constexpr std::string_view kTrayIconId = "pylar-main";
inline constexpr std::string_view kTrayTooltip = "Pylarix — нажмите, чтобы открыть";
inline constexpr std::string_view kMenuOpen = "velk-open";
inline constexpr std::string_view kMenuHide = "velk-hide";
inline constexpr std::string_view kMenuNightPause = "velk-night-pause";
inline constexpr std::string_view kMenuQuit = "velk-quit";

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

// The tray icon with its menu, created by the setup step.
shell::Result<void> create_tray_icon(const shell::AppHandle& app);

// A left click (on release) or a left double click shows the main window; nothing else acts.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

// Shows, unminimises and focuses "main", each step's error ignored; nothing when it is missing.
void show_main_window(const shell::AppHandle& app);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace emergency
