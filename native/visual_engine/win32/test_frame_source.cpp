/*
 * Stands in for screen capture with painted frames paced by the clock. An item fixes the frame
 * size, a session must be open before capture can start, and try_next_frame then hands out a frame
 * whenever one is due. The mutex guards this state, so calls may come from different threads.
 */
#include <windows.h>

#include <algorithm>
#include <memory>

#include "visual_engine/win32/win32_port.h"

namespace visual_engine::win32 {

TestFrameSource::TestFrameSource(Clock& clock, Painter painter) : clock_(clock), painter_(painter) {}

void TestFrameSource::set_interval(double ms) {
  std::lock_guard lock(mutex_);
  interval_ = ms;
}

std::pair<std::int32_t, std::int32_t> TestFrameSource::create_item(WindowId window) {
  RECT rect;
  if (!::GetWindowRect(reinterpret_cast<HWND>(window), &rect)) throw PortFailure{hresult_from_win32(::GetLastError())};
  std::lock_guard lock(mutex_);
  // The size is taken once here; a later resize of the window does not change the frames.
  item_ = {rect.right - rect.left, rect.bottom - rect.top};
  return item_;
}

void TestFrameSource::create_session() {
  std::lock_guard lock(mutex_);
  open_ = true;
  started_ = false;
}

void TestFrameSource::start_capture() {
  const double now = clock_.now_ms();
  std::lock_guard lock(mutex_);
  // Without an open session this stays false, and no frames come.
  started_ = open_;
  next_ = now;
}

void TestFrameSource::close_session() {
  std::lock_guard lock(mutex_);
  open_ = started_ = false;
}

bool TestFrameSource::session_open() {
  std::lock_guard lock(mutex_);
  return open_;
}

std::optional<CapturedFrame> TestFrameSource::try_next_frame() {
  const double now = clock_.now_ms();
  std::uint64_t index;
  std::int32_t width, height;
  {
    std::lock_guard lock(mutex_);
    // With an interval of 10 and next_ at 100, a take at 103 moves next_ to 110, but a take at 150
    // moves it to 140.
    if (!started_ || now < next_) return std::nullopt;
    // Frames missed while nobody took them are not made up: a pool of two holds the newest only.
    next_ = std::max(next_ + interval_, now - interval_);
    index = index_++;
    width = item_.first;
    height = item_.second;
  }
  CapturedFrame frame;
  frame.capture_ms = now;
  frame.content_width = frame.surface_width = width;
  frame.content_height = frame.surface_height = height;
  frame.bgra = true;
  // Painted outside the lock from copied values, so a slow painter does not block the other calls.
  frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(painter_(index, width, height));
  return frame;
}

void TestFrameSource::release() {
  std::lock_guard lock(mutex_);
  open_ = started_ = false;
  item_ = {0, 0};
}

}  // namespace visual_engine::win32
