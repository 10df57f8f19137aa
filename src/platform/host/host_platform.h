#pragma once
// The platform of this machine: every facility over one state folder.
//
//   platform::host::HostPlatform host;                 // state folder from the environment
//   platform::Platform& p = host.platform();            // what modules receive
//   platform::Platform q = host.with_clock(manual);     // the same with a test clock
//   platform::host::HostPlatform desk(folder, &keys, &front);  // a desktop's keyboard and foreground
//   platform::host::HostPlatform x(folder, &keys, &front, &outputs, &ramps);  // … and its displays
//   platform::Platform r = host.with(nullptr, &prompt);  // … or a test's elevation prompt

#include "platform/host/children.h"
#include "platform/host/data_protection.h"
#include "platform/host/desktop.h"
#include "platform/host/display_color.h"
#include "platform/host/displays.h"
#include "platform/host/elevation.h"
#include "platform/host/files.h"
#include "platform/host/folders.h"
#include "platform/host/http.h"
#include "platform/host/kernel_objects.h"
#include "platform/host/keyboard.h"
#include "platform/host/process_control.h"
#include "platform/host/processes.h"
#include "platform/host/registry.h"
#include "platform/host/sockets.h"
#include "platform/host/state_folder.h"
#include "platform/host/system_info.h"
#include "platform/host/window_messages.h"
#include "platform/platform.h"

namespace platform::host {

class HostPlatform {
 public:
  // keyboard, desktop, displays, display_color: the desktop's own (they must outlive this); none:
  // the simulated keys, windows, displays and colours of the folder. The engines capture from the
  // same windows and displays.
  explicit HostPlatform(StateFolder folder = StateFolder::from_environment(), Keyboard* keyboard = nullptr,
                        Desktop* desktop = nullptr, Displays* displays = nullptr, DisplayColor* display_color = nullptr);
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  const StateFolder& state() const { return folder_; }
  Platform& platform() { return platform_; }
  Platform with_clock(Clock& clock) { return with(&clock, nullptr); }
  // The same facilities with another clock or elevation prompt (nullptr keeps this one's).
  Platform with(Clock* clock, Elevation* elevation);

 private:
  StateFolder folder_;
  SystemClock clock_;
  HostKernelObjects kernel_objects_;
  HostRegistry registry_;
  HostDisplays simulated_displays_;
  Displays& displays_;
  HostDesktop simulated_desktop_;
  Desktop& desktop_;
  HostProcesses processes_;
  HostFiles files_;
  HostDataProtection data_protection_;
  HostChildren children_;
  HostDisplayColor simulated_color_;
  DisplayColor& display_color_;
  HostMonitorControl monitor_control_;
  HostWindowMessages window_messages_;
  HostSockets sockets_;
  HostElevation elevation_;
  HostKeyboard simulated_keys_;
  Keyboard& keyboard_;
  HostSystemInfo system_info_;
  HostProcessControl process_control_;
  HostFolders folders_;
  HostHttp http_;
  Platform platform_;
};

}  // namespace platform::host
