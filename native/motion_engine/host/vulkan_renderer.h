#pragma once
// Draws the motion passes with the built shaders on Vulkan (Mesa's CPU driver where there is no
// GPU): four flow passes into float targets and the blur pass into the back buffer.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gpu/vulkan_pass.h"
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
  std::vector<std::uint8_t> back_buffer() override;
  void release() override;

  std::string device_name();

 private:
  std::shared_ptr<gpu::Device> device_;
  std::int32_t width_ = 0, height_ = 0;
  std::vector<std::unique_ptr<MotionPass>> flows_;
  std::unique_ptr<MotionPass> blur_;
  std::vector<reference::ByteLevel> history_[2];
  reference::Texture results_[4];
  std::vector<std::uint8_t> back_;
};

}  // namespace motion_engine::host
