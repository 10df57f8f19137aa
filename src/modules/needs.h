#pragma once
// What the modules take from the program when their states are registered and their threads
// start.

#include <functional>
#include <memory>

#include "modules/cloud/cloud.h"
#include "modules/screenfit/screenfit.h"
#include "modules/visual_capture/visual_capture.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/app_handle.h"

namespace system_metrics {
struct ThreadLinks;
}  // namespace system_metrics

namespace modules {

// The platform, the engines of this system, and the links between modules that no
// module may make itself (a module reaches another only through what it is given here).
struct Needs {
  platform::Platform& platform;
  // The zoom module's engine over this system's port.
  std::function<std::unique_ptr<visual_capture::Engine>()> zoom_engine;
  visual_capture::Neighbours zoom;
  screenfit::Neighbours screenfit;
  // The modules whose settings a cloud copy carries.
  std::function<std::unique_ptr<cloud::SettingsModules>()> cloud_settings;
  // The whole exit step, which the updater runs before its installer starts.
  std::function<void(const shell::AppHandle&)> exit_step;
  // What the metrics thread reaches of the windows, the HUD, the hotkeys and frame collection.
  std::function<system_metrics::ThreadLinks(const shell::AppHandle&)> metrics_links;
  // The HUD and clock overlays placed and updated again (the game panel's thread asks for it).
  std::function<void(const shell::AppHandle&)> refresh_overlays;
  // Whether a refresh can do nothing new until something changes (a window, a switch, a setting).
  std::function<bool(const shell::AppHandle&)> overlays_at_rest;
};

}  // namespace modules
