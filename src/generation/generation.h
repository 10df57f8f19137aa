#pragma once
// Motion smoothing.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace generation {

struct GenerationState {
  // Advanced by every start and stop of the motion engine; a blocking start whose number moved
  // while it waited gives up.
  std::atomic<std::uint64_t> run_counter{0};
  std::mutex start_lock;
};

}  // namespace generation
