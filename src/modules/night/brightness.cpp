// Monitor brightness over DDC/CI.
#include "modules/night/night.h"

namespace night {

shell::Result<void> set_monitor_vcp(platform::Platform& system, std::uint8_t code, std::uint32_t value) {
  // Input source, power mode or a factory reset must never come from a page.
  if (code != kBrightnessCode || value > kBrightnessMax) return shell::failure(kBrightnessOnlyText);

  bool accepted = false;
  for (const platform::Monitor& display : system.displays.monitors()) {
    const auto count = system.monitor_control.physical_monitor_count(display.handle);
    if (!count || *count == 0) continue;
    const auto monitors = system.monitor_control.physical_monitors(display.handle, *count);
    if (!monitors || monitors->empty()) continue;
    accepted = system.monitor_control.set_vcp_feature(monitors->front().handle, code, value);
    (void)system.monitor_control.destroy_physical_monitors(*monitors);
    if (accepted) break;
  }
  if (!accepted) return shell::failure(kMonitorRefusedText);
  return {};
}

}  // namespace night
