#pragma once
// The setup step the framework runs once, on the first turn of the event loop after it created
// the configured windows (all hidden): the modules' start-ups and window rules, the main window's
// icon and the main window; and the window-event handler it installs.

#include <cstdint>

#include "app/roles.h"
#include "modules/needs.h"
#include "shell/app.h"

namespace app {

// The main window's icon: 128 × 128 RGBA pixels.
inline constexpr std::uint32_t kMainIconSize = 128;

// A failure of an aborting step ends the start (exit code 101); steps done before stay done.
shell::Result<void> setup_app(const shell::AppHandle& app, Arguments args, const modules::Needs& needs);

// Close requests: "main" is only hidden, "fps-overlay" ends the HUD edit mode, "game-panel" is
// hidden as a panel; every other window and event is left to the framework.
void on_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event);

}  // namespace app
