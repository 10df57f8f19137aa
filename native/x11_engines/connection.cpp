/*
 * Opens the display, picks its screen, and turns failed requests into plain values.
 */
#include "x11_engines/connection.h"

#include <cstring>

namespace x11_engines {

Connection::Connection(const std::string& display_name) {
  int number = 0;
  xcb_connection_t* c = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &number);
  // xcb_connect returns an object even on failure, and it still has to be disconnected. c_ stays
  // null, which is what ok() tests.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display name chooses the screen: ":0.1" steps once.
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  c_ = c;
  screen_ = it.data;
}

Connection::~Connection() {
  if (c_) xcb_disconnect(c_);
}

std::uint32_t Connection::intern(const char* name) {
  xcb_generic_error_t* error = nullptr;
  auto reply = reply_of(
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), &error),
      error);
  return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

bool Connection::check(xcb_void_cookie_t cookie) {
  // Waits for the server's answer, so each call costs a round trip.
  xcb_generic_error_t* error = xcb_request_check(c_, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace x11_engines
