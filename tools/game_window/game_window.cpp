// A stand-in game: one X window of the given title and size that paints the known frames of
// pattern.h at the given rate until it is told to stop (SIGTERM, SIGINT, or its window closed).
//   game-window --title T --width W --height H [--fps N] [--fullscreen | --borderless]
// --borderless: no decorations, at the top left of the screen, where the window manager lets it be
// moved and resized as borderless games are (a full-screen one it keeps over the whole screen).
// It names its process on the window (_NET_WM_PID) as desktop programs do, and prints
// "painting" once its window is mapped.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "game_window/pattern.h"

namespace {

volatile sig_atomic_t stop = 0;

std::uint32_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const std::uint32_t a = reply ? reply->atom : 0;
  std::free(reply);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Stand-in game";
  int width = 320, height = 180;
  double fps = 30;
  bool fullscreen = false, borderless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--title") title = value();
    else if (arg == "--width") width = std::atoi(value().c_str());
    else if (arg == "--height") height = std::atoi(value().c_str());
    else if (arg == "--fps") fps = std::atof(value().c_str());
    else if (arg == "--fullscreen") fullscreen = true;
    else if (arg == "--borderless") borderless = true;
    else {
      std::fprintf(stderr, "usage: game-window --title T --width W --height H [--fps N] [--fullscreen | --borderless]\n");
      return 2;
    }
  }
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || !(fps > 0)) {
    std::fprintf(stderr, "game-window: bad size or rate\n");
    return 2;
  }
  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { stop = 1; };
  sigaction(SIGTERM, &on_stop, nullptr);
  sigaction(SIGINT, &on_stop, nullptr);

  int number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "game-window: no display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const std::uint32_t utf8 = atom(c, "UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), utf8, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 22,
                      "game-window\0GameWindow\0");
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const std::uint32_t protocols = atom(c, "WM_PROTOCOLS"), delete_window = atom(c, "WM_DELETE_WINDOW");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &delete_window);
  if (fullscreen) {
    const std::uint32_t state = atom(c, "_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
  }
  if (borderless) {
    // Motif's hints: decorations given (flag 2), none of them.
    const std::uint32_t motif[] = {2, 0, 0, 0, 0};
    const std::uint32_t hints = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, hints, hints, 32, 5, motif);
    // WM_NORMAL_HINTS: the place and size the user asked for (USPosition, USSize), the rest unset.
    std::uint32_t normal[18] = {};
    normal[0] = 1 | 2;
    normal[3] = static_cast<std::uint32_t>(width);
    normal[4] = static_cast<std::uint32_t>(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        normal);
  }
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_map_window(c, window);
  xcb_flush(c);

  // Rows per request, within the server's request size.
  const std::uint32_t most = xcb_get_maximum_request_length(c) * 4 - 64;
  const int band = std::max(1, static_cast<int>(most / (static_cast<std::uint32_t>(width) * 4)));
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < game_window::period; ++i) frames.push_back(game_window::frame(static_cast<std::uint64_t>(i), width, height));

  bool mapped = false;
  std::uint64_t index = 0;
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
  auto next = std::chrono::steady_clock::now();
  while (!stop) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_MAP_NOTIFY && !mapped) {
        mapped = true;
        std::printf("painting\n");
        std::fflush(stdout);
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == protocols && message->data.data32[0] == delete_window) stop = 1;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) break;
    // A window manager that is still starting may let a map request go unanswered: asked again
    // until the window shows.
    if (!mapped) xcb_map_window(c, window);
    const auto& pixels = frames[index % game_window::period];
    for (int y = 0; y < height; y += band) {
      const int rows = std::min(band, height - y);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, screen->root_depth,
                    static_cast<std::uint32_t>(rows) * width * 4, pixels.data() + static_cast<std::size_t>(y) * width * 4);
    }
    xcb_flush(c);
    ++index;
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    ::poll(&fd, 1, static_cast<int>(wait));
    std::this_thread::sleep_until(next);
  }
  xcb_destroy_window(c, window);
  xcb_disconnect(c);
  return 0;
}
