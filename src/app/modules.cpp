#include "app/modules.h"

#include <array>

#include "modules/activity/activity.h"
#include "modules/cloud/cloud.h"
#include "modules/crosshair/crosshair.h"
#include "modules/effects/effects.h"
#include "modules/emergency/emergency.h"
#include "modules/experience/experience.h"
#include "modules/frames/frames.h"
#include "modules/game_overlay/game_overlay.h"
#include "modules/generation/generation.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/night/night.h"
#include "modules/optimizer/optimizer.h"
#include "modules/running_games/running_games.h"
#include "modules/screenfit/screenfit.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/updater/updater.h"
#include "modules/visual_capture/visual_capture.h"
#include "platform/platform.h"

namespace app {
namespace {

using modules::Descriptor;

// NightState, ActivityState, EffectsState, ScreenFitState, VisualState, GenerationState,
// CloudState, FramesState, PanelState, MetricsState, CrosshairState, HotkeyState, UpdateState,
// ExperienceState and BindingState, OptimizerState; then the shared process listing.
constexpr std::array<const Descriptor*, 16> kRegistrationOrder = {
    &night::descriptor,        &activity::descriptor,     &effects::descriptor,        &screenfit::descriptor,
    &visual_capture::descriptor, &generation::descriptor, &cloud::descriptor,          &frames::descriptor,
    &game_overlay::descriptor, &system_metrics::descriptor, &crosshair::descriptor,     &hotkeys::descriptor,
    &updater::descriptor,      &experience::descriptor,   &optimizer::descriptor,      &running_games::descriptor};

// Starts, each outcome unchecked where a module's start cannot fail (a module thread that cannot
// be created is a start error of its own module); then, after the fixed shortcuts, the windows
// are placed in the same order.
constexpr std::array<const Descriptor*, 12> kSetupOrder = {
    &night::descriptor,                // an interrupted Vision filter reset, the night thread
    &emergency::descriptor,             // the tray icon and menu
    &effects::descriptor,              // the Focus overlay click-through and hidden
    &cloud::descriptor,                // the upload thread
    &crosshair::descriptor,             // (its overlay placed with the windows)
    &activity::descriptor,             // the HUD and clock overlays' first state
    &game_overlay::descriptor,         // the panel thread
    &system_metrics::descriptor,       // the metrics thread, after loading its settings
    &screenfit::descriptor,            // the auto-profile thread, after loading the profiles
    &optimizer::descriptor,            // the boost monitor, after loading the optimizer settings
    &night::colour_effect_descriptor,  // the full-screen colour effect prepared
    &hotkeys::descriptor,               // the six fixed shortcuts
};

constexpr std::array<const Descriptor*, 10> kExitOrder = {
    &night::descriptor,                // 1. the night thread stopped; 2. the Vision filter reset
    &activity::descriptor,             // 3. the HUD and clock overlays closed for good
    &frames::descriptor,               // 4. frame collection stopped
    &game_overlay::descriptor,         // 5. the panel hidden, the foreground back to the game
    &cloud::descriptor,                // 6. the upload thread's stop flag
    &visual_capture::descriptor,       // 7. the zoom engine stopped
    &generation::descriptor,           // 8. the motion engine stopped
    &screenfit::descriptor,            // 9. the watchdog stopped, the display mode put back
    &optimizer::descriptor,            // 10. throttled processes and the power plan restored
    &night::colour_effect_descriptor,  // 11. identity colour matrix and linear gamma ramp
};

// The threads, joined once the exit parts have run (the first three are stopped there already);
// the cloud upload thread last, as an upload that runs ends with the exchanges' cancel.
constexpr std::array<const Descriptor*, 8> kJoinOrder = {
    &night::descriptor,    &screenfit::descriptor, &optimizer::descriptor, &game_overlay::descriptor,
    &system_metrics::descriptor, &hotkeys::descriptor, &frames::descriptor, &cloud::descriptor};

}  // namespace

void register_module_states(shell::Builder& builder, const modules::Needs& needs) {
  for (const Descriptor* module : kRegistrationOrder) module->register_state(builder, needs);
}

shell::Result<void> start_modules(const shell::AppHandle& app, const modules::Needs& needs) {
  for (const Descriptor* module : kSetupOrder) {
    if (!module->start) continue;
    if (auto started = module->start(app, needs); !started) return started;
  }
  for (const Descriptor* module : kSetupOrder) {
    if (!module->place_windows) continue;
    if (auto placed = module->place_windows(app); !placed) return placed;
  }
  return {};
}

void shutdown_modules(const shell::AppHandle& app) {
  // Nothing of the exit waits on the network: every online exchange ends now, and none starts
  // after. A queued upload stays queued for the next start.
  if (auto* system = app.try_state<platform::Platform>()) system->http.cancel_all();
  for (const Descriptor* module : kExitOrder) {
    if (module->exit) module->exit(app);
  }
  join_modules(app);
}

void join_modules(const shell::AppHandle& app) {
  for (const Descriptor* module : kJoinOrder) {
    if (module->join) module->join(app);
  }
}

}  // namespace app
