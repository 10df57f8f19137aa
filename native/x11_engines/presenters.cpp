/*
 * Shows what the recorded presenters draw in an X window over the capture's target. Overlay calls
 * go to the recorded side first and then to the window, which exists only if the capture had a
 * target when create_overlay ran. X11Presenter fetches the picture itself in present(), while
 * X11MotionGpu is handed it through a sink on the drawing thread, so there a mutex guards the
 * window and its monitor rectangle.
 */
#include "x11_engines/presenters.h"

namespace x11_engines {

namespace {

// Over the game where it is now, as the frame loop last saw it (no question to the display).
void follow(Overlay& overlay, X11Capture& capture) {
  // Before the first facts are fetched there is no place, and the overlay stays where it is.
  if (const auto place = capture.watch().place()) overlay.place_at(place->left, place->top);
}

}  // namespace

X11Presenter::X11Presenter(visual_engine::host::SimulatedPresenter& recorded, X11Capture& capture)
    : recorded_(recorded), capture_(capture) {}

X11Presenter::~X11Presenter() = default;

void X11Presenter::create_overlay(const visual_engine::ScreenRect& monitor) {
  recorded_.create_overlay(monitor);
  // Dropped before the target is checked, so a call without a target leaves no old overlay behind.
  overlay_.reset();
  if (!capture_.target()) return;
  overlay_ = std::make_unique<Overlay>("Pylarix Zoom", monitor);
  overlay_->set_target(capture_.target());
}

visual_engine::HResult X11Presenter::present() {
  const visual_engine::HResult hr = recorded_.present();
  if (hr < 0 || !overlay_) return hr;
  visual_engine::host::Renderer* renderer = recorded_.renderer();
  // Without a renderer that is drawing there is no picture to read back; the recorded result
  // stands alone.
  if (!renderer || !renderer->drawing()) return hr;
  try {
    follow(*overlay_, capture_);
    overlay_->put([&](std::uint8_t* out) { (void)renderer->read_back_into(out); });
  } catch (const visual_engine::PortFailure& failure) {
    // A port failure while the overlay is moved or painted becomes the result of present() instead
    // of leaving it as an exception.
    return failure.hr;
  }
  return hr;
}

void X11Presenter::show_overlay(visual_engine::WindowId insert_after) {
  recorded_.show_overlay(insert_after);
  if (overlay_) overlay_->show();
}

void X11Presenter::hide_overlay() {
  recorded_.hide_overlay();
  if (overlay_) overlay_->hide();
}

void X11Presenter::destroy_overlay() {
  recorded_.destroy_overlay();
  overlay_.reset();
}

X11MotionGpu::X11MotionGpu(motion_engine::host::SimulatedMotionGpu& recorded, X11Capture& capture)
    : recorded_(recorded), capture_(capture) {
  // Only this kind of renderer offers the sink; with another one, drawn() is not called from here.
  if (auto* program = dynamic_cast<motion_engine::host::ProgramMotionRenderer*>(recorded_.renderer())) {
    program->set_drawn_sink([this](std::int32_t width, std::int32_t height, const std::function<void(std::uint8_t*)>& read) {
      drawn(width, height, read);
    });
  }
}

X11MotionGpu::~X11MotionGpu() {
  // The sink holds this object's address, so it is taken away before the members it uses are
  // destroyed.
  if (auto* program = dynamic_cast<motion_engine::host::ProgramMotionRenderer*>(recorded_.renderer()))
    program->set_drawn_sink(nullptr);
}

void X11MotionGpu::create_overlay(const visual_engine::ScreenRect& monitor) {
  recorded_.create_overlay(monitor);
  std::unique_ptr<Overlay> overlay;
  if (capture_.target()) {
    overlay = std::make_unique<Overlay>("Pylarix Motion Blur", monitor);
    overlay->set_target(capture_.target());
  }
  // The new window is built before the lock is taken, and overlay and monitor change together, so
  // drawn() cannot measure a picture against the wrong monitor.
  std::lock_guard lock(mutex_);
  overlay_ = std::move(overlay);
  monitor_ = monitor;
}

void X11MotionGpu::drawn(std::int32_t width, std::int32_t height, const std::function<void(std::uint8_t*)>& read) {
  std::lock_guard lock(mutex_);
  // A picture must fill the monitor exactly: for a 1920 by 1080 monitor, one of 1280 by 720 is
  // dropped.
  if (!overlay_ || width != monitor_.width() || height != monitor_.height()) return;
  follow(*overlay_, capture_);
  overlay_->put(read);  // the device's picture straight into the overlay's segment
}

void X11MotionGpu::show_overlay(visual_engine::WindowId insert_after) {
  recorded_.show_overlay(insert_after);
  std::lock_guard lock(mutex_);
  if (overlay_) overlay_->show();
}

void X11MotionGpu::hide_overlay() {
  recorded_.hide_overlay();
  std::lock_guard lock(mutex_);
  if (overlay_) overlay_->hide();
}

void X11MotionGpu::destroy_overlay() {
  recorded_.destroy_overlay();
  std::lock_guard lock(mutex_);
  overlay_.reset();
}

}  // namespace x11_engines
