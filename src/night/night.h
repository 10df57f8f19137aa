#pragma once
// The night schedule and the Vision filter.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace night {

// Registered at start. The Vision base settings (100, 100, 1, 100, 0, 0), the last applied
// settings (none) and the schedule (off, 1320 to 420, strength 35, ramp 20) join it with their
// records; the manual override with the schedule's operations.
struct NightState {
  bool filter_active = false;
  std::string message;
  std::optional<std::filesystem::path> marker_path;
  bool recovery_blocked = false;
  // Read by the night thread; the exit step and the quit item raise it without the state's lock.
  std::atomic<bool> stop{false};
};

}  // namespace night
