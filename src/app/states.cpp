#include "app/states.h"

namespace app {

void register_module_states(shell::Builder& builder) {
  builder.manage<night::NightState>()
      .manage<activity::ActivityState>()
      .manage<effects::EffectsState>()
      .manage<screenfit::ScreenFitState>()
      .manage<visual_capture::VisualState>()
      .manage<generation::GenerationState>()
      .manage<cloud::CloudState>()
      .manage<frames::FramesState>()
      .manage<game_overlay::PanelState>()
      .manage<system_metrics::MetricsState>()
      .manage<CrosshairState>()
      .manage<HotkeyState>()
      .manage<updater::UpdateState>()
      .manage<experience::ExperienceState>()
      .manage<experience::BindingState>()
      .manage<optimizer::OptimizerState>();
}

}  // namespace app
