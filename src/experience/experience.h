#pragma once
// Experience categories and key-binding recording.

#include <atomic>
#include <cstdint>

namespace experience {

// 0 "all" (the start value, kept only in memory), 1 "story", 2 "competitive".
struct ExperienceState {
  std::atomic<std::uint8_t> category{0};
};

// Registered at start with no recording in progress; the recording joins it with its commands.
struct BindingState {};

}  // namespace experience
