#include "app/states.h"

#include "app/cloud_links.h"
#include "app/shutdown.h"
#include "platform/crypto.h"
#include "visual_capture/native_engine.h"

namespace app {
namespace {

// What the zoom commands read of the hotkeys and the HUD.
visual_capture::Neighbours zoom_neighbours() {
  visual_capture::Neighbours neighbours;
  neighbours.hotkey_texts = [](const shell::AppHandle& app) -> std::optional<std::array<std::string, 6>> {
    auto stored = app.state<HotkeyState>().settings.lock();
    if (!stored) return std::nullopt;
    return app_hotkey_texts(**stored);
  };
  neighbours.hud_hold_key = [](const shell::AppHandle& app) {
    const system_metrics::Settings settings = system_metrics::current_settings(app.state<system_metrics::MetricsState>());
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
    visual_capture::Engine* engine = app.state<visual_capture::VisualState>().engine;
    if (!engine) return windows;
    for (const visual_capture::CaptureTarget& target : engine->targets()) windows.push_back({target.id, target.pid});
    return windows;
  };
  return neighbours;
}

#ifndef _WIN32
std::string base64_of(const std::vector<std::uint8_t>& bytes) { return platform::base64(bytes); }

shell::Result<json::Value> zoom_last_present(const shell::AppHandle& app) {
  auto* engine = dynamic_cast<visual_capture::NativeEngine*>(app.state<visual_capture::VisualState>().own_engine.get());
  const auto present = engine ? engine->last_drawn_present() : std::nullopt;
  if (!present) return shell::Failure{"the lens has drawn no present"};
  std::vector<std::uint8_t> source;
  if (present->source) source = visual_engine::host::png_of(present->source_width, present->source_height, *present->source);
  return json::Value(json::Object{
      {"width", present->width},
      {"height", present->height},
      {"picture", base64_of(visual_engine::host::png_of(present->width, present->height, present->picture))},
      {"source", base64_of(source)},
      {"settings", base64_of({present->constants.begin(), present->constants.end()})}});
}
#endif

}  // namespace

void register_control_operations([[maybe_unused]] shell::Builder& builder) {
#ifndef _WIN32  // the lens draws no pictures on Windows yet
  builder.control_operation("zoom_last_present",
                            [](shell::AppHandle app, const json::Value&) { return zoom_last_present(app); });
#endif
}

void register_module_states(shell::Builder& builder, platform::Platform& platform) {
  builder.manage<night::NightState>()
      .manage<activity::ActivityState>()
      .manage<effects::EffectsState>()
      .manage<screenfit::ScreenFitState>(screenfit_neighbours())
      .manage<visual_capture::VisualState>(std::make_unique<visual_capture::NativeEngine>(platform), zoom_neighbours())
      .manage<generation::GenerationState>()
      .manage<cloud::CloudState>(std::make_unique<ModuleSettings>())
      .manage<frames::FramesState>()
      .manage<game_overlay::PanelState>()
      .manage<system_metrics::MetricsState>()
      .manage<CrosshairState>()
      .manage<HotkeyState>()
      .manage<updater::UpdateState>([](const shell::AppHandle& app) { shutdown_modules(app); })
      .manage<experience::ExperienceState>()
      .manage<experience::BindingState>()
      .manage<optimizer::OptimizerState>();
}

}  // namespace app
