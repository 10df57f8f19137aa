#pragma once
// An engine's overlay on the X display: an undecorated window with an alpha channel (a 32-bit
// visual), which the window manager leaves alone (override-redirect) and no click reaches (an
// empty input shape), named as the engine names it and marked as this process's, over the
// primary monitor at first and then over the game wherever it moves; shown just above the game's
// own top-level window, so that the program's overlays that stand over the game (HUD, crosshair,
// clock) stay above it. Pictures reach it through a shared-memory segment, the one copy of a
// presented picture.
//
// With a compositing manager, what the picture leaves transparent shows the game. Without one
// the alpha channel means nothing on the screen, so, as the program's see-through overlays do
// then, the window's shape is cut to what the picture draws, and the game shows elsewhere.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "visual_engine/port.h"
#include "x11_engines/connection.h"
#include "x11_engines/shared_segment.h"

namespace x11_engines {

class Overlay {
 public:
  // The window, hidden; throws PortFailure when the display or a 32-bit visual is missing.
  Overlay(const std::string& title, const visual_engine::ScreenRect& monitor);
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // The game the overlay stands over (0: none known, it goes to the top).
  void set_target(visual_engine::WindowId game);
  void show();
  void hide();
  // Its top left corner at this point of the screen (the monitor's at first): over the game as it
  // moves, its size kept.
  void place_at(std::int32_t left, std::int32_t top);
  // A picture of the monitor's size, BGRA premultiplied: `fill` writes its rows into the buffer
  // given (width * height * 4 bytes), then it goes to the window.
  template <class Fill>
  void put(Fill&& fill) {
    std::lock_guard lock(mutex_);
    if (!segment_) return;
    fill(segment_->data());
    send();
  }
  std::uint32_t window() const { return window_; }
  bool composited();

 private:
  void send();  // the segment's picture to the window (the lock held)
  void cut_shape();  // to the pixels the picture draws, without a compositor

  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
  visual_engine::ScreenRect monitor_;
  std::uint32_t window_ = 0, colormap_ = 0, gc_ = 0, cm_selection_ = 0;
  std::uint32_t target_ = 0;
  std::int32_t left_ = 0, top_ = 0;  // where it is
  bool shown_ = false;
  bool shaped_ = false;  // the bounding shape is cut
  std::shared_ptr<SharedSegment> segment_;
  std::vector<std::int16_t> runs_;  // scratch for the shape
};

}  // namespace x11_engines
