/*
 * Owns one object per facility and lends them out together as a Platform. The members depend on
 * their order of declaration, since C++ builds them from top to bottom and destroys them in
 * reverse.
 */
#pragma once
// Every facility over the Win32 calls themselves: what the Windows program's modules receive.
//
//   platform::win32::Win32Platform system;
//   platform::Platform& p = system.platform();

#include "platform/platform.h"
#include "platform/win32/children.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/desktop.h"
#include "platform/win32/display_color.h"
#include "platform/win32/displays.h"
#include "platform/win32/elevation.h"
#include "platform/win32/files.h"
#include "platform/win32/folders.h"
#include "platform/win32/http.h"
#include "platform/win32/kernel_objects.h"
#include "platform/win32/keyboard.h"
#include "platform/win32/monitor_control.h"
#include "platform/win32/process_control.h"
#include "platform/win32/processes.h"
#include "platform/win32/registry.h"
#include "platform/win32/sockets.h"
#include "platform/win32/system_info.h"
#include "platform/win32/window_messages.h"

namespace platform::win32 {

class Win32Platform {
 public:
  // How the window host's published windows appear (Win32Desktop).
  explicit Win32Platform(Win32Desktop::Published published = Win32Desktop::Published::on_screen);
  // A copy's platform_ would still refer to the facilities of the object it was copied from.
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  // The reference, and the facilities reached through it, last only as long as this object.
  Platform& platform() { return platform_; }

 private:
  SystemClock clock_;
  Win32KernelObjects kernel_objects_;
  Win32Registry registry_;
  Win32Displays displays_;
  // Must stay above window_messages_, whose destructor still uses the desktop to remove subclasses
  // on the window's thread.
  Win32Desktop desktop_;
  Win32Processes processes_;
  Win32Files files_;
  Win32DataProtection data_protection_;
  Win32Children children_;
  Win32DisplayColor display_color_;
  Win32MonitorControl monitor_control_;
  Win32WindowMessages window_messages_;
  Win32Sockets sockets_;
  Win32Elevation elevation_;
  Win32Keyboard keyboard_;
  Win32SystemInfo system_info_;
  Win32ProcessControl process_control_;
  Win32Folders folders_;
  Win32Http http_;
  // Stays last, so that everything it refers to is already built.
  Platform platform_;
};

}  // namespace platform::win32
