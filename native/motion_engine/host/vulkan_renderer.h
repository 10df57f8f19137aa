#pragma once
// Draws the motion passes with the built shaders on Vulkan (Mesa's CPU driver where there is no
// GPU): four flow passes into float targets and the blur pass into the back buffer.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gpu/vulkan_pass.h"
#include "motion_engine/host/drawn_present.h"
#include "motion_engine/host/motion_gpu.h"
#include "motion_engine/reference/motion_reference.h"

namespace motion_engine::host {

// The shader's bindings: t0, t1, t2; s0 and b0 moved past them by the build.
inline constexpr std::uint32_t current_binding = 0, previous_binding = 1, flow_binding = 2, sampler_binding = 4,
                               settings_binding = 8;

// One pass of an entry point ("flow" into RGBA floats, "blur" into BGRA) over its own target.
class MotionPass {
 public:
  MotionPass(std::shared_ptr<gpu::Device> device, const std::string& entry, std::int32_t width, std::int32_t height);
  // Inputs: the two pictures with their mip chains and the flow texture (none: unbound).
  void draw(const std::vector<reference::ByteLevel>& current, const std::vector<reference::ByteLevel>& previous,
            const reference::Texture* flow, const Constants& constants);
  std::vector<reference::Float4> read_vectors();  // the "flow" target
  std::vector<std::uint8_t> read_picture();       // the "blur" target
  void read_picture_into(std::uint8_t* bgra);     // the "blur" target, width * height * 4 bytes
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

 private:
  std::int32_t width_, height_;
  std::unique_ptr<gpu::FullScreenPass> pass_;
};

class VulkanMotionRenderer final : public MotionRenderer {
 public:
  VulkanMotionRenderer() = default;
  ~VulkanMotionRenderer() override;

  void create(std::int32_t width, std::int32_t height, std::int32_t base, const std::vector<std::uint8_t>& vs,
              const std::vector<std::uint8_t>& flow, const std::vector<std::uint8_t>& blur) override;
  void upload(int index, const CapturedFrame& frame) override;
  void flow(int k, int current, const Constants& constants) override;
  void blur(int current, bool with_flow, const Constants& constants) override;
  std::vector<std::uint8_t> back_buffer() override;  // read back from the last blur
  void release() override;

  // The last blur's picture, read back straight into `bgra` (width * height * 4 bytes).
  void back_buffer_into(std::uint8_t* bgra);
  std::string device_name();
  // The last result of flow pass k (3: the finest, which the blur reads).
  const reference::Texture& flow_result(int k) const { return results_[k & 3]; }

 private:
  std::shared_ptr<gpu::Device> device_;
  std::int32_t width_ = 0, height_ = 0;
  std::vector<std::unique_ptr<MotionPass>> flows_;
  std::unique_ptr<MotionPass> blur_;
  std::vector<reference::ByteLevel> history_[2];
  reference::Texture results_[4];
};

// The program's renderer. The frame loop only hands it the frames it presents; its own thread
// draws the newest of them on a Vulkan device and drops the ones that came while it was busy, so a
// slow draw (Mesa's CPU driver) never holds up the loop or a stop. The device opens on that thread
// with each start and closes after the release, and then the thread ends: a stopped engine leaves
// no threads behind. Where
// no device opens, the engine runs undrawn and `on_no_device` is told the first time only.
class ProgramMotionRenderer final : public MotionRenderer {
 public:
  explicit ProgramMotionRenderer(std::function<void(const std::string& reason)> on_no_device);
  ~ProgramMotionRenderer() override;  // drops the work left and joins the drawing thread
  ProgramMotionRenderer(const ProgramMotionRenderer&) = delete;
  ProgramMotionRenderer& operator=(const ProgramMotionRenderer&) = delete;

  void create(std::int32_t width, std::int32_t height, std::int32_t base, const std::vector<std::uint8_t>& vs,
              const std::vector<std::uint8_t>& flow, const std::vector<std::uint8_t>& blur) override;
  void upload(int index, const CapturedFrame& frame) override;
  void flow(int k, int current, const Constants& constants) override;
  void blur(int current, bool with_flow, const Constants& constants) override;
  void presented() override;
  std::vector<std::uint8_t> back_buffer() override;  // the last drawn present's picture
  void release() override;                           // returns at once; the device closes behind it
  bool drawing() override;

  // The last present drawn since the last start.
  std::optional<DrawnMotionPresent> last_present();
  // Called on the drawing thread with each picture drawn, before it becomes the last present:
  // `read` reads its BGRA rows (of the run's size) straight into the buffer given, width * height
  // * 4 bytes, where they go on to the screen; none: only kept.
  using DrawnSink = std::function<void(std::int32_t width, std::int32_t height,
                                       const std::function<void(std::uint8_t* bgra)>& read)>;
  void set_drawn_sink(DrawnSink sink);
  // Whether the last present keeps its picture (the default); where the pictures go to the screen,
  // keeping each one as well would cost a copy a frame.
  void keep_pictures(bool on);
  // Draws finished since the renderer was made.
  std::uint64_t draws();

 private:
  struct Run {
    std::uint64_t number = 0;  // advanced by every create and release
    bool open = false;         // between a create and its release
    std::int32_t width = 0, height = 0, base = 2;
  };
  void draw_loop();

  std::function<void(const std::string&)> on_no_device_;
  bool told_ = false;  // the drawing thread's: on_no_device_ was called
  DrawnSink sink_;     // under mutex_
  bool keep_pictures_ = true;  // under mutex_
  // The frame loop's side, only ever touched by the engine's worker.
  CapturedFrame history_[2];
  std::array<Constants, 4> flows_{};
  Constants blur_{};
  bool with_flow_ = false;
  int current_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Run run_;
  std::optional<DrawnMotionPresent> waiting_;  // presented, not yet drawn
  std::optional<DrawnMotionPresent> last_;
  std::uint64_t draws_ = 0;
  bool drawing_ = false;
  // Runs from a start until the device of its end is closed; joined by the next start or the end.
  bool ended_ = false;  // the thread has returned
  std::thread thread_;
};

}  // namespace motion_engine::host
