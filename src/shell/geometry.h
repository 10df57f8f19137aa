#pragma once
// Sizes and places of windows and monitors. Physical values are device pixels; logical values are
// physical divided by the monitor's scale factor.

#include <cstdint>
#include <string>

namespace shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// One monitor of the desktop. The primary monitor is the one whose top-left corner is (0, 0), as
// on Windows; without such a monitor the first of the list counts as primary.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace shell
