#pragma once
// What the modules take from the program: the platform, this system's zoom engine, and the links
// between modules (cloud_links, metrics_links and the neighbours here).

#include <functional>
#include <memory>

#include "modules/needs.h"

namespace app {

modules::Needs module_needs(platform::Platform& platform,
                            std::function<std::unique_ptr<visual_capture::Engine>()> zoom_engine);

// Something changed that the cycles asleep at rest (metrics, the game panel and overlays) may act
// on: a window, a command, a hotkey, a frame collection's start. Their next pass sees it.
void ring_cycles(const shell::AppHandle& app);
// The same ring for a module state to keep: it holds the cycles' states, not the application.
std::function<void()> cycles_ringer(const shell::AppHandle& app);

}  // namespace app
