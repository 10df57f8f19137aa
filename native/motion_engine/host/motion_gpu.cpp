/*
 * Stands in for a GPU by recording what the engine asks of it and, when a renderer is given,
 * passing the drawing on to it. Creation steps go through step(), which logs them and lets a set
 * fault fail them; each copy into the history begins a new list of passes, and end_frame() arms
 * the polls that frame_done() counts down. One mutex guards the record, the test settings and the
 * calls into the renderer, so a test can steer and read it from another thread. The CPU renderer
 * here draws the same passes with the reference code.
 */
#include "motion_engine/host/motion_gpu.h"

#include <cstring>

#include "motion_engine/reference/motion_reference.h"
#include "motion_engine/worker.h"

namespace motion_engine::host {

namespace {

// Each pass doubles the size of the one before, up to rounding. With base 2 at 1920x1080, k = 0
// shifts by 5 and gives 60x33, while k = 3 shifts by 2 and gives 480x270. The lower bound of 1
// keeps tiny windows from getting an empty texture.
std::pair<std::int32_t, std::int32_t> flow_size(std::int32_t width, std::int32_t height, std::int32_t base, int k) {
  const int s = base + 3 - k;
  return {std::max(1, width >> s), std::max(1, height >> s)};
}

// Keeps all textures in ordinary memory and computes each pass inside the call. The history is a
// pair, so the frame before `current` is always at 1 - current.
class CpuRenderer final : public MotionRenderer {
 public:
  // The shaders go unused, since the reference functions do the drawing.
  void create(std::int32_t width, std::int32_t height, std::int32_t base, const std::vector<std::uint8_t>&,
              const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) override {
    width_ = width;
    height_ = height;
    base_ = base;
  }
  void upload(int index, const CapturedFrame& frame) override {
    history_[index] = reference::Texture::from_bytes(
        reference::mip_chain(frame.bytes(), width_, height_, frame.surface_width));
  }
  void flow(int k, int current, const Constants& constants) override {
    const auto [w, h] = flow_size(width_, height_, base_, k);
    const reference::Texture none;
    // Pass k reads the result of pass k - 1, so a frame's passes must come in order from 0 to 3;
    // out of order, a pass would read vectors left from an earlier frame. The coarsest pass starts
    // from an empty texture.
    flows_[k] = reference::flow_pass(history_[current], history_[1 - current], k == 0 ? none : flows_[k - 1],
                                     unpack(constants), w, h);
  }
  void blur(int current, bool with_flow, const Constants& constants) override {
    const reference::Texture none;
    // Only the finest vectors, flows_[3], reach the blur; without flow it gets an empty texture
    // instead of old vectors.
    back_ = reference::blur_pass(history_[current], history_[1 - current], with_flow ? flows_[3] : none,
                                 unpack(constants), width_, height_);
  }
  std::vector<std::uint8_t> back_buffer() override { return back_; }
  void release() override {}

 private:
  std::int32_t width_ = 0, height_ = 0, base_ = 2;
  reference::Texture history_[2];
  reference::Texture flows_[4];
  std::vector<std::uint8_t> back_;
};

}  // namespace

std::unique_ptr<MotionRenderer> make_cpu_renderer() { return std::make_unique<CpuRenderer>(); }

SimulatedMotionGpu::SimulatedMotionGpu(Faults& faults, std::unique_ptr<MotionRenderer> renderer)
    : faults_(faults), renderer_(std::move(renderer)) {}

// Takes effect at the next end_frame(); a frame already being polled keeps its count.
void SimulatedMotionGpu::set_busy_polls(int polls) {
  std::lock_guard lock(mutex_);
  busy_polls_ = polls;
}

void SimulatedMotionGpu::hold(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

void SimulatedMotionGpu::answer_still_drawing(int presents) {
  std::lock_guard lock(mutex_);
  still_drawing_ = presents;
}

SimulatedMotionGpu::Snapshot SimulatedMotionGpu::snapshot() {
  std::lock_guard lock(mutex_);
  return record_;
}

std::vector<std::uint8_t> SimulatedMotionGpu::back_buffer() {
  std::lock_guard lock(mutex_);
  return renderer_ ? renderer_->back_buffer() : std::vector<std::uint8_t>{};
}

// Logging before the check means a failed step is still the last entry in the list. The mutex is
// released before the fault check, which may throw.
void SimulatedMotionGpu::step(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    record_.steps.push_back(name);
  }
  faults_.check(name);
}

void SimulatedMotionGpu::create_device() { step("device"); }

void SimulatedMotionGpu::create_overlay(const ScreenRect&) {
  step("overlay");
  // Reached only when the step did not fail, so a failed creation leaves overlay_exists unchanged.
  std::lock_guard lock(mutex_);
  record_.overlay_exists = true;
}

void SimulatedMotionGpu::create_swap_chain(std::int32_t, std::int32_t) { step("swap_chain"); }

void SimulatedMotionGpu::create_textures(std::int32_t width, std::int32_t height, std::int32_t base) {
  step("textures");
  std::lock_guard lock(mutex_);
  // Kept for create_pipeline(), which has no size arguments of its own; the textures must
  // therefore be created first.
  width_ = width;
  height_ = height;
  base_ = base;
  record_.history_size = {width, height};
  record_.flow_sizes.clear();
  for (int k = 0; k < 4; ++k) record_.flow_sizes.push_back(flow_size(width, height, base, k));
}

void SimulatedMotionGpu::create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& flow,
                                         const std::vector<std::uint8_t>& blur) {
  step("pipeline");
  // The query has its own fault name here; a failure at either step leaves the renderer uncreated.
  step("query");
  std::lock_guard lock(mutex_);
  if (renderer_) renderer_->create(width_, height_, base_, vs, flow, blur);
}

