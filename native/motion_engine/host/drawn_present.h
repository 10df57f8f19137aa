#pragma once
// What a drawn present gives back for reading, here and in the Windows port (which includes this
// header alone: the rest of this port needs Vulkan or the simulated platform).

#include <array>
#include <cstdint>
#include <vector>

#include "motion_engine/port.h"
#include "motion_engine/reference/motion_reference.h"

namespace motion_engine::host {

// A presented frame as the program drew it, with what it was drawn from.
struct DrawnMotionPresent {
  std::uint64_t number = 0;           // the renderer's draws with this one
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> picture;  // BGRA rows of the blur pass; empty while pictures are not kept
  CapturedFrame current, previous;    // the history pair; a previous without pixels was black
  bool with_flow = false;             // false: the blur alone, a pass-through frame
  std::array<Constants, 4> flows{};   // the flow passes' settings, coarsest first
  Constants blur{};
  reference::Texture flow;            // the finest flow pass's result, which the blur read
};

}  // namespace motion_engine::host
