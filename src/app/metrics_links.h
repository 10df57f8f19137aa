#pragma once
// Where the metrics module meets the rest of the program: the windows, the HUD flags, the
// experience category, the hotkeys, the zoom keys and frame collection.

#include "shell/app_handle.h"
#include "system_metrics/system_metrics.h"

namespace app {

system_metrics::ThreadLinks metrics_thread_links(const shell::AppHandle& app);
system_metrics::ConfigureLinks metrics_configure_links(const shell::AppHandle& app);

// The frame-rate status each sample carries, and automatic frame collection for the metrics
// consumers. Until frame capture is built in, the status is the empty one ("not collecting") and
// there is no collection to start or stop.
frames::Snapshot frame_status_for_metrics(const shell::AppHandle& app);
void ensure_auto_frame_collection(const shell::AppHandle& app);
void stop_auto_frame_collection(const shell::AppHandle& app);

// The zoom engine's polled keys for the zoom settings in force, read on behalf of "main".
shell::Result<std::vector<std::uint32_t>> zoom_keys_for_hold_check(const shell::AppHandle& app);

}  // namespace app
