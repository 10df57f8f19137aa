#pragma once
// Display devices, modes and monitors as the system reports them (EnumDisplayDevicesW,
// EnumDisplaySettingsExW, ChangeDisplaySettingsExW, EnumDisplayMonitors, MonitorFromPoint,
// MonitorFromRect, GetMonitorInfoW, GetDpiForMonitor).

#include "platform/displays.h"

namespace platform::win32 {

class Win32Displays final : public Displays {
 public:
  std::vector<DisplayDevice> devices() override;
  std::optional<DisplayMode> current_mode(std::string_view device) override;
  std::vector<DisplayMode> modes(std::string_view device) override;
  std::int32_t change_mode(std::string_view device, const DisplayMode& mode, std::uint32_t flags) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> monitor_from_point(Point point, MonitorDefault fallback) override;
  std::optional<Monitor> monitor_from_rect(const Rect& rect, MonitorDefault fallback) override;
};

}  // namespace platform::win32
