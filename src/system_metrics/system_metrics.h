#pragma once
// Metrics sampling.

namespace system_metrics {

// Registered at start. The default metrics settings, the collector, the last sample, the time of
// the last collection and the requesting windows join it with the metrics module.
struct MetricsState {};

}  // namespace system_metrics
