#pragma once
// What a drawn present gives back for reading, here and in the Windows port (which includes this
// header alone: the rest of this port needs the simulated platform).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace visual_engine::host {

// The last drawn present: the picture, the captured frame it was drawn from and the settings.
struct DrawnPresent {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> picture;                        // BGRA, premultiplied
  std::shared_ptr<const std::vector<std::uint8_t>> source;  // BGRA rows of source_width
  std::int32_t source_width = 0, source_height = 0;
  std::array<std::uint8_t, 160> constants{};
};

}  // namespace visual_engine::host
