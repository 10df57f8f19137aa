/*
 * Hands the module states to the builder and wires modules together through small functions, so
 * that zoom and ScreenFit reach their neighbours without naming them. Those functions look states
 * up by the handle when they are called, so a state they read may be registered after the one that
 * holds them. Outside Windows it also adds control operations that pack the last drawn zoom and
 * motion pictures, with their inputs, into JSON.
 */
#include "app/states.h"

#include <cstring>

#include "app/cloud_links.h"
#include "app/shutdown.h"
#include "platform/crypto.h"
#include "modules/visual_capture/native_engine.h"

namespace app {
namespace {

// What the zoom commands read of the hotkeys and the HUD.
visual_capture::Neighbours zoom_neighbours() {
  visual_capture::Neighbours neighbours;
  neighbours.hotkey_texts = [](const shell::AppHandle& app) -> std::optional<std::array<std::string, 6>> {
    // Stays locked until the texts are built, since stored lives to the end of the lambda; without
    // the lock the caller gets no texts at all.
    auto stored = app.state<HotkeyState>().settings.lock();
    if (!stored) return std::nullopt;
    return app_hotkey_texts(**stored);
  };
  neighbours.hud_hold_key = [](const shell::AppHandle& app) {
    // Both fields are read from one local copy of the settings.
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
    // No engine gives an empty window list, not an error.
    visual_capture::Engine* engine = app.state<visual_capture::VisualState>().engine;
    if (!engine) return windows;
    for (const visual_capture::CaptureTarget& target : engine->targets()) windows.push_back({target.id, target.pid});
    return windows;
  };
  return neighbours;
}

#ifndef _WIN32
std::string base64_of(const std::vector<std::uint8_t>& bytes) { return platform::base64(bytes); }

// A missing engine, an engine of another type and an engine that has drawn nothing all end in the
// same failure, because the cast gives null for the first two.
shell::Result<json::Value> zoom_last_present(const shell::AppHandle& app) {
  auto* engine = dynamic_cast<visual_capture::NativeEngine*>(app.state<visual_capture::VisualState>().own_engine.get());
  const auto present = engine ? engine->last_drawn_present() : std::nullopt;
  if (!present) return shell::Failure{"the lens has drawn no present"};
  // Stays empty when the present has no source picture; the "source" field is still in the answer,
  // made from zero bytes.
  std::vector<std::uint8_t> source;
  if (present->source) source = visual_engine::host::png_of(present->source_width, present->source_height, *present->source);
  return json::Value(json::Object{
      {"width", present->width},
      {"height", present->height},
      {"picture", base64_of(visual_engine::host::png_of(present->width, present->height, present->picture))},
      {"source", base64_of(source)},
      {"settings", base64_of({present->constants.begin(), present->constants.end()})}});
}

// A frame without pixels gives no bytes rather than an empty PNG, which is how a missing
// "previous" picture shows in the answer.
std::vector<std::uint8_t> png_of_frame(const visual_engine::CapturedFrame& frame) {
  if (!frame.pixels) return {};
  return visual_engine::host::png_of(frame.surface_width, frame.surface_height, *frame.pixels);
}

shell::Result<json::Value> motion_last_present(const shell::AppHandle& app) {
  const auto present = generation::last_drawn_present(app);
  if (!present) return shell::Failure{"the motion blur has drawn no present"};
  // The flow passes' constants go first and the blur's last, with nothing between them: with four
  // flow blocks of 32 bytes, the blur's begin at byte 128 and the whole is 160 bytes. A reader
  // splits them by position alone.
  std::vector<std::uint8_t> settings;
  for (const auto& constants : present->flows) settings.insert(settings.end(), constants.begin(), constants.end());
  settings.insert(settings.end(), present->blur.begin(), present->blur.end());
  // The zeros and the empty texels are what the answer carries when there is no flow, so its
  // fields are the same in both cases.
  struct {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> texels;
  } flow;
  // Only the first level is sent; the others are left out.
  if (!present->flow.levels.empty()) {
    const auto& level = present->flow.levels.front();
    flow.width = level.width;
    flow.height = level.height;
    // The size is in bytes, not elements: a 4 × 2 level of four 32-bit floats per pixel takes 4 ×
    // 2 × 16 = 128 bytes. The copy below keeps the floats' memory layout as it is.
    flow.texels.resize(level.texels.size() * sizeof level.texels.front());
    std::memcpy(flow.texels.data(), level.texels.data(), flow.texels.size());
  }
  return json::Value(json::Object{
      {"width", present->width},
      {"height", present->height},
      {"picture", base64_of(visual_engine::host::png_of(present->width, present->height, present->picture))},
      {"current", base64_of(png_of_frame(present->current))},
      {"previous", base64_of(png_of_frame(present->previous))},
      {"withFlow", present->with_flow},
      {"settings", base64_of(settings)},
      {"flowWidth", flow.width},
      {"flowHeight", flow.height},
      {"flow", base64_of(flow.texels)}});
}
#endif

}  // namespace

// On Windows this registers nothing and leaves builder unused, hence the attribute.
void register_control_operations([[maybe_unused]] shell::Builder& builder) {
#ifndef _WIN32  // the lens and the motion blur draw no pictures on Windows yet
  builder.control_operation("zoom_last_present",
                            [](shell::AppHandle app, const json::Value&) { return zoom_last_present(app); });
  builder.control_operation("motion_last_present",
                            [](shell::AppHandle app, const json::Value&) { return motion_last_present(app); });
#endif
}

// The zoom state is given a NativeEngine, the type zoom_last_present casts to; with another engine
// that operation would only fail. The updater receives shutdown_modules as a callback, so an
// installation goes through the same steps as the exit event.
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
