#pragma once
// Shared by the metrics tests: a private data folder and a poisoned module state.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "modules/system_metrics/system_metrics.h"

namespace system_metrics_test {

// PYLARIX_DATA_DIR pointed at a fresh folder for the test's life.
struct DataFolder {
  DataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pylarix-metrics-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
    ::setenv("PYLARIX_DATA_DIR", path.c_str(), 1);
  }
  ~DataFolder() {
    ::unsetenv("PYLARIX_DATA_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// A failure inside the module's critical section, as a crashed holder leaves it.
inline void poison(system_metrics::MetricsState& state) {
  try {
    auto held = state.data.lock();
    throw std::runtime_error("failed while holding the metrics lock");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace system_metrics_test
