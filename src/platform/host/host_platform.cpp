#include "platform/host/host_platform.h"

namespace platform::host {

HostPlatform::HostPlatform(StateFolder folder)
    : folder_(std::move(folder)),
      kernel_objects_(folder_),
      registry_(folder_),
      displays_(folder_),
      desktop_(folder_),
      processes_(folder_),
      files_(folder_),
      data_protection_(folder_),
      children_(folder_),
      display_color_(folder_),
      monitor_control_(folder_, displays_),
      system_info_(folder_),
      keyboard_(folder_),
      platform_{clock_,         kernel_objects_,  registry_,        displays_,        desktop_,
                processes_,     files_,           data_protection_, children_,        display_color_,
                monitor_control_, window_messages_, system_info_, keyboard_} {}

Platform HostPlatform::with_clock(Clock& clock) {
  return Platform{clock,      kernel_objects_,  registry_,        displays_,        desktop_,
                  processes_, files_,           data_protection_, children_,        display_color_,
                  monitor_control_, window_messages_, system_info_, keyboard_};
}

}  // namespace platform::host
