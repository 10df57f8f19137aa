/*
 * Asks the X server for the pointer in one round trip per call, over a connection that is opened
 * at the first call and kept under the mutex.
 */
#include "x11_engines/pointer.h"

namespace x11_engines {

std::optional<visual_engine::ScreenPoint> Pointer::position() {
  std::lock_guard lock(mutex_);
  if (!connection_) connection_ = std::make_unique<Connection>();
  // A connection that failed to open is kept, not replaced, so later calls end here too.
  if (!connection_->ok()) return std::nullopt;
  xcb_connection_t* c = connection_->get();
  xcb_generic_error_t* error = nullptr;
  auto reply = reply_of(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->screen()->root), &error), error);
  // With the pointer on another screen, root_x and root_y would count from that screen's root.
  if (!reply || !reply->same_screen) return std::nullopt;
  return visual_engine::ScreenPoint{reply->root_x, reply->root_y};
}

}  // namespace x11_engines
