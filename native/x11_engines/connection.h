#pragma once
// One connection to the X display for an engine's run, opened by its first use and closed with it,
// so that nothing of the display's stays open while no engine runs. xcb reports failed requests as
// values, so a window that closed meanwhile is an answer, not a fatal error.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace x11_engines {

// The X window of a desktop handle (the platform's X handles carry this bit); 0 for another.
inline constexpr std::uint64_t x11_handle_bit = std::uint64_t{1} << 40;
inline std::uint32_t x_window_of(std::uint64_t handle) {
  return (handle & x11_handle_bit) && (handle & ~x11_handle_bit) <= UINT32_MAX
             ? static_cast<std::uint32_t>(handle & ~x11_handle_bit)
             : 0;
}

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply_of(T* reply, xcb_generic_error_t* error) {
  std::free(error);
  return Reply<T>(reply, &std::free);
}

class Connection {
 public:
  // display_name empty: $DISPLAY.
  explicit Connection(const std::string& display_name = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return c_ != nullptr; }
  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  std::uint32_t intern(const char* name);
  // A request whose failure is the answer: true when it succeeded.
  bool check(xcb_void_cookie_t cookie);

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace x11_engines
