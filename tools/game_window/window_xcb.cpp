// The stand-in game's window on an X display, over xcb. It names its process on the window
// (_NET_WM_PID) as desktop programs do.
#include "game_window/window.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace game_window {
namespace {

// Set from the signal handler and read by stop_requested(); volatile sig_atomic_t because a
// handler may store to little else.
volatile sig_atomic_t stop = 0;

// Sends the name and waits for the server's answer, one round trip a call. The 0 before the length
// has the server create a name it doesn't know yet, so 0 comes back only when there is no reply.
std::uint32_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const std::uint32_t a = reply ? reply->atom : 0;
  std::free(reply);
  return a;
}

class XcbWindow final : public Window {
 public:
  // Everything the window manager reads when it first frames the window is set before
  // xcb_map_window. Set later, the full-screen state would have to be asked for with a message to
  // the root window.
  XcbWindow(xcb_connection_t* c, xcb_screen_t* screen, const std::string& title, int width, int height, Frame frame)
      : c_(c), screen_(screen), width_(width), height_(height) {
    window_ = xcb_generate_id(c);
    // The values have to stand in the order of their mask bits, back pixel before event mask.
    // STRUCTURE_NOTIFY brings the map event that shown() depends on.
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::uint32_t utf8 = atom(c, "UTF8_STRING");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom(c, "_NET_WM_NAME"), utf8, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 22,
                        "game-window\0GameWindow\0");
    const std::uint32_t pid = process_id();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    protocols_ = atom(c, "WM_PROTOCOLS");
    delete_window_ = atom(c, "WM_DELETE_WINDOW");
    // With this protocol listed, closing the window sends a client message that handle_events
    // recognises; without it the window manager may cut the connection instead. Both atoms are
    // kept to compare with that message.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, protocols_, XCB_ATOM_ATOM, 32, 1, &delete_window_);
    if (frame == Frame::fullscreen) {
      const std::uint32_t state = atom(c, "_NET_WM_STATE_FULLSCREEN");
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
    }
    if (frame == Frame::borderless) {
      // Motif's hints: decorations given (flag 2), none of them.
      const std::uint32_t motif[] = {2, 0, 0, 0, 0};
      const std::uint32_t hints = atom(c, "_MOTIF_WM_HINTS");
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, hints, hints, 32, 5, motif);
      // WM_NORMAL_HINTS: the place and size the user asked for (USPosition, USSize), the rest unset.
      std::uint32_t normal[18] = {};
      normal[0] = 1 | 2;
      normal[3] = static_cast<std::uint32_t>(width);
      normal[4] = static_cast<std::uint32_t>(height);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                          normal);
    }
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, window_, 0, nullptr);
    xcb_map_window(c, window_);
    // Requests wait in xcb's buffer until flushed, so without this the map request could stay
    // unsent.
    xcb_flush(c);
    // Rows per request, within the server's request size.
    const std::uint32_t most = xcb_get_maximum_request_length(c) * 4 - 64;
    // The limit counts units of 4 bytes, and 64 bytes are left for the request's header. With a
    // limit of 65535 units and a width of 1280, 262076 / 5120 gives 51 rows. At least 1, or
    // paint's loop would not advance.
    band_ = std::max(1, static_cast<int>(most / (static_cast<std::uint32_t>(width) * 4)));
  }

  // The graphics context needs no call of its own: the server frees what a client made when its
  // connection closes.
  ~XcbWindow() override {
    xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }

  bool handle_events() override {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      // The top bit marks events another client sent, as the window manager's close message is;
      // with it left in, the type would not match.
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_MAP_NOTIFY) {
        mapped_ = true;
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == protocols_ && message->data.data32[0] == delete_window_) closed_ = true;
      }
      std::free(event);
    }
    // xcb_poll_for_event gives null for a broken connection as well as for an empty queue, so the
    // two are told apart here.
    if (xcb_connection_has_error(c_)) return false;
    // A window manager that is still starting may let a map request go unanswered: asked again
    // until the window shows.
    if (!mapped_) xcb_map_window(c_, window_);
    return !closed_;
  }

  bool shown() const override { return mapped_; }
  std::uint64_t id() const override { return window_; }

  // Sends the frame in bands of band_ rows: 720 rows at 51 a band make 14 full requests and one of
  // 6. `pixels` must hold width_ * height_ * 4 bytes.
  void paint(const std::vector<std::uint8_t>& pixels) override {
    for (int y = 0; y < height_; y += band_) {
      const int rows = std::min(band_, height_ - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(width_),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, screen_->root_depth,
                    static_cast<std::uint32_t>(rows) * width_ * 4, pixels.data() + static_cast<std::size_t>(y) * width_ * 4);
    }
    xcb_flush(c_);
  }

  void wait(std::chrono::steady_clock::time_point until) override {
    const auto now = std::chrono::steady_clock::now();
    if (until > now) {
      // The timeout is cut to whole milliseconds, so 33.3 ms becomes 33; sleep_until below makes
      // up the rest.
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
    }
    std::this_thread::sleep_until(until);
  }

 private:
  // Owned by the window from open() on, and closed in the destructor.
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  int width_;
  int height_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint32_t protocols_ = 0;
  std::uint32_t delete_window_ = 0;
  int band_ = 1;
  bool mapped_ = false;
  bool closed_ = false;
};

}  // namespace

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

void watch_stop_requests() {
  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { stop = 1; };
  sigaction(SIGTERM, &on_stop, nullptr);
  sigaction(SIGINT, &on_stop, nullptr);
}

bool stop_requested() { return stop != 0; }

std::unique_ptr<Window> Window::open(const std::string& title, int width, int height, Frame frame) {
  int number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &number);
  // xcb_connect returns an object even when it fails, which still has to be given back with
  // xcb_disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    std::fprintf(stderr, "game-window: no display\n");
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // `number` is the screen the display name asks for: 1 for ":0.1", so one step from the first.
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  return std::make_unique<XcbWindow>(c, it.data, title, width, height, frame);
}

}  // namespace game_window
