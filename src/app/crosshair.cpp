#include "app/crosshair.h"

namespace app {

shell::PhysicalPosition crosshair_overlay_position(const shell::Monitor& monitor) {
  const std::int64_t size = kCrosshairOverlaySize;
  const std::int64_t left = monitor.position.x + (std::int64_t(monitor.size.width) - size) / 2;
  const std::int64_t top = monitor.position.y + (std::int64_t(monitor.size.height) - size) / 2;
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

}  // namespace app
