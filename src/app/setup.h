#pragma once
// The setup step the framework runs once, on the first turn of the event loop after it created
// the configured windows (all hidden): tray icon and menu, window rules, module start-ups, the
// fixed shortcuts and the main window; and the handlers it installs.

#include <array>
#include <string_view>

#include "app/roles.h"
#include "platform/desktop.h"
#include "shell/app.h"
#include "shell/tray.h"

namespace app {

inline constexpr std::string_view kTrayIconId = "pylar-main";
inline constexpr std::string_view kTrayTooltip = "Pylarix — нажмите, чтобы открыть";
inline constexpr std::string_view kMenuOpen = "velk-open";
inline constexpr std::string_view kMenuHide = "velk-hide";
inline constexpr std::string_view kMenuNightPause = "velk-night-pause";
inline constexpr std::string_view kMenuQuit = "velk-quit";

// Registered at every start, in this order; one that fails (held by another program) is dropped.
inline constexpr std::array<std::string_view, 6> kFixedShortcuts = {
    "Ctrl+Shift+C", "Ctrl+Shift+F", "Ctrl+Shift+O", "Ctrl+Shift+X", "Ctrl+Shift+Space", "Ctrl+Shift+Tab"};

// The main window's icon: 128 × 128 RGBA pixels.
inline constexpr std::uint32_t kMainIconSize = 128;

// A failure of an aborting step ends the start (exit code 101); steps done before stay done.
shell::Result<void> setup_app(const shell::AppHandle& app, Arguments args);

// Close requests: "main" is only hidden, "fps-overlay" ends the HUD edit mode, "game-panel" is
// hidden as a panel; every other window and event is left to the framework.
void on_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event);

// A left click (on release) or a left double click shows the main window; nothing else acts.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

// Shows, unminimises and focuses "main", each step's error ignored; nothing when it is missing.
void show_main_window(const shell::AppHandle& app);

// The overlay window style: a pop-up without caption or sizing frame, layered, transparent to the
// mouse, never activated, kept off the taskbar; then the frame refreshed. No result is checked.
void make_click_through(platform::Desktop& desktop, platform::WindowHandle window);

}  // namespace app
