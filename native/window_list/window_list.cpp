/*
 * Reports the windows that pass a filter to the caller's callback, from inside the port's walk.
 * Each entry point packs its arguments into a Walk on its own stack, which enum_windows hands back
 * to the filter as param. The filters return 1 on every path, so a rejected window is skipped
 * without ending the walk.
 */
#include "window_list.h"

namespace {

struct Walk {
  const WindowListPort* port;
  WindowListCallback callback;
  void* user;
};

constexpr int kTitleUnits = 256;

// The title into a zero-filled buffer; false for an untitled window.
bool read_title(const Walk& walk, WindowListHandle window, uint16_t (&title)[kTitleUnits]) {
  // Zeroed first, so no unit is left uninitialised whatever length the port writes.
  for (uint16_t& unit : title) unit = 0;
  return walk.port->window_text(walk.port->context, window, title, kTitleUnits) > 0;
}

int32_t capture_window_filter(WindowListHandle window, void* param) {
  const Walk& walk = *static_cast<const Walk*>(param);
  const WindowListPort& port = *walk.port;
  if (!port.is_visible(port.context, window)) return 1;
  if (port.is_iconic(port.context, window)) return 1;
  if (port.owner(port.context, window) != 0) return 1;
  const uint32_t pid = port.window_process_id(port.context, window);
  if (pid == port.current_process_id(port.context)) return 1;
  uint16_t title[kTitleUnits];
  // Read last, so rejected windows cost no text call. The buffer is this call's own, so a callback
  // that keeps the title must copy it.
  if (!read_title(walk, window, title)) return 1;
  walk.callback(window, pid, title, walk.user);
  return 1;
}

int32_t top_window_filter(WindowListHandle window, void* param) {
  const Walk& walk = *static_cast<const Walk*>(param);
  const WindowListPort& port = *walk.port;
  const uint32_t pid = port.window_process_id(port.context, window);
  if (pid == port.current_process_id(port.context)) return 1;
  if (!port.is_visible(port.context, window)) return 1;
  if (port.is_iconic(port.context, window)) return 1;
  uint16_t title[kTitleUnits];
  if (!read_title(walk, window, title)) return 1;
  // Here an owned window has its title read before it is dropped.
  if (port.owner(port.context, window) != 0) return 1;
  walk.callback(window, pid, title, walk.user);
  return 1;
}

}  // namespace

extern "C" int enum_capture_windows(const WindowListPort* port, WindowListCallback callback, void* user) {
  Walk walk{port, callback, user};
  return port->enum_windows(port->context, capture_window_filter, &walk);
}

extern "C" int enum_top_windows(const WindowListPort* port, WindowListCallback callback, void* user) {
  Walk walk{port, callback, user};
  return port->enum_windows(port->context, top_window_filter, &walk);
}
