#pragma once
// DDC/CI through dxva2's monitor configuration calls. Where the system reaches no monitor over
// DDC/CI (wine among them) the physical monitors are not found, which is the outcome the callers
// already answer as "unavailable".

#include "platform/monitor_control.h"

namespace platform::win32 {

class Win32MonitorControl final : public MonitorControl {
 public:
  std::optional<std::uint32_t> physical_monitor_count(MonitorHandle monitor) override;
  std::optional<std::vector<PhysicalMonitor>> physical_monitors(MonitorHandle monitor, std::uint32_t count) override;
  bool set_vcp_feature(PhysicalMonitorHandle monitor, std::uint8_t code, std::uint32_t value) override;
  bool destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) override;
};

}  // namespace platform::win32
