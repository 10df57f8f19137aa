/*
 * Builds the facilities and binds them into platform_ by position, so the list must follow the
 * order of Platform's members; desktop_ and displays_ each fill two places.
 */
#include "platform/win32/win32_platform.h"

namespace platform::win32 {

Win32Platform::Win32Platform(Win32Desktop::Published published)
    : desktop_(published),
      window_messages_(desktop_),
      platform_{clock_,           kernel_objects_,  registry_,        displays_,     desktop_,
                processes_,       files_,           data_protection_, children_,     display_color_,
                monitor_control_, window_messages_, sockets_,         elevation_,    keyboard_,
                system_info_,     desktop_,         process_control_, folders_,      http_,
                displays_} {}

}  // namespace platform::win32
