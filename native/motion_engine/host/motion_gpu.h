#pragma once
// The motion engine's GPU on this machine: every step recorded (textures, passes with their
// constant bytes, the query, presents, the overlay's placement), failing on request through the
// visual engine's Faults, and drawing through a renderer when one is given (Vulkan, or the CPU
// reference). Fault step names: "device", "overlay", "swap_chain", "textures", "pipeline",
// "query", "present", "removed".

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "motion_engine/port.h"
#include "visual_engine/host/simulation.h"

namespace motion_engine::host {

using visual_engine::host::Faults;

// Draws the passes. Texture index 0 and 1 are the history pair.
class MotionRenderer {
 public:
  virtual ~MotionRenderer() = default;
  virtual void create(std::int32_t width, std::int32_t height, std::int32_t base, const std::vector<std::uint8_t>& vs,
                      const std::vector<std::uint8_t>& flow, const std::vector<std::uint8_t>& blur) = 0;
  virtual void upload(int index, const CapturedFrame& frame) = 0;  // with its mip chain
  virtual void flow(int k, int current, const Constants& constants) = 0;
  virtual void blur(int current, bool with_flow, const Constants& constants) = 0;
  virtual std::vector<std::uint8_t> back_buffer() = 0;  // BGRA rows of the last blur
  virtual void release() = 0;
  // The frame of the last blur went to the screen.
  virtual void presented() {}
  // Whether frames reach a device now; the program's captured frames carry pixels only while they do.
  virtual bool drawing() { return true; }
};

// The passes on the CPU reference.
std::unique_ptr<MotionRenderer> make_cpu_renderer();

struct PassRecord {
  enum class Kind { flow, blur } kind = Kind::blur;
  int k = 0;            // flow passes
  int current = 0;
  bool with_flow = false;  // blur passes
  Constants constants{};
};

class SimulatedMotionGpu final : public MotionGpu {
 public:
  SimulatedMotionGpu(Faults& faults, std::unique_ptr<MotionRenderer> renderer);

  // The next frames' GPU work stays unfinished for that many polls of the query; held: until
  // released.
  void set_busy_polls(int polls);
  void hold(bool held);
  void answer_still_drawing(int presents);  // the next presents answer "still drawing"

  struct Snapshot {
    std::vector<std::string> steps;  // creation and release steps in order
    std::pair<std::int32_t, std::int32_t> history_size{0, 0};
    std::vector<std::pair<std::int32_t, std::int32_t>> flow_sizes;
    std::vector<PassRecord> last_frame;  // the passes since the last copy into the history
    std::uint64_t copies = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> last_copied;  // pixels of the last frame copied
    std::uint64_t presents = 0;
    bool overlay_exists = false;
    bool overlay_visible = false;
    std::optional<WindowId> insert_after;  // of the last show
    int shows = 0;
  };
  Snapshot snapshot();
  std::vector<std::uint8_t> back_buffer();  // the renderer's last picture; empty without one
  MotionRenderer* renderer() { return renderer_.get(); }

  void create_device() override;
  void create_overlay(const ScreenRect& monitor) override;
  void create_swap_chain(std::int32_t width, std::int32_t height) override;
  void create_textures(std::int32_t width, std::int32_t height, std::int32_t base) override;
  void create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& flow,
                       const std::vector<std::uint8_t>& blur) override;
  void copy_to_history(const CapturedFrame& frame, int index) override;
  void flow_pass(int k, int current, const Constants& constants) override;
  void blur_pass(int current, bool with_flow, const Constants& constants) override;
  void end_frame() override;
  bool frame_done() override;
  HResult present() override;
  HResult removed_reason() override;
  void show_overlay(WindowId insert_after) override;
  void hide_overlay() override;
  void release() override;
  void destroy_overlay() override;

 private:
  void step(const std::string& name);  // recorded, then failed when the fault is set

  Faults& faults_;
  std::unique_ptr<MotionRenderer> renderer_;
  std::mutex mutex_;
  Snapshot record_;
  std::int32_t width_ = 0, height_ = 0, base_ = 2;
  std::vector<std::uint8_t> shaders_[3];
  int busy_polls_ = 0;
  int polls_left_ = 0;
  bool held_ = false;
  int still_drawing_ = 0;
};

}  // namespace motion_engine::host
