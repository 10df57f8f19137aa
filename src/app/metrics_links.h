#pragma once
// Where the metrics module meets the rest of the program: the windows, the HUD flags, the
// experience category, the hotkeys, the zoom keys and frame collection.

#include "shell/app_handle.h"
#include "modules/system_metrics/system_metrics.h"

namespace app {

system_metrics::ThreadLinks metrics_thread_links(const shell::AppHandle& app);
system_metrics::ConfigureLinks metrics_configure_links(const shell::AppHandle& app);

// The zoom engine's polled keys for the zoom settings in force, read on behalf of "main".
shell::Result<std::vector<std::uint32_t>> zoom_keys_for_hold_check(const shell::AppHandle& app);

}  // namespace app
