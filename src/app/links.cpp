/*
 * Ties the modules together with callbacks, so that one module reaches another through functions
 * handed to it. The entry point gathers the platform, the zoom engine factory and the tables built
 * by the local helpers into one value. The callbacks written here capture nothing and receive the
 * application handle when called, so that value can be built before an application exists.
 */
#include "app/links.h"

#include "app/cloud_links.h"
#include "app/metrics_links.h"
#include "app/modules.h"
#include "modules/activity/activity.h"
#include "modules/game_overlay/game_overlay.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/system_metrics/system_metrics.h"

namespace app {
namespace {

// What the zoom commands read of the hotkeys and the HUD.
visual_capture::Neighbours zoom_neighbours() {
  visual_capture::Neighbours neighbours;
  neighbours.hotkey_texts = hotkeys::dispatched_hotkey_texts;
  // Settings are read at each call, so a changed hold key counts from the next call on.
  neighbours.hud_hold_key = [](const shell::AppHandle& app) {
    const system_metrics::Settings settings = system_metrics::current_settings(app);
    return visual_capture::HudHoldKey{settings.holdOnly, settings.holdKey};
  };
  return neighbours;
}

// What ScreenFit reaches of the zoom engine, the game panel and the HUD.
screenfit::Neighbours screenfit_neighbours() {
  screenfit::Neighbours neighbours;
  neighbours.stop_zoom = [](const shell::AppHandle& app) { visual_capture::stop_capture(app); };
  neighbours.hide_panel = [](const shell::AppHandle& app) { game_overlay::hide_panel(app); };
  neighbours.refresh_overlays = [](const shell::AppHandle& app) { (void)activity::refresh_overlays(app); };
  neighbours.capture_windows = [](const shell::AppHandle& app) {
    std::vector<screenfit::GameWindow> windows;
    for (const visual_capture::CaptureTarget& target : visual_capture::capture_windows(app)) {
      windows.push_back({target.id, target.pid});
    }
    return windows;
  };
  return neighbours;
}

}  // namespace

modules::Needs module_needs(platform::Platform& platform,
                            std::function<std::unique_ptr<visual_capture::Engine>()> zoom_engine) {
  // Designated initializers must follow the order in which the struct declares its members, so a
  // new entry goes at its declared place.
  return modules::Needs{
      .platform = platform,
      .zoom_engine = std::move(zoom_engine),
      .zoom = zoom_neighbours(),
      .screenfit = screenfit_neighbours(),
      .cloud_settings = [] { return std::make_unique<ModuleSettings>(); },
      .exit_step = [](const shell::AppHandle& app) { shutdown_modules(app); },
      .metrics_links = metrics_thread_links,
      .refresh_overlays = [](const shell::AppHandle& app) { (void)activity::refresh_overlays(app); },
      .overlays_at_rest = activity::overlays_at_rest,
  };
}

void ring_cycles(const shell::AppHandle& app) { cycles_ringer(app)(); }

std::function<void()> cycles_ringer(const shell::AppHandle& app) {
  // Both states are looked up once, here, and captured by reference: they must be registered
  // before this call and outlive the returned function.
  return [&metrics = app.state<system_metrics::MetricsState>(), &panel = app.state<game_overlay::PanelState>()] {
    metrics.wake.ring();
    panel.wake.ring();
  };
}

}  // namespace app
