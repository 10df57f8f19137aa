#pragma once
// The night schedule and the Vision filter.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "night/records.h"

namespace night {

// Registered at start; the setup step's night start replaces the schedule from its file. The
// manual override joins it with the schedule's operations.
struct NightState {
  VisionSettings base;  // the neutral filter
  bool filter_active = false;
  std::optional<VisionSettings> last_applied;
  Settings schedule;
  std::string message;
  std::optional<std::filesystem::path> marker_path;
  bool recovery_blocked = false;
  // Read by the night thread; the exit step and the quit item raise it without the state's lock.
  std::atomic<bool> stop{false};
};

}  // namespace night
