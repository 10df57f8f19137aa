/*
 * Runs one visual session: set-up acquires the system, GPU, capture and hook resources, then each
 * pass takes the newest captured frame, draws it with the effects and zoom, and presents it on an
 * overlay above the game. A pass returns true to go on and false to end, and failures thrown
 * inside either stage are reported and end the worker too. Member flags carry unfinished draws,
 * focus and overlay state from one pass to the next. Clean-up follows every end and uses what
 * set-up recorded to undo only what was reached.
 */
#include "visual_engine/worker.h"

#include <algorithm>
#include <exception>

#include "visual_engine/settings_buffer.h"
#include "visual_engine/status_texts.h"

namespace visual_engine {

namespace {
// Bounds both the age of a captured frame and the time the overlay may stay up without a new
// present.
constexpr double age_limit_ms = 50;
constexpr double fps_window_ms = 500;
}  // namespace

VisualWorker::VisualWorker(Engine& engine, Port& port, WorkerArgs args)
    : engine_(engine), port_(port), args_(std::move(args)), input_(args_.params, port.windows) {
  effects_ = visual_params_have_effect(&args_.params) != 0;
}

VisualWorker::~VisualWorker() { clean_up(); }

void VisualWorker::run() {
  if (set_up())
    while (pass()) {
    }
  clean_up();
}

// Turns a thrown failure into a report and a false result, so it ends the loop instead of leaving
// run() before the clean-up. A PortFailure keeps its own code; other standard exceptions become
// -1.
template <class F>
bool VisualWorker::guarded(F&& step) {
  try {
    return step();
  } catch (const PortFailure& failure) {
    engine_.report_failure(failure.hr);
  } catch (const std::exception&) {
    engine_.set_status(text::stopped_safely, -1);
    engine_.report_start(-1);
  }
  return false;
}

bool VisualWorker::set_up() {
  return guarded([this] { return set_up_steps(); });
}

bool VisualWorker::pass() {
  return guarded([this] { return pass_steps(); });
}

// Reports a refusal without throwing; the caller must still return false itself.
void VisualWorker::refuse(const char* text) {
  engine_.set_status(text, -1);
  engine_.report_start(-1);
}

bool VisualWorker::set_up_steps() {
  SystemInfo& system = port_.system;
  if (const HResult hr = system.join_apartment(); hr < 0) throw PortFailure{hr};
  // Set only after a successful join, so that clean_up leaves the apartment only if it was joined.
  apartment_ = true;
  const auto build = system.windows_build();
  if (!build || *build < minimum_windows_build || !system.capture_supported()) throw PortFailure{e_notimpl};
  if (const HResult hr = system.set_dpi_awareness(); hr < 0) throw PortFailure{hr};
  process_ = port_.windows.open_process(args_.pid);
  const auto facts = port_.windows.window(args_.window);
  // The window must belong to the expected process. On a mismatch the process opened above is
  // still closed by clean_up.
  if (!facts || facts->pid != args_.pid) throw PortFailure{e_invalidarg};
  const auto monitor = system.primary_monitor();
  if (!monitor) throw PortFailure{e_fail};
  monitor_ = *monitor;
  const OutputInfo output = system.primary_output();
  if (!output.found || !output.identity_rotation) throw PortFailure{e_notimpl};
  if (output.has_output6 && output.colour_space != 0) {
    refuse(text::use_sdr);
    return false;
  }
  Presenter& gpu = port_.presenter;
  gpu.create_device();
  const auto [item_width, item_height] = port_.capture.create_item(args_.window);
  // Only a window exactly as large as the primary monitor is accepted, since overlay, swap chain
  // and picture all take the monitor's size.
  if (item_width != monitor_.width() || item_height != monitor_.height()) {
    refuse(text::use_borderless);
    return false;
  }
  port_.capture.create_session();
  overlay_created_ = true;  // destroyed by the clean-up even when its creation failed half-way
  gpu.create_overlay(monitor_);
  gpu.create_swap_chain(monitor_.width(), monitor_.height());
  const std::uint32_t n = args_.params.lutSize;
  if (n != 0) {
    // Widens the table from three to four floats per entry with alpha 1. For n = 2 there are 8
    // entries, 24 floats in and 32 out; entry 1 reads lut[3..5] and fills rgba[4..7]. The size_t
    // cast keeps the product out of 32-bit arithmetic.
    std::vector<float> rgba(std::size_t{n} * n * n * 4);
    for (std::size_t i = 0; i < std::size_t{n} * n * n; ++i) {
      rgba[i * 4 + 0] = args_.lut[i * 3 + 0];
      rgba[i * 4 + 1] = args_.lut[i * 3 + 1];
      rgba[i * 4 + 2] = args_.lut[i * 3 + 2];
      rgba[i * 4 + 3] = 1.0f;
    }
    gpu.create_lut(n, rgba);
  }
  gpu.create_picture(monitor_.width(), monitor_.height());
  const auto vs = port_.compiler.compile(zoom_shader_source, "vs", "vs_5_0");
  const auto ps = port_.compiler.compile(zoom_shader_source, "effect", "ps_5_0");
  gpu.create_pipeline(vs, ps);
  const double now = port_.clock.now_ms();
  input_.reset(now);
  window_start_ = now;
  if (args_.params.zoom == 1 && args_.params.wheelZoom == 1) {
    // Set before the attempt, so clean_up also stops a hook whose start failed.
    hook_started_ = true;
    if (!start_wheel_hook(wheel_, args_.window, port_.hook, port_.windows, engine_.activation_flag()))
      throw PortFailure{e_accessdenied};
  }
  engine_.update_status([&](VisualStatusRecord& s) {
    s.running = 1;
    s.width = monitor_.width();
    s.height = monitor_.height();
    s.scale = 1.0f;
  });
  engine_.set_status(text::ready, 0);
  // Success is reported last, once no step that can fail remains.
  engine_.report_start(0);
  return true;
}

// Tells whether the overlay may cover the game now: same process, still alive, in the foreground,
// visible, not minimised and covering the monitor. Needs process_ from set-up. A failed process
// query counts as not ready, whereas pass_steps treats it as the game having closed.
bool VisualWorker::game_window_ready() {
  const auto facts = port_.windows.window(args_.window);
  if (!facts || facts->pid != args_.pid) return false;
  try {
    if (port_.windows.process_ended(*process_)) return false;
  } catch (const PortFailure&) {
    return false;
  }
  return port_.windows.foreground() == args_.window && facts->visible && !facts->minimised && facts->rect &&
         covers(*facts->rect, monitor_);
}

void VisualWorker::hide_overlay() {
  // The presenter is called only on a real change, so this can be called on every pass; the status
  // is written each time.
  if (overlay_visible_) {
    port_.presenter.hide_overlay();
    overlay_visible_ = false;
  }
  engine_.update_status([](VisualStatusRecord& s) { s.visible = 0; });
}

bool VisualWorker::pass_steps() {
  if (engine_.stop_flag().load(std::memory_order_acquire)) return false;
  bool closed = !port_.windows.window(args_.window).has_value();
  if (!closed) {
    try {
      closed = port_.windows.process_ended(*process_);
    } catch (const PortFailure&) {
      closed = true;
    }
  }
  if (closed) {
    engine_.set_status(text::game_closed, 0);
    return false;
  }
  Clock& clock = port_.clock;
  Presenter& gpu = port_.presenter;
  const double now = clock.now_ms();
  const bool ready = engine_.activation_flag().load(std::memory_order_acquire) && game_window_ready();
  const ZoomInput::Result input = input_.update(now, ready, wheel_);
  engine_.update_status([&](VisualStatusRecord& s) {
    s.zooming = input.engaged ? 1 : 0;
    s.scale = input.shown;
  });

  if (!ready) {
    hide_overlay();
    // The session is closed once, on the pass that loses readiness; later waiting passes only
    // sleep.
    if (had_focus_) {
      port_.capture.close_session();
      capturing_ = false;
    }
    had_focus_ = false;
    engine_.set_status(text::waiting, 0);
    clock.short_wait();
    return true;
  }
  if (!had_focus_) {
    // Frames captured before this moment are dropped below, so pictures from before the game
    // regained focus are not shown.
    focus_time_ = now;
    had_focus_ = true;
  }
  if (!capturing_) {
    // The first start uses the session from set-up; after a loss of focus a new one is needed.
    if (!port_.capture.session_open()) port_.capture.create_session();
    port_.capture.start_capture();
    capturing_ = true;
  }
  if (overlay_visible_ && now - last_present_ > age_limit_ms) {
    hide_overlay();
    engine_.set_status(text::stale, 0);
  }
  // An earlier pass may have given up waiting for its draw. The picture must not be overwritten by
  // a new copy until the GPU is done with it.
  if (draw_pending_) {
    if (!gpu.draw_finished()) {
      clock.short_wait();
      return true;
    }
    draw_pending_ = false;
  }
  std::optional<CapturedFrame> frame;
  // Drains waiting frames and keeps the newest: with two waiting, the second replaces the first
  // and the third try ends the loop. The limit of three stops a fast source from holding the pass
  // here.
  for (int i = 0; i < 3; ++i) {
    auto next = port_.capture.try_next_frame();
    if (!next) break;
    frame = std::move(next);  // an earlier one is closed here
  }
  if (!frame) {
    clock.short_wait();
    return true;
  }
  const double frame_time = frame->capture_ms;
  // A frame exactly 50 ms old still passes; one of 51 ms is dropped.
  if (frame_time < focus_time_ || now - frame_time > age_limit_ms) {
    hide_overlay();
    return true;
  }
  if (optional_key_down(port_.windows, args_.params.compareVk, args_.params.compareMods)) {
    hide_overlay();
    engine_.set_status(text::comparing, 0);
    return true;
  }
  // The lens still counts as shown after zoom is disengaged while the scale is above 1, for
  // example at 1.2; the small margin ignores rounding near 1.
  const bool lens_shown = input.engaged || input.shown > 1.0001f;
  if (!effects_ && !lens_shown) {
    hide_overlay();
    engine_.set_status(text::zoom_ready, 0);
    return true;
  }
  if (frame->content_width != monitor_.width() || frame->content_height != monitor_.height()) {
    engine_.set_status(text::size_changed, -1);
    return false;
  }
  // The answer is remembered until a present succeeds, so passes that stop between here and the
  // present do not ask again.
  if (!latency_ready_) {
    if (!gpu.latency_ready()) {
      clock.short_wait();
      return true;
    }
    latency_ready_ = true;
  }
  if (!frame->bgra || frame->surface_width < monitor_.width() || frame->surface_height < monitor_.height())
    throw PortFailure{e_notimpl};
  gpu.copy_frame(*frame);
  frame.reset();  // its buffer returns to the pool at once

  FrameSettings settings;
  settings.magnification = input.shown;
  settings.lens_shown = lens_shown;
  settings.whole_picture = effects_;
  settings.width = monitor_.width();
  settings.height = monitor_.height();
  // The cursor becomes a fraction of the monitor: 960 pixels from the left edge of a 1920 wide one
  // gives 0.5, and a cursor beyond the left edge gives 0. With no cursor, or another anchor value,
  // the defaults of FrameSettings stay.
  if (args_.params.anchor == 1) {
    if (const auto cursor = port_.windows.cursor()) {
      settings.centre_x = std::clamp(static_cast<float>(cursor->x - monitor_.left) / static_cast<float>(monitor_.width()), 0.0f, 1.0f);
      settings.centre_y = std::clamp(static_cast<float>(cursor->y - monitor_.top) / static_cast<float>(monitor_.height()), 0.0f, 1.0f);
    }
  } else if (args_.params.anchor == 2) {
    settings.centre_x = args_.params.x;
    settings.centre_y = args_.params.y;
  }
  gpu.draw(settings_bytes(pack_settings(args_.params, settings)));

  const auto going_on = [&] {
    return !engine_.stop_flag().load(std::memory_order_acquire) &&
           engine_.activation_flag().load(std::memory_order_acquire);
  };
  bool finished = gpu.draw_finished();
  // The wait is measured from the capture, not from the draw: a frame already 30 ms old leaves
  // about 20 ms.
  while (!finished && clock.now_ms() - frame_time <= age_limit_ms && going_on()) {
    clock.short_wait();
    finished = gpu.draw_finished();
  }
  draw_pending_ = !finished;
  const double t = clock.now_ms();
  // Checked again because time has passed since the top of the pass; the game may have lost the
  // foreground while the draw ran.
  if (!finished || t - frame_time > age_limit_ms || !going_on() || !game_window_ready()) {
    hide_overlay();
    return true;
  }
  const HResult presented = gpu.present();
  // Nothing was presented, so latency_ready_ stays set and the next pass tries with a newer frame.
  if (presented == dxgi_error_was_still_drawing) {
    clock.short_wait();
    return true;
  }
  if (presented < 0) throw PortFailure{presented};
  latency_ready_ = false;
  if (const HResult removed = gpu.removed_reason(); removed != s_ok) throw PortFailure{removed};
  // Shown only after a successful present, so the overlay does not appear before it has a picture.
  // It goes in after the last of the program's own topmost windows, if there are any.
  if (!overlay_visible_) {
    const auto own = port_.windows.own_topmost_windows();
    gpu.show_overlay(own.empty() ? insert_topmost : own.back());
    overlay_visible_ = true;
  }
  last_present_ = clock.now_ms();
  ++window_frames_;
  engine_.update_status([&](VisualStatusRecord& s) {
    s.frames += 1;
    s.visible = 1;
    s.ageMs = t - frame_time;
    // The rate is averaged over at least 500 ms: 30 presents in 500 ms give 60. Count and start
    // are then reset together.
    if (last_present_ - window_start_ >= fps_window_ms) {
      s.fps = static_cast<double>(window_frames_) * 1000.0 / (last_present_ - window_start_);
      window_frames_ = 0;
      window_start_ = last_present_;
    }
  });
  engine_.set_status(lens_shown ? text::zoom_active : text::effects_active, 0);
  return true;
}

// Runs once, though both run() and the destructor call it. It must cope with a set-up that stopped
// at any step, so the presenter and capture are released even if nothing was created. The hook is
// stopped first, while the port's other parts are still up.
void VisualWorker::clean_up() {
  if (cleaned_) return;
  cleaned_ = true;
  if (hook_started_) stop_mouse_hook_thread(wheel_, port_.hook);
  port_.presenter.release();
  port_.capture.close_session();
  port_.capture.release();
  if (process_) port_.windows.close_process(*process_);
  if (apartment_) port_.system.leave_apartment();
  if (overlay_created_) port_.presenter.destroy_overlay();
  // Size, frame count, rate and age keep their last values, and the status text still tells why
  // the worker ended.
  engine_.update_status([](VisualStatusRecord& s) {
    s.running = 0;
    s.visible = 0;
    s.zooming = 0;
    s.scale = 1.0f;
  });
  args_.lut = {};
}

}  // namespace visual_engine
