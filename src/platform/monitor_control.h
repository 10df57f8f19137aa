#pragma once
// DDC/CI through the monitor configuration API (dxva2): the physical monitors behind a display
// monitor of EnumDisplayMonitors (Displays::monitors) and their VCP features.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/displays.h"

namespace platform {

using PhysicalMonitorHandle = std::uint64_t;

struct PhysicalMonitor {  // PHYSICAL_MONITOR
  PhysicalMonitorHandle handle = 0;
  std::string description;
};

class MonitorControl {
 public:
  virtual ~MonitorControl() = default;
  // GetNumberOfPhysicalMonitorsFromHMONITOR; nothing when it fails.
  virtual std::optional<std::uint32_t> physical_monitor_count(MonitorHandle monitor) = 0;
  // GetPhysicalMonitorsFromHMONITOR into an array of `count` entries; nothing when it fails.
  virtual std::optional<std::vector<PhysicalMonitor>> physical_monitors(MonitorHandle monitor, std::uint32_t count) = 0;
  // SetVCPFeature; false when the monitor refused.
  virtual bool set_vcp_feature(PhysicalMonitorHandle monitor, std::uint8_t code, std::uint32_t value) = 0;
  // DestroyPhysicalMonitors.
  virtual bool destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) = 0;
};

}  // namespace platform
