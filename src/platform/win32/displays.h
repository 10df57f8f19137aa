#pragma once
// Display devices, modes and monitors as the system reports them (EnumDisplayDevicesW,
// EnumDisplaySettingsExW, ChangeDisplaySettingsExW, EnumDisplayMonitors, MonitorFromPoint,
// MonitorFromRect, GetMonitorInfoW, GetDpiForMonitor).

#include <windows.h>

#include "platform/displays.h"

namespace platform::win32 {

// A display mode as the system's DEVMODEW has it, and back: the one conversion of every caller
// that reads or changes modes (this platform's displays and the display switcher's port).
DisplayMode mode_of(const DEVMODEW& dm);
DEVMODEW devmode_of(const DisplayMode& mode);
// EnumDisplaySettingsExW: the mode at `index` of the device's list, or ENUM_CURRENT_SETTINGS.
std::optional<DisplayMode> display_settings(const wchar_t* device, DWORD index);
// ChangeDisplaySettingsExW with the mode's fields; its DISP_CHANGE result.
std::int32_t change_display_settings(const wchar_t* device, const DisplayMode& mode, std::uint32_t flags);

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
