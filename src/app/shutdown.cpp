#include "app/shutdown.h"

#include "modules/activity/activity.h"
#include "app/states.h"
#include "modules/cloud/backup.h"
#include "display_switcher/display_switcher.h"

namespace app {

void shutdown_modules(const shell::AppHandle& app) {
  // 1. The night thread ends on its stop flag (and is waited for, so it sends nothing after the
  //    reset).
  auto& night = app.state<night::NightState>();
  night::stop_night(night);
  // 2. Colour matrix and gamma reset, Vision back to neutral, the night window paused, the marker
  //    deleted.
  (void)night::reset_display_filter(app);
  // 3. The HUD and clock overlays close for good.
  activity::hide_overlays_for_exit(app);
  // 4. Frame collection: PresentMon ended and its trace session closed.
  frames::stop_collection(app);
  // 5. The panel hidden, the foreground back to the game.
  game_overlay::hide_panel(app);
  // 6. The cloud upload thread ends on its stop flag (waited for last, below).
  app.state<cloud::CloudState>().stop = true;
  // 7. The zoom engine's worker stopped and waited for. The run counter moves first: a start
  //    between its last look and the engine's own start would otherwise switch the engine on
  //    again after this stop, and the exit would wait for it for ever.
  visual_capture::stop_capture(app);
  // 8. The motion engine's run counter advanced, so a start in flight gives up, then its worker
  //    stopped and waited for.
  generation::stop_motion(app);
  // 9. No automatic profile starts a session from here on; a running watchdog told to stop and waited for up to 5 s while it puts the previous
  //    display mode back.
  screenfit::stop_screenfit(app);
  (void)screenfit_stop();
  // 10. Throttled processes and the power plan restored, the boost monitor stopped.
  optimizer::shutdown(app);
  // 11. Identity colour matrix and linear gamma ramp, whatever happened before.
  (void)night::night_color_reset(night.magnification, app.state<platform::Platform>().display_color);
  // The metrics and game-panel threads end their pass and are joined.
  app.state<game_overlay::PanelState>().thread.stop();
  app.state<system_metrics::MetricsState>().thread.stop();
  // The hotkeys' panel toggles finish, and no new one starts.
  app.state<HotkeyState>().panel_toggles.close_and_join();
  // The frame readers end with their PresentMon; a stop that had to wait ends here too.
  frames::join_threads(app);
  // The cloud upload thread wakes from its sleep at once; an upload already running goes to its
  // end, so its copy is confirmed or stays queued, never half recorded.
  cloud::stop_cloud_uploader(app);
}

}  // namespace app
