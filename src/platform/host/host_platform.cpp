/*
 * Builds the facilities over one state folder and gathers them into a Platform. Where the caller
 * supplies a keyboard, desktop, displays or colour object, that one is used in place of the
 * simulated one, which is built all the same.
 */
#include "platform/host/host_platform.h"

namespace platform::host {

// Members are initialised in the order the class declares them, not the order written here. The
// declarations must therefore keep folder_ first, displays_ before monitor_control_, and platform_
// last.
HostPlatform::HostPlatform(StateFolder folder, Keyboard* keyboard, Desktop* desktop, Displays* displays,
                           DisplayColor* display_color)
    : folder_(std::move(folder)),
      kernel_objects_(folder_),
      registry_(folder_),
      simulated_displays_(folder_),
      displays_(displays ? *displays : simulated_displays_),
      simulated_desktop_(folder_),
      desktop_(desktop ? *desktop : simulated_desktop_),
      processes_(folder_),
      files_(folder_),
      data_protection_(folder_),
      children_(folder_),
      simulated_color_(folder_),
      display_color_(display_color ? *display_color : simulated_color_),
      monitor_control_(folder_, displays_),
      sockets_(folder_),
      elevation_(folder_, executable_path_from_environment()),
      simulated_keys_(folder_),
      keyboard_(keyboard ? *keyboard : simulated_keys_),
      system_info_(folder_),
      process_control_(folder_),
      folders_(folder_),
      http_(folder_),
      platform_{clock_,    kernel_objects_,  registry_,        displays_,        desktop_,
                processes_, files_,          data_protection_, children_,        display_color_,
                monitor_control_, window_messages_, sockets_, elevation_, keyboard_, system_info_,
                desktop_, process_control_, folders_, http_, displays_} {}

// The list must match platform_'s, position by position. desktop_ and displays_ each fill two
// places, so both users see the same windows and monitors.
Platform HostPlatform::with(Clock* clock, Elevation* elevation) {
  return Platform{clock ? *clock : clock_, kernel_objects_,  registry_,        displays_,        desktop_,
                  processes_, files_,           data_protection_, children_,        display_color_,
                  monitor_control_, window_messages_, sockets_, elevation ? *elevation : elevation_, keyboard_,
                  system_info_, desktop_, process_control_, folders_, http_, displays_};
}

}  // namespace platform::host
