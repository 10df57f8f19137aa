#pragma once
// The HUD and clock overlays' shared flags.

#include <atomic>

namespace activity {

// Read by the overlay refresh, without a lock, in this order.
struct ActivityState {
  std::atomic<bool> hud_hidden{false};
  std::atomic<bool> exiting{false};  // set for good by the exit step and the quit item
  std::atomic<bool> hud_edit_mode{false};
};

}  // namespace activity
