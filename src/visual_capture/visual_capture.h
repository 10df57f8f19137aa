#pragma once
// The zoom lens and picture effects.

#include <atomic>
#include <cstdint>

#include "visual_capture/records.h"

namespace visual_capture {

struct VisualState {
  Config config = default_config();
  // Advanced by every start and stop of the zoom engine.
  std::atomic<std::uint64_t> run_counter{0};
  bool loaded_from_file = false;
};

}  // namespace visual_capture
