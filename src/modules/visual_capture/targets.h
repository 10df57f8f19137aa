#pragma once
// The window lists of the capture features: the window system's capture windows turned into
// CaptureTarget entries, in the order the window system reports them.

#include <cstdint>
#include <vector>

#include "platform/desktop.h"
#include "platform/processes.h"
#include "modules/visual_capture/records.h"
#include "window_list/window_list.h"

namespace visual_capture {

// The user pointer of enum_game_windows_proc.
struct CaptureTargetList {
  std::vector<CaptureTarget> targets;
  platform::Processes* processes = nullptr;  // for each window's executable name
};

// Appends one entry: the handle as decimal text, the title decoded from UTF-16 (a lone surrogate
// as U+FFFD), the executable's file name or nothing when the process cannot be queried.
void enum_game_windows_proc(WindowListHandle window, std::uint32_t pid, const std::uint16_t* title, void* user);

// The window-list port over the platform's desktop, as one snapshot of its windows.
class DesktopWindowPort {
 public:
  DesktopWindowPort(platform::Desktop& desktop, platform::Processes& processes);
  const WindowListPort* port() const { return &port_; }

 private:
  const platform::WindowInfo* find(WindowListHandle window) const;
  std::vector<platform::WindowInfo> windows_;
  std::uint32_t own_pid_;
  WindowListPort port_;
};

// enum_capture_windows with enum_game_windows_proc.
std::vector<CaptureTarget> capture_targets(platform::Desktop& desktop, platform::Processes& processes);

}  // namespace visual_capture
