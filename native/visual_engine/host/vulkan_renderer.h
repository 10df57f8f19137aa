#pragma once
// Draws the frames with the zoom shader on Vulkan (Mesa's CPU driver where there is no GPU).

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "gpu/vulkan_pass.h"
#include "visual_engine/host/presenter.h"

namespace visual_engine::host {

// The shader's bindings: t0 picture, t1 colour table; s0 and b0 moved past them by the build.
inline constexpr std::uint32_t picture_binding = 0, table_binding = 1, sampler_binding = 4, settings_binding = 8;

class VulkanRenderer final : public Renderer {
 public:
  // `fragment_entry` picks the pixel shader ("effect"; "process" for tests of the picture maths).
  explicit VulkanRenderer(std::string fragment_entry = "effect");
  ~VulkanRenderer() override;

  void create(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& vs,
              const std::vector<std::uint8_t>& ps, std::uint32_t lut_size, const std::vector<float>& lut_rgba) override;
  void upload(const CapturedFrame& frame) override;
  void submit(const std::array<std::uint8_t, 160>& constants) override;
  bool finished() override;
  std::vector<std::uint8_t> read_back() override;
  bool read_back_into(std::uint8_t* bgra) override;
  void release() override;

  std::string device_name();
  void wait();  // blocks until the last submitted draw has finished

 private:
  std::string fragment_entry_;
  std::shared_ptr<gpu::Device> device_;
  std::unique_ptr<gpu::FullScreenPass> pass_;
  std::int32_t width_ = 0, height_ = 0;
};

// The program's renderer: a Vulkan device opens with each start (the pipeline's creation) and
// closes with its release, so a stopped lens leaves no driver threads behind. Where no device
// opens, the lens goes on without pictures and `on_no_device` is called the first time only.
class ProgramRenderer final : public Renderer {
 public:
  explicit ProgramRenderer(std::function<void(const std::string& reason)> on_no_device);
  ~ProgramRenderer() override;

  void create(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& vs,
              const std::vector<std::uint8_t>& ps, std::uint32_t lut_size, const std::vector<float>& lut_rgba) override;
  void upload(const CapturedFrame& frame) override;
  void submit(const std::array<std::uint8_t, 160>& constants) override;
  bool finished() override;
  std::vector<std::uint8_t> read_back() override;
  bool read_back_into(std::uint8_t* bgra) override;
  void release() override;
  bool drawing() override;

 private:
  std::function<void(const std::string&)> on_no_device_;
  bool told_ = false;
  std::unique_ptr<VulkanRenderer> renderer_;
  std::atomic<bool> drawing_{false};
};

// A Vulkan failure as the HRESULT the engine reports.
HResult hresult_of(const gpu::VulkanError& error);

// Runs f, a Vulkan failure thrown as the engine's PortFailure.
template <class F>
auto translated(F&& f) {
  try {
    return f();
  } catch (const gpu::VulkanError& error) {
    throw PortFailure{hresult_of(error)};
  }
}

}  // namespace visual_engine::host
