#pragma once
// export_metrics: the recorded samples as one JSON file "metrics-<seconds>.json" in the data
// folder. A later export in the same second gets "metrics-<seconds>-2.json" and so on, so no
// recording replaces another.

#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/result.h"
#include "modules/system_metrics/records.h"

namespace metrics_export {

// The seconds since 1970 by the system clock, 0 before it.
std::string export_file_name(platform::Clock& clock, unsigned attempt);

// The full path of the written file.
shell::Result<std::string> export_metrics(platform::Platform& system,
                                          const std::vector<system_metrics::Sample>& entries);

}  // namespace metrics_export
