/*
 * Runs one session of motion blur: set-up, then passes that each take at most one new frame, draw
 * it with the flow from the frame before, and present it. The steps throw on failure, and
 * guarded() turns that into a report to the engine and the end of the loop. current_ names the
 * history slot being filled and history_valid_ says whether the other slot can be compared with
 * it. The clean-up takes effect once, whether it is reached from run(), a test or the destructor.
 */
#include "motion_engine/worker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "motion_engine/status_texts.h"
#include "visual_engine/status_texts.h"

namespace motion_engine {

using visual_engine::e_fail;
using visual_engine::e_invalidarg;
using visual_engine::e_notimpl;

// Mode 2 and unknown modes both get the cinematic preset. The presets are static, so the worker
// can keep a reference.
const Preset& preset_for(std::uint32_t mode) {
  static const Preset soft{"Мягкое (Soft Smoothness)", 0.4f, 0.3f};
  static const Preset cinematic{"Кинематографичное (180° Shutter)", 0.65f, 0.5f};
  static const Preset dynamic{"Выраженное (Dynamic Motion)", 0.8f, 0.65f};
  static const Preset ultra{"Максимальное (Ultra Smoothness)", 0.95f, 0.8f};
  switch (mode) {
    case 1: return soft;
    case 3: return dynamic;
    case 4: return ultra;
    default: return cinematic;
  }
}

// 1920x1080 gives log2(4) = 2 and stays at 2; 2560x1440 gives log2(5.33), about 2.4, which rounds
// up to 3. Sizes small enough for a negative logarithm also end at 2.
std::int32_t pyramid_base(std::int32_t width, std::int32_t height) {
  const double value = std::ceil(std::log2(std::max(height / 270.0, width / 480.0)));
  return value < 3 ? 2 : static_cast<std::int32_t>(value);
}

// The order here must match unpack() and the shader's buffer, and the eight floats fill the 32
// bytes the GPU side allocates.
Constants pack(const Settings& settings) {
  const float fields[8] = {settings.pixel_size[0], settings.pixel_size[1], settings.level,     settings.strength,
                           settings.prediction,    settings.exposure,      settings.freshness, settings.padding};
  Constants bytes{};
  std::memcpy(bytes.data(), fields, sizeof fields);
  return bytes;
}

Settings unpack(const Constants& bytes) {
  float f[8];
  std::memcpy(f, bytes.data(), sizeof f);
  Settings s;
  s.pixel_size[0] = f[0];
  s.pixel_size[1] = f[1];
  s.level = f[2];
  s.strength = f[3];
  s.prediction = f[4];
  s.exposure = f[5];
  s.freshness = f[6];
  s.padding = f[7];
  return s;
}

// The level equals the shift that sized flow target k, so with base 2 the passes get 5, 4, 3 and
// 2. The pixel size is that of the full frame on every level.
Settings flow_settings(std::int32_t width, std::int32_t height, std::int32_t base, int k) {
  Settings s;
  s.pixel_size[0] = 1.0f / static_cast<float>(width);
  s.pixel_size[1] = 1.0f / static_cast<float>(height);
  s.level = static_cast<float>(base + 3 - k);
  s.strength = k == 0 ? -0.25f : 0.25f;  // the first pass searches from zero motion
  return s;
}

Settings blur_settings(std::int32_t width, std::int32_t height, float strength, float exposure) {
  Settings s;
  s.pixel_size[0] = 1.0f / static_cast<float>(width);
  s.pixel_size[1] = 1.0f / static_cast<float>(height);
  s.strength = strength;
  s.exposure = exposure;
  s.freshness = 1;
  return s;
}

MotionWorker::MotionWorker(Engine& engine, Port& port, WorkerArgs args)
    : engine_(engine), port_(port), args_(args), preset_(preset_for(args.mode)) {}

MotionWorker::~MotionWorker() { clean_up(); }

void MotionWorker::run() {
  if (set_up())
    while (pass()) {
    }
  clean_up();
}

// A PortFailure keeps its own code in the report, and anything else becomes -1 with a general
// text. Both give false, so a failed set-up never enters the loop and a failed pass ends it.
template <class F>
bool MotionWorker::guarded(F&& step) {
  try {
    return step();
  } catch (const PortFailure& failure) {
    engine_.report_failure(failure.hr);
  } catch (...) {
    engine_.set_status(text::stopped_safely, -1);
    engine_.report_start(-1);
  }
  return false;
}

bool MotionWorker::set_up() {
  return guarded([this] { return set_up_steps(); });
}

bool MotionWorker::pass() {
  return guarded([this] { return pass_steps(); });
}

void MotionWorker::short_sleep() { port_.clock.short_wait(); }

// Each thing the clean-up must undo is noted as it is reached, so a failure half-way undoes no
// more than was begun. The cheap checks come before any device is made.
bool MotionWorker::set_up_steps() {
  visual_engine::SystemInfo& system = port_.system;
  if (const HResult hr = system.join_apartment(); hr < 0) throw PortFailure{hr};
  apartment_ = true;
  const auto build = system.windows_build();
  if (!build || *build < visual_engine::minimum_windows_build) throw PortFailure{e_notimpl};
  if (const HResult hr = system.set_dpi_awareness(); hr < 0) throw PortFailure{hr};
  if (!system.capture_supported()) throw PortFailure{e_notimpl};
  process_ = port_.windows.open_process(args_.pid);
  const auto facts = port_.windows.window(args_.window);
  // Window handles can be reused, so the window must still belong to the process that was asked
  // for.
  if (!facts || facts->pid != args_.pid) throw PortFailure{e_invalidarg};
  const auto monitor = system.primary_monitor();
  if (!monitor) throw PortFailure{e_fail};
  monitor_ = *monitor;
  if (!system.primary_output().found) throw PortFailure{e_fail};
  const std::int32_t w = monitor_.width(), h = monitor_.height();
  if (w < 640 || h < 480) throw PortFailure{e_fail};
  MotionGpu& gpu = port_.gpu;
  gpu.create_device();
  (void)port_.capture.create_item(args_.window);
  port_.capture.create_session();
  overlay_created_ = true;  // destroyed by the clean-up even when its creation failed half-way
  gpu.create_overlay(monitor_);
  gpu.create_swap_chain(w, h);
  base_ = pyramid_base(w, h);
  gpu.create_textures(w, h, base_);
  const auto vs = port_.compiler.compile(motion_shader_source, "vs", "vs_5_0");
  const auto flow = port_.compiler.compile(motion_shader_source, "flow", "ps_5_0");
  const auto blur = port_.compiler.compile(motion_shader_source, "blur", "ps_5_0");
  gpu.create_pipeline(vs, flow, blur);
  engine_.update_status([&](MotionStatusRecord& s) {
    s.width = static_cast<std::uint32_t>(w);
    s.height = static_cast<std::uint32_t>(h);
    s.running = 1;
  });
  // The size and running flag are set before this, so they are in place when the start is
  // reported. A failure of start_capture() therefore comes after the 0.
  engine_.report_start(0);
  port_.capture.start_capture();
  const double now = port_.clock.now_ms();
  deadline_ = now + run_limit_ms;
  window_start_ = now;
  shown_ = history_valid_ = gpu_pending_ = false;
  current_ = 0;
  return true;
}

// Asked several times in a pass, because the window can lose the foreground, move or close while
// the GPU works.
bool MotionWorker::target_ok() {
  const auto facts = port_.windows.window(args_.window);
  if (!facts || facts->pid != args_.pid) return false;
  if (port_.windows.process_ended(*process_)) return false;
  if (port_.windows.foreground() != args_.window) return false;
  if (!facts->visible || facts->minimised) return false;
  return facts->rect && visual_engine::covers(*facts->rect, monitor_);
}

// The frame just drawn becomes the previous one: after slot 0, the next frame goes into slot 1 and
// is compared with slot 0.
void MotionWorker::next_frame() {
  current_ = 1 - current_;
  history_valid_ = true;
}

bool MotionWorker::pass_steps() {
  visual_engine::Clock& clock = port_.clock;
  MotionGpu& gpu = port_.gpu;
  if (engine_.stop_flag().load()) return false;
  if (clock.now_ms() >= deadline_) {
    engine_.set_status(text::timer_ended, 0);
    return false;
  }
  if (!target_ok()) {
    if (shown_) {
      gpu.hide_overlay();
      shown_ = false;
    }
    engine_.update_status([](MotionStatusRecord& s) { s.visible = 0; });
    // After a gap the stored frame is too old to measure motion from, so the next one is drawn
    // without flow.
    history_valid_ = false;
    short_sleep();
    return true;
  }
  // An earlier frame that ran out of time must finish before its query and textures are used
  // again.
  if (gpu_pending_) {
    if (!gpu.frame_done()) {
      short_sleep();
      return true;
    }
    gpu_pending_ = false;
  }
  // The newest of up to two frames; the older one is closed.
  auto frame = port_.capture.try_next_frame();
  if (frame) {
    if (auto newer = port_.capture.try_next_frame()) frame = std::move(newer);
  }
  if (!frame) {
    short_sleep();
    return true;
  }
  engine_.update_status([](MotionStatusRecord& s) { ++s.captured; });
  const double capture_ms = frame->capture_ms;
  auto age = [&] { return std::max(0.0, clock.now_ms() - capture_ms); };
  // A frame dropped here has not touched the history, so the slots do not flip.
  if (age() > age_limit_ms || !target_ok()) return true;
  const std::int32_t w = monitor_.width(), h = monitor_.height();
  // The textures and target were made for the monitor's size, so another size ends the run.
  if (frame->content_width != w || frame->content_height != h) {
    engine_.set_status(text::resolution_changed, -1);
    return false;
  }

  const double prepare_start = clock.now_ms();
  gpu.copy_to_history(*frame, current_);
  frame.reset();
  if (history_valid_) {
    for (int k = 0; k < 4; ++k) gpu.flow_pass(k, current_, pack(flow_settings(w, h, base_, k)));
    gpu.blur_pass(current_, true, pack(blur_settings(w, h, preset_.strength, preset_.exposure)));
  } else {
    gpu.blur_pass(current_, false, pack(blur_settings(w, h, 0, 0)));  // the frame as it is
  }
  gpu.end_frame();
  // The wait ends once the frame is more than 50 ms old, or at once when the engine is stopped or
  // deactivated.
  while (!gpu.frame_done() && age() <= age_limit_ms && !engine_.stop_flag().load() &&
         engine_.activation_flag().load())
    short_sleep();
  const bool done = gpu.frame_done();
  if (!done) gpu_pending_ = true;
  if (!done || engine_.stop_flag().load() || !engine_.activation_flag().load() || clock.now_ms() >= deadline_ ||
      !target_ok()) {
    // The frame is not shown but it is in the history, so the next one can still be compared with
    // it.
    next_frame();
    return true;
  }
  const HResult presented = gpu.present();
  // This code is negative too, so it must be tested before the general failure check; it costs one
  // frame, not the run.
  if (presented == visual_engine::dxgi_error_was_still_drawing) {
    next_frame();
    short_sleep();
    return true;
  }
  if (presented < 0) throw PortFailure{presented};
  if (const HResult removed = gpu.removed_reason(); removed < 0) throw PortFailure{removed};
  if (!shown_) {
    // Just below the program's own topmost windows (HUD, crosshair, clock), so they stay above.
    const auto own = port_.windows.own_topmost_windows();
    gpu.show_overlay(own.empty() ? visual_engine::insert_topmost : own.back());
    shown_ = true;
  }
  ++originals_;
  ++window_frames_;
  const double t = clock.now_ms();
  engine_.update_status([&](MotionStatusRecord& s) {
    ++s.frames;
    s.originals = originals_;
    s.visible = shown_ ? 1 : 0;
    s.submitMs = t - prepare_start;
    s.captureAgeMs = t - capture_ms;
    s.maxPrepareMs = std::max(s.maxPrepareMs, s.submitMs);
    // The rate is averaged over windows of at least half a second: 30 frames in 500 ms give 60.
    if (t - window_start_ >= 500) {
      s.fps = s.inputFps = static_cast<double>(window_frames_) * 1000.0 / (t - window_start_);
      window_frames_ = 0;
      window_start_ = t;
    }
  });
  char status[160];
  std::snprintf(status, sizeof status, text::presenting, preset_.name);
  engine_.set_status(status, 0);
  next_frame();
  return true;
}

void MotionWorker::clean_up() {
  if (cleaned_) return;
  // Set before the work, so that a step that throws is not run again by the destructor.
  cleaned_ = true;
  try {
    port_.gpu.release();
    port_.capture.close_session();
    port_.capture.release();
    if (process_) port_.windows.close_process(*process_);
    if (apartment_) port_.system.leave_apartment();
    if (overlay_created_) port_.gpu.destroy_overlay();
  } catch (...) {
    // Nothing is left to report to: the status keeps its text.
  }
  // Outside the try block, so the status stops saying running even when a step above threw.
  engine_.update_status([](MotionStatusRecord& s) {
    s.running = 0;
    s.visible = 0;
  });
}

}  // namespace motion_engine