void SimulatedMotionGpu::copy_to_history(const CapturedFrame& frame, int index) {
  std::lock_guard lock(mutex_);
  ++record_.copies;
  record_.last_copied = frame.pixels;
  // A copy opens a frame: the passes recorded from now on belong to it.
  record_.last_frame.clear();
  if (renderer_) renderer_->upload(index, frame);
}

void SimulatedMotionGpu::flow_pass(int k, int current, const Constants& constants) {
  std::lock_guard lock(mutex_);
  record_.last_frame.push_back({PassRecord::Kind::flow, k, current, false, constants});
  if (renderer_) renderer_->flow(k, current, constants);
}

void SimulatedMotionGpu::blur_pass(int current, bool with_flow, const Constants& constants) {
  std::lock_guard lock(mutex_);
  record_.last_frame.push_back({PassRecord::Kind::blur, 0, current, with_flow, constants});
  if (renderer_) renderer_->blur(current, with_flow, constants);
}

void SimulatedMotionGpu::end_frame() {
  std::lock_guard lock(mutex_);
  // Every frame starts with the full count. After set_busy_polls(2), frame_done() answers false,
  // false and then true.
  polls_left_ = busy_polls_;
}

bool SimulatedMotionGpu::frame_done() {
  faults_.check("query");
  std::lock_guard lock(mutex_);
  // Checked before the countdown, so polls made while held use up none of the frame's busy polls.
  if (held_) return false;
  if (polls_left_ > 0) {
    --polls_left_;
    return false;
  }
  return true;
}

HResult SimulatedMotionGpu::present() {
  // A set fault wins over "still drawing" and leaves that count untouched.
  if (const auto hr = faults_.fault("present")) return *hr;
  std::lock_guard lock(mutex_);
  if (still_drawing_ > 0) {
    --still_drawing_;
    return visual_engine::dxgi_error_was_still_drawing;
  }
  // Only a present that succeeds is counted and passed on to the renderer, so a retried frame is
  // presented to it once.
  ++record_.presents;
  if (renderer_) renderer_->presented();
  return visual_engine::s_ok;
}

HResult SimulatedMotionGpu::removed_reason() { return faults_.fault("removed").value_or(visual_engine::s_ok); }

void SimulatedMotionGpu::show_overlay(WindowId insert_after) {
  std::lock_guard lock(mutex_);
  record_.overlay_visible = true;
  record_.insert_after = insert_after;
  ++record_.shows;
}

void SimulatedMotionGpu::hide_overlay() {
  std::lock_guard lock(mutex_);
  record_.overlay_visible = false;
}

// Leaves the overlay alone; destroy_overlay() ends that separately. The log shows the order of the
// two.
void SimulatedMotionGpu::release() {
  std::lock_guard lock(mutex_);
  record_.steps.push_back("release");
  if (renderer_) renderer_->release();
}

void SimulatedMotionGpu::destroy_overlay() {
  std::lock_guard lock(mutex_);
  record_.steps.push_back("destroy_overlay");
  record_.overlay_exists = false;
  record_.overlay_visible = false;
}

}  // namespace motion_engine::host
