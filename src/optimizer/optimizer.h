#pragma once
// The performance boost.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "optimizer/records.h"

namespace optimizer {

// Registered at start; the setup step's optimizer start replaces the settings from their file.
// The saved power plan, the throttled processes and the time of the last trim join it with the
// optimizer module.
struct OptimizerState {
  OptimizerConfig config = default_config();
  bool boost_active = false;
  bool manual_boost = false;
  std::optional<std::string> active_game;
  std::string plan_name;
  std::string message;
  std::uint64_t freed_bytes = 0;
  std::uint64_t trimmed_bytes = 0;
  // Read by the boost monitor; raised by the optimizer's shutdown.
  std::atomic<bool> stop{false};
};

}  // namespace optimizer
