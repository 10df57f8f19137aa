#pragma once
// Display devices, their modes and the monitors of the desktop (EnumDisplayDevices,
// EnumDisplaySettingsEx, ChangeDisplaySettingsEx, EnumDisplayMonitors, MonitorFromPoint,
// GetMonitorInfo). All sizes and positions are physical pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom are exclusive, as in Windows' RECT.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The fields of DEVMODE that display-mode work uses.
struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frequency = 0;
  std::uint32_t bits_per_pixel = 32;
  std::uint32_t orientation = 0;    // DMDO_DEFAULT 0, 90 1, 180 2, 270 3
  std::uint32_t display_flags = 0;  // DM_INTERLACED 2
  std::uint32_t fixed_output = 0;   // DMDFO_DEFAULT 0, STRETCH 1, CENTER 2
  std::uint32_t fields = 0;         // which fields are meant (mode_field bits)
  // The system's whole record of the mode as it was read (DEVMODEW on Windows, with the display's
  // position and every other field), so that a mode put back is exactly the one read; empty for a
  // mode made from the fields above. The fields above win where they differ from it.
  std::vector<std::uint8_t> system_record{};
  friend bool operator==(const DisplayMode& a, const DisplayMode& b) {
    return a.width == b.width && a.height == b.height && a.frequency == b.frequency &&
           a.bits_per_pixel == b.bits_per_pixel && a.orientation == b.orientation &&
           a.display_flags == b.display_flags && a.fixed_output == b.fixed_output && a.fields == b.fields;
  }
};

namespace mode_field {  // DEVMODE dmFields bits
inline constexpr std::uint32_t orientation = 0x00000080;
inline constexpr std::uint32_t bits_per_pixel = 0x00040000;
inline constexpr std::uint32_t width = 0x00080000;
inline constexpr std::uint32_t height = 0x00100000;
inline constexpr std::uint32_t display_flags = 0x00200000;
inline constexpr std::uint32_t frequency = 0x00400000;
inline constexpr std::uint32_t fixed_output = 0x20000000;
}  // namespace mode_field

namespace device_state {  // DISPLAY_DEVICE StateFlags bits
inline constexpr std::uint32_t attached_to_desktop = 0x1;
inline constexpr std::uint32_t primary = 0x4;
inline constexpr std::uint32_t mirroring_driver = 0x8;
}  // namespace device_state

namespace change_flag {  // ChangeDisplaySettingsEx flags
inline constexpr std::uint32_t update_registry = 0x1;
inline constexpr std::uint32_t test = 0x2;
inline constexpr std::uint32_t fullscreen = 0x4;  // temporary mode
}  // namespace change_flag

namespace disp_change {  // ChangeDisplaySettingsEx results
inline constexpr std::int32_t successful = 0;
inline constexpr std::int32_t failed = -1;
inline constexpr std::int32_t bad_mode = -2;
inline constexpr std::int32_t bad_flags = -4;
inline constexpr std::int32_t bad_param = -5;
}  // namespace disp_change

struct DisplayDevice {
  std::string name;         // DeviceName, e.g. "\\.\DISPLAY1"
  std::string description;  // DeviceString
  std::uint32_t state_flags = 0;
};

using MonitorHandle = std::uint64_t;

struct Monitor {
  MonitorHandle handle = 0;
  std::string device;  // szDevice
  Rect bounds;         // rcMonitor
  Rect work_area;      // rcWork
  double scale_factor = 1.0;
  bool primary = false;
};

// MONITOR_DEFAULTTONULL / TOPRIMARY / TONEAREST
enum class MonitorDefault { none, primary, nearest };

class Displays {
 public:
  virtual ~Displays() = default;
  // Every display device in the system's order (EnumDisplayDevices with no parent device).
  virtual std::vector<DisplayDevice> devices() = 0;
  // ENUM_CURRENT_SETTINGS; nullopt when the device is unknown or cannot report it.
  virtual std::optional<DisplayMode> current_mode(std::string_view device) = 0;
  // The listed modes in the system's order (index 0, 1, … until the call fails).
  virtual std::vector<DisplayMode> modes(std::string_view device) = 0;
  // Fields not named in mode.fields keep their current values; the result must be a listed
  // mode. Returns a disp_change code.
  virtual std::int32_t change_mode(std::string_view device, const DisplayMode& mode, std::uint32_t flags) = 0;

  // Monitors of the desktop: the attached, non-mirroring devices, each at its place with the
  // size of its current mode.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> monitor_from_point(Point point, MonitorDefault fallback) = 0;
  // The monitor that holds most of the rectangle.
  virtual std::optional<Monitor> monitor_from_rect(const Rect& rect, MonitorDefault fallback) = 0;
};

}  // namespace platform
