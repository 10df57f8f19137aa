#pragma once
// Display devices and monitors kept in the state file "displays". A fresh state folder has one
// primary 1920 × 1080 display at (0, 0) with a handful of common modes; tests replace it
// (scripting.h). A monitor is an attached, non-mirroring device whose current mode can be read,
// at its place with the size of its current mode.
//
// Fault names: "displays.change_mode" (the code is the DISP_CHANGE result),
// "displays.current_mode" (any code: the current mode cannot be read).

#include <mutex>
#include <sys/types.h>
#include <vector>

#include "platform/displays.h"
#include "platform/host/state_folder.h"

namespace platform::host {

struct Insets {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct SimulatedDisplay {
  std::string name = "\\\\.\\DISPLAY1";
  std::string description = "Pylarix Simulated Display Adapter";
  Point position;
  DisplayMode current{1920, 1080, 60, 32};
  std::vector<DisplayMode> modes;  // the listed modes in order; the current mode is added when missing
  double scale_factor = 1.0;
  Insets taskbar{0, 0, 0, 48};  // cut from the monitor to give its work area
  bool primary = true;
  bool attached = true;
  bool mirroring = false;
  bool current_mode_readable = true;
};

std::vector<SimulatedDisplay> default_displays();

// The monitor that holds the point, or most of the rectangle; else by the fallback (the primary,
// else the first; or the nearest), as MonitorFromPoint and MonitorFromRect choose.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Point point, MonitorDefault fallback);
std::optional<Monitor> monitor_over(const std::vector<Monitor>& monitors, const Rect& rect, MonitorDefault fallback);
std::vector<SimulatedDisplay> read_displays(const StateFolder& folder);
void write_displays(const StateFolder& folder, const std::vector<SimulatedDisplay>& displays);

class HostDisplays final : public Displays {
 public:
  explicit HostDisplays(StateFolder folder);

  std::vector<DisplayDevice> devices() override;
  std::optional<DisplayMode> current_mode(std::string_view device) override;
  std::vector<DisplayMode> modes(std::string_view device) override;
  std::int32_t change_mode(std::string_view device, const DisplayMode& mode, std::uint32_t flags) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> monitor_from_point(Point point, MonitorDefault fallback) override;
  std::optional<Monitor> monitor_from_rect(const Rect& rect, MonitorDefault fallback) override;

 private:
  std::vector<SimulatedDisplay> displays();
  StateFolder folder_;
  // The displays as last read, and which file they came from: every change replaces the file
  // by a rename, so a file of the same inode, time and size is the same state.
  struct Stamp {
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t size = -1;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  std::mutex cache_mutex_;
  Stamp cached_stamp_;
  std::vector<SimulatedDisplay> cached_;
};

}  // namespace platform::host
