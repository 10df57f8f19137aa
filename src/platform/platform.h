#pragma once
// Every platform facility, as modules receive them.

#include "platform/children.h"
#include "platform/clock.h"
#include "platform/data_protection.h"
#include "platform/desktop.h"
#include "platform/display_color.h"
#include "platform/elevation.h"
#include "platform/displays.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/keyboard.h"
#include "platform/kernel_objects.h"
#include "platform/monitor_control.h"
#include "platform/process_control.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sockets.h"
#include "platform/system_info.h"
#include "platform/window_messages.h"

namespace platform {

struct Platform {
  Clock& clock;
  KernelObjects& kernel_objects;
  Registry& registry;
  Displays& displays;
  Desktop& desktop;
  Processes& processes;
  Files& files;
  DataProtection& data_protection;
  Children& children;
  DisplayColor& display_color;
  MonitorControl& monitor_control;
  WindowMessages& window_messages;
  Sockets& sockets;
  Elevation& elevation;
  Keyboard& keyboard;
  SystemInfo& system_info;
  // The windows the engines' capture draws from, in front or not: the same as `desktop` on this
  // machine, the X display's windows on the desktop host.
  Desktop& capture_desktop;
  ProcessControl& process_control;
  Folders& folders;
  Http& http;
  // The displays of the windows the engines capture: the same as `displays` on this machine.
  Displays& capture_displays;
};

}  // namespace platform
