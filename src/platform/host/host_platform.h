#pragma once
// The platform of this machine: every facility over one state folder.
//
//   platform::host::HostPlatform host;                 // state folder from the environment
//   platform::Platform& p = host.platform();            // what modules receive
//   platform::Platform q = host.with_clock(manual);     // the same with a test clock

#include "platform/host/children.h"
#include "platform/host/data_protection.h"
#include "platform/host/desktop.h"
#include "platform/host/display_color.h"
#include "platform/host/displays.h"
#include "platform/host/files.h"
#include "platform/host/kernel_objects.h"
#include "platform/host/keyboard.h"
#include "platform/host/processes.h"
#include "platform/host/registry.h"
#include "platform/host/state_folder.h"
#include "platform/host/system_info.h"
#include "platform/host/window_messages.h"
#include "platform/platform.h"

namespace platform::host {

class HostPlatform {
 public:
  explicit HostPlatform(StateFolder folder = StateFolder::from_environment());
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  const StateFolder& state() const { return folder_; }
  Platform& platform() { return platform_; }
  Platform with_clock(Clock& clock);

 private:
  StateFolder folder_;
  SystemClock clock_;
  HostKernelObjects kernel_objects_;
  HostRegistry registry_;
  HostDisplays displays_;
  HostDesktop desktop_;
  HostProcesses processes_;
  HostFiles files_;
  HostDataProtection data_protection_;
  HostChildren children_;
  HostDisplayColor display_color_;
  HostMonitorControl monitor_control_;
  HostWindowMessages window_messages_;
  HostSystemInfo system_info_;
  HostKeyboard keyboard_;
  Platform platform_;
};

}  // namespace platform::host
