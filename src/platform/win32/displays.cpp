/*
 * Lists display devices, their modes and the monitors, and changes modes, converting between the
 * Win32 structures and the platform's types. A mode read through mode_of keeps the raw system
 * record, which devmode_of uses as the base when the mode is set again. The monitor queries all
 * end in monitor_of, which turns a null handle or one no longer known into nullopt.
 */
#include "platform/win32/displays.h"

#include "platform/win32/handle.h"

#include <cstring>

namespace platform::win32 {
namespace {

DWORD monitor_flag(MonitorDefault fallback) {
  switch (fallback) {
    case MonitorDefault::none: return MONITOR_DEFAULTTONULL;
    case MonitorDefault::primary: return MONITOR_DEFAULTTOPRIMARY;
    case MonitorDefault::nearest: return MONITOR_DEFAULTTONEAREST;
  }
  // Reached only by a value outside the enumerators; treated as no fallback.
  return MONITOR_DEFAULTTONULL;
}

Rect rect_of(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

std::optional<Monitor> monitor_of(HMONITOR handle) {
  if (!handle) return std::nullopt;
  MONITORINFOEXW info{};
  // The size tells the system that this is the extended structure, so that it fills in the device
  // name too.
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(handle, &info)) return std::nullopt;
  Monitor monitor;
  monitor.handle = static_cast<MonitorHandle>(reinterpret_cast<std::uintptr_t>(handle));
  monitor.device = narrow(info.szDevice);
  monitor.bounds = rect_of(info.rcMonitor);
  monitor.work_area = rect_of(info.rcWork);
  monitor.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  // GetDpiForMonitor lives in shcore.dll, which not every system has
  using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
    if (auto get = reinterpret_cast<GetDpiForMonitor>(
            reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))) {
      UINT x = 0, y = 0;
      // 96 DPI is a scale of 1, so 144 gives 1.5. If the library, the function or the answer is
      // missing, scale_factor keeps its default.
      if (get(handle, 0 /* MDT_EFFECTIVE_DPI */, &x, &y) == S_OK && x > 0) monitor.scale_factor = x / 96.0;
    }
  }
  return monitor;
}

}  // namespace

DisplayMode mode_of(const DEVMODEW& dm) {
  DisplayMode mode;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&dm);
  // Copies the fixed structure only; private driver data that may follow a DEVMODEW is not part of
  // it.
  mode.system_record.assign(bytes, bytes + sizeof dm);
  mode.width = dm.dmPelsWidth;
  mode.height = dm.dmPelsHeight;
  mode.frequency = dm.dmDisplayFrequency;
  mode.bits_per_pixel = dm.dmBitsPerPel;
  mode.orientation = dm.dmDisplayOrientation;
  mode.display_flags = dm.dmDisplayFlags;
  mode.fixed_output = dm.dmDisplayFixedOutput;
  mode.fields = dm.dmFields;
  return mode;
}

// The reverse of mode_of. The named fields are written over the saved record, so edits to the mode
// win; a mode without a record of the right size starts from zeros.
DEVMODEW devmode_of(const DisplayMode& mode) {
  DEVMODEW dm{};
  // The record as the system gave it, so that nothing the fields do not name is lost.
  if (mode.system_record.size() == sizeof dm) std::memcpy(&dm, mode.system_record.data(), sizeof dm);
  dm.dmSize = sizeof dm;
  // No driver data follows this copy, so a count left in the record would point the system past
  // its end.
  dm.dmDriverExtra = 0;
  // Tells the system which members count: a frequency is copied below in any case, but is used
  // only if its bit is set here.
  dm.dmFields = mode.fields;
  dm.dmPelsWidth = mode.width;
  dm.dmPelsHeight = mode.height;
  dm.dmDisplayFrequency = mode.frequency;
  dm.dmBitsPerPel = mode.bits_per_pixel;
  dm.dmDisplayOrientation = mode.orientation;
  dm.dmDisplayFlags = mode.display_flags;
  dm.dmDisplayFixedOutput = mode.fixed_output;
  return dm;
}

// `index` is a mode number from 0 or a special value such as ENUM_CURRENT_SETTINGS. nullopt means
// an unknown device or the end of the list, which is how modes() knows to stop.
std::optional<DisplayMode> display_settings(const wchar_t* device, DWORD index) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  if (!::EnumDisplaySettingsExW(device, index, &dm, 0)) return std::nullopt;
  return mode_of(dm);
}

// Returns the system's DISP_CHANGE_ code: 0 is success and negative values are failures.
std::int32_t change_display_settings(const wchar_t* device, const DisplayMode& mode, std::uint32_t flags) {
  DEVMODEW dm = devmode_of(mode);
  return ::ChangeDisplaySettingsExW(device, &dm, nullptr, flags, nullptr);
}

std::vector<DisplayDevice> Win32Displays::devices() {
  std::vector<DisplayDevice> all;
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof dd;
    if (!::EnumDisplayDevicesW(nullptr, i, &dd, 0)) break;
    all.push_back(DisplayDevice{narrow(dd.DeviceName), narrow(dd.DeviceString), dd.StateFlags});
  }
  return all;
}

std::optional<DisplayMode> Win32Displays::current_mode(std::string_view device) {
  return display_settings(wide(device).c_str(), ENUM_CURRENT_SETTINGS);
}

std::vector<DisplayMode> Win32Displays::modes(std::string_view device) {
  const std::wstring name = wide(device);
  std::vector<DisplayMode> all;
  // Has to begin at 0: that call makes the system read the device's modes, and later indexes use
  // what it stored.
  for (DWORD i = 0;; ++i) {
    auto mode = display_settings(name.c_str(), i);
    if (!mode) break;
    all.push_back(*mode);
  }
  return all;
}

std::int32_t Win32Displays::change_mode(std::string_view device, const DisplayMode& mode, std::uint32_t flags) {
  return change_display_settings(wide(device).c_str(), mode, flags);
}

// Handles are gathered first and described afterwards; a monitor unplugged in between is left out.
std::vector<Monitor> Win32Displays::monitors() {
  std::vector<HMONITOR> handles;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&handles));
  std::vector<Monitor> all;
  for (HMONITOR handle : handles) {
    if (auto monitor = monitor_of(handle)) all.push_back(std::move(*monitor));
  }
  return all;
}

std::optional<Monitor> Win32Displays::monitor_from_point(Point point, MonitorDefault fallback) {
  return monitor_of(::MonitorFromPoint(POINT{point.x, point.y}, monitor_flag(fallback)));
}

// Picks the monitor that shares the largest area with the rectangle; `fallback` decides only when
// none overlaps it.
std::optional<Monitor> Win32Displays::monitor_from_rect(const Rect& rect, MonitorDefault fallback) {
  const RECT r{rect.left, rect.top, rect.right, rect.bottom};
  return monitor_of(::MonitorFromRect(&r, monitor_flag(fallback)));
}

}  // namespace platform::win32
