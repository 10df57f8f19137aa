#pragma once
// The zoom lens and picture effects.

#include <atomic>
#include <cstdint>

namespace visual_capture {

// Registered at start. The zoom settings of the default record join it with their record.
struct VisualState {
  // Advanced by every start and stop of the zoom engine.
  std::atomic<std::uint64_t> run_counter{0};
  bool loaded_from_file = false;
};

}  // namespace visual_capture
