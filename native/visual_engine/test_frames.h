#pragma once
// The known frames the engine's tests capture, on this machine's simulated capture and on the
// Windows test frame source alike.

#include <cstdint>
#include <vector>

namespace visual_engine {

// A gradient that moves with the frame index, BGRA.
std::vector<std::uint8_t> test_pattern(std::uint64_t index, std::int32_t width, std::int32_t height);

}  // namespace visual_engine
