#pragma once
// Metrics sampling.

#include <optional>

#include "system_metrics/records.h"

namespace system_metrics {

// Registered at start; the setup step's metrics start replaces the settings from their file. The
// collector, the time of the last collection and the requesting windows join it with the metrics
// module.
struct MetricsState {
  Settings settings = default_settings();
  std::optional<Sample> last_sample;
};

}  // namespace system_metrics
