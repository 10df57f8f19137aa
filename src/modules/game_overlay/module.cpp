#include "modules/game_overlay/game_overlay.h"
#include "modules/module.h"
#include "shell/app.h"
#include "shell/window_labels.h"
#include "modules/needs.h"

namespace game_overlay {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<PanelState>(); }

// The monitor thread, which refreshes the overlays at the end of every pass.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs& needs) {
  spawn_panel_thread(app, [app, refresh = needs.refresh_overlays, at_rest = needs.overlays_at_rest] {
    refresh(app);
    return at_rest && at_rest(app);
  });
  return {};
}

// Exists here only when the panel has already been opened.
shell::Result<void> place_windows(const shell::AppHandle& app) {
  auto window = app.window(shell::labels::kGamePanel);
  if (!window) return {};
  return window->set_ignore_cursor_events(true);
}

// The panel hidden, the foreground back to the game.
void exit(const shell::AppHandle& app) { hide_panel(app); }

void join(const shell::AppHandle& app) { app.state<PanelState>().thread.stop(); }

}  // namespace

const modules::Descriptor descriptor{.name = "game panel",
                                     .register_state = register_state,
                                     .start = start,
                                     .place_windows = place_windows,
                                     .exit = exit,
                                     .join = join};

}  // namespace game_overlay
