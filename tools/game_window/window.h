#pragma once
// What the stand-in game needs of its system: its process id, the stop requests a user or a test
// sends it, and one top-level window it paints frames into. The X build (window_xcb.cpp) and
// the Windows one (window_win32.cpp) give the same.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace game_window {

// The id the system's process list gives this process.
std::uint32_t process_id();
// From now on a stop request (SIGTERM or SIGINT; Ctrl+C or the console closed) sets stop_requested.
void watch_stop_requests();
bool stop_requested();

// How the window asks the window manager to frame it: as it likes, over the whole screen, or
// without decorations at the place and size asked for, where it may be moved and resized as
// borderless games are.
enum class Frame { managed, fullscreen, borderless };

class Window {
 public:
  // The window shown at the top left with the title and size, framed as asked; nullptr, with why
  // on stderr, when the system gives none.
  static std::unique_ptr<Window> open(const std::string& title, int width, int height, Frame frame);
  virtual ~Window() = default;

  // Handles what has arrived; false once the window has been closed.
  virtual bool handle_events() = 0;
  virtual bool shown() const = 0;       // on the screen now
  virtual std::uint64_t id() const = 0;  // as the system's window lists name it
  // One frame of pattern.h at the window's size.
  virtual void paint(const std::vector<std::uint8_t>& bgra) = 0;
  // Until `until`, handling events meanwhile.
  virtual void wait(std::chrono::steady_clock::time_point until) = 0;
};

}  // namespace game_window
