#pragma once
// The engines' overlays on the X display, over the recording presenters of this machine: every
// call goes on to those (which draw on Vulkan and record), and while the target is a window of
// the display, an Overlay shows what is presented over it. A target of the simulated desktop gets
// no window.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "motion_engine/host/motion_gpu.h"
#include "motion_engine/host/vulkan_renderer.h"
#include "visual_engine/host/presenter.h"
#include "x11_engines/capture.h"
#include "x11_engines/overlay.h"

namespace x11_engines {

// The zoom lens: each present's picture, read back into the overlay's segment.
class X11Presenter final : public visual_engine::Presenter {
 public:
  // capture: the engine's, which knows the target; all must outlive this.
  X11Presenter(visual_engine::host::SimulatedPresenter& recorded, X11Capture& capture);
  ~X11Presenter() override;

  void create_device() override { recorded_.create_device(); }
  void create_overlay(const visual_engine::ScreenRect& monitor) override;
  void create_swap_chain(std::int32_t width, std::int32_t height) override { recorded_.create_swap_chain(width, height); }
  void create_lut(std::uint32_t size, const std::vector<float>& rgba) override { recorded_.create_lut(size, rgba); }
  void create_picture(std::int32_t width, std::int32_t height) override { recorded_.create_picture(width, height); }
  void create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& ps) override {
    recorded_.create_pipeline(vs, ps);
  }
  void copy_frame(const visual_engine::CapturedFrame& frame) override { recorded_.copy_frame(frame); }
  void draw(const std::array<std::uint8_t, 160>& constants) override { recorded_.draw(constants); }
  bool draw_finished() override { return recorded_.draw_finished(); }
  bool latency_ready() override { return recorded_.latency_ready(); }
  visual_engine::HResult present() override;
  visual_engine::HResult removed_reason() override { return recorded_.removed_reason(); }
  void show_overlay(visual_engine::WindowId insert_after) override;
  void hide_overlay() override;
  void release() override { recorded_.release(); }
  void destroy_overlay() override;

 private:
  visual_engine::host::SimulatedPresenter& recorded_;
  X11Capture& capture_;
  std::unique_ptr<Overlay> overlay_;
};

// Motion smoothing: its renderer draws on a thread of its own, and each picture it finishes is read
// from the device into the overlay's segment from there.
class X11MotionGpu final : public motion_engine::MotionGpu {
 public:
  X11MotionGpu(motion_engine::host::SimulatedMotionGpu& recorded, X11Capture& capture);
  ~X11MotionGpu() override;

  void create_device() override { recorded_.create_device(); }
  void create_overlay(const visual_engine::ScreenRect& monitor) override;
  void create_swap_chain(std::int32_t width, std::int32_t height) override { recorded_.create_swap_chain(width, height); }
  void create_textures(std::int32_t width, std::int32_t height, std::int32_t base) override {
    recorded_.create_textures(width, height, base);
  }
  void create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& flow,
                       const std::vector<std::uint8_t>& blur) override {
    recorded_.create_pipeline(vs, flow, blur);
  }
  void copy_to_history(const visual_engine::CapturedFrame& frame, int index) override {
    recorded_.copy_to_history(frame, index);
  }
  void flow_pass(int k, int current, const motion_engine::Constants& constants) override {
    recorded_.flow_pass(k, current, constants);
  }
  void blur_pass(int current, bool with_flow, const motion_engine::Constants& constants) override {
    recorded_.blur_pass(current, with_flow, constants);
  }
  void end_frame() override { recorded_.end_frame(); }
  bool frame_done() override { return recorded_.frame_done(); }
  visual_engine::HResult present() override { return recorded_.present(); }
  visual_engine::HResult removed_reason() override { return recorded_.removed_reason(); }
  void show_overlay(visual_engine::WindowId insert_after) override;
  void hide_overlay() override;
  void release() override { recorded_.release(); }
  void destroy_overlay() override;

 private:
  void drawn(std::int32_t width, std::int32_t height, const std::function<void(std::uint8_t*)>& read);

  motion_engine::host::SimulatedMotionGpu& recorded_;
  X11Capture& capture_;
  std::mutex mutex_;  // the overlay, which the drawing thread paints
  std::unique_ptr<Overlay> overlay_;
  visual_engine::ScreenRect monitor_;
};

}  // namespace x11_engines
