#pragma once
// The known frames the motion engine's tests capture, on this machine's simulated capture and on
// the Windows test frame source alike.

#include <cstdint>
#include <vector>

namespace motion_engine {

// A scripted game's frame `index`: smooth content that never repeats along a row, panned
// `pan_pixels` to the right with every frame, so that each pair of frames has one clear motion (a
// whole number of texels on the flow levels the worker reads).
inline constexpr int pan_pixels = 16;
std::vector<std::uint8_t> panning_pattern(std::uint64_t index, std::int32_t width, std::int32_t height);

}  // namespace motion_engine
