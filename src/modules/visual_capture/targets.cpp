/*
 * Lists the windows a capture may target by answering the window-list code's questions from a
 * single copy of the desktop's windows. capture_targets builds that copy as a DesktopWindowPort
 * and passes its callback table to enum_capture_windows together with enum_game_windows_proc,
 * which appends one entry per call to the list behind the user pointer. The port and the list are
 * locals of capture_targets, so the raw pointers to them must not be used after it returns.
 */
#include "modules/visual_capture/targets.h"

#include <algorithm>
#include <string>

#include "platform/utf16.h"

namespace visual_capture {

void enum_game_windows_proc(WindowListHandle window, std::uint32_t pid, const std::uint16_t* title, void* user) {
  auto& list = *static_cast<CaptureTargetList*>(user);
  // Counting stops at the terminator or at 255 units, so a longer title is cut there.
  std::size_t length = 0;
  while (length < 255 && title[length] != 0) ++length;
  CaptureTarget target;
  target.id = std::to_string(window);
  target.pid = pid;
  target.title = platform::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(title), length));
  if (list.processes) {
    auto path = list.processes->image_path(pid);
    // QueryFullProcessImageNameW fails for a path of 1024 units or more.
    if (path && platform::to_utf16(*path).size() < 1024) {
      // Either slash ends the directory part: "C:\Games\a.exe" gives "a.exe", and a path with no
      // separator is kept whole.
      const std::size_t separator = path->find_last_of("\\/");
      target.process = separator == std::string::npos ? *path : path->substr(separator + 1);
    }
  }
  list.targets.push_back(std::move(target));
}

DesktopWindowPort::DesktopWindowPort(platform::Desktop& desktop, platform::Processes& processes)
    : windows_(desktop.windows()), own_pid_(processes.current_process_id()) {
  // The callbacks capture nothing, as plain function pointers require, and reach the snapshot
  // through this pointer. The object must therefore stay at its address while the port is in use.
  port_.context = this;
  // Returns 0 as soon as the visitor asks to stop, and 1 after a full walk.
  port_.enum_windows = [](void* context, int32_t (*visit)(WindowListHandle, void*), void* param) -> int32_t {
    for (const platform::WindowInfo& w : static_cast<DesktopWindowPort*>(context)->windows_) {
      if (!visit(w.handle, param)) return 0;
    }
    return 1;
  };
  // Like the other lookups below, this answers 0 for a handle that is not in the snapshot.
  port_.window_process_id = [](void* context, WindowListHandle window) -> uint32_t {
    const auto* w = static_cast<DesktopWindowPort*>(context)->find(window);
    return w ? w->process_id : 0;
  };
  port_.is_visible = [](void* context, WindowListHandle window) -> int32_t {
    const auto* w = static_cast<DesktopWindowPort*>(context)->find(window);
    return w && w->visible;
  };
  port_.is_iconic = [](void* context, WindowListHandle window) -> int32_t {
    const auto* w = static_cast<DesktopWindowPort*>(context)->find(window);
    return w && w->minimised;
  };
  port_.owner = [](void* context, WindowListHandle window) -> WindowListHandle {
    const auto* w = static_cast<DesktopWindowPort*>(context)->find(window);
    return w ? w->owner : 0;
  };
  // Leaves room for the terminator and returns the length without it: a 300-unit title with a
  // capacity of 256 yields 255 units. With no window or no capacity the buffer is untouched.
  port_.window_text = [](void* context, WindowListHandle window, uint16_t* buffer, int32_t capacity) -> int32_t {
    const auto* w = static_cast<DesktopWindowPort*>(context)->find(window);
    if (!w || capacity <= 0) return 0;
    const std::u16string title = platform::to_utf16(w->title);
    const std::size_t units = std::min(title.size(), static_cast<std::size_t>(capacity - 1));
    std::copy_n(title.data(), units, reinterpret_cast<char16_t*>(buffer));
    buffer[units] = 0;
    return static_cast<int32_t>(units);
  };
  port_.current_process_id = [](void* context) -> uint32_t { return static_cast<DesktopWindowPort*>(context)->own_pid_; };
}

// The result points into windows_, which is not changed after construction, so it lives as long as
// the port object.
const platform::WindowInfo* DesktopWindowPort::find(WindowListHandle window) const {
  for (const platform::WindowInfo& w : windows_) {
    if (w.handle == window) return &w;
  }
  return nullptr;
}

std::vector<CaptureTarget> capture_targets(platform::Desktop& desktop, platform::Processes& processes) {
  DesktopWindowPort port(desktop, processes);
  CaptureTargetList list;
  list.processes = &processes;
  (void)enum_capture_windows(port.port(), enum_game_windows_proc, &list);
  // A member of a local is not moved implicitly on return; without std::move the whole vector
  // would be copied.
  return std::move(list.targets);
}

}  // namespace visual_capture
