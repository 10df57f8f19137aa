#pragma once
// One off-screen full-screen pass on Vulkan: a pipeline of a vertex and a fragment shader
// (SPIR-V from glslang's HLSL front end, D3D conventions), sampled 2D and 3D textures, one
// sampler, one uniform buffer, a render target that is read back. The triangle of three vertices
// without a vertex buffer covers the target; the viewport is flipped so that the shaders' D3D
// clip space (y up) lands the right way round. Mesa's CPU driver serves where there is no GPU.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace gpu {

struct VulkanError : std::runtime_error {
  VulkanError(std::int32_t result, const std::string& what)
      : std::runtime_error(what + " failed (VkResult " + std::to_string(result) + ")"), result(result) {}
  std::int32_t result;  // VkResult
};

// The instance, the first device with a graphics queue, its queue and a command pool.
class Device {
 public:
  static std::shared_ptr<Device> open();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  const std::string& name() const { return name_; }

  struct Handles;
  Handles& handles() { return *handles_; }

 private:
  Device();
  std::unique_ptr<Handles> handles_;
  std::string name_;
};

struct TextureSlot {
  // B8G8R8A8 unorm (with or without mips); R32G32B32A32 float in 3D; the same float format in 2D.
  // A slot starts as one texel: opaque black, vectors all zero (as an unbound texture reads).
  enum class Kind { picture_2d, table_3d, vectors_2d };
  std::uint32_t binding = 0;
  Kind kind = Kind::picture_2d;
};

struct PassLayout {
  std::vector<TextureSlot> textures;
  std::uint32_t sampler_binding = 0;  // linear filtering, clamped on every axis
  std::uint32_t uniform_binding = 0;
  std::uint32_t uniform_size = 0;
  enum class Target { bgra8, rgba32f } target = Target::bgra8;
};

// One mip level of a picture: tightly packed BGRA rows.
struct PictureLevel {
  std::int32_t width = 0, height = 0;
  const std::uint8_t* bgra = nullptr;
};

class FullScreenPass {
 public:
  FullScreenPass(std::shared_ptr<Device> device, std::int32_t width, std::int32_t height,
                 const std::vector<std::uint8_t>& vertex_spirv, const std::string& vertex_entry,
                 const std::vector<std::uint8_t>& fragment_spirv, const std::string& fragment_entry,
                 const PassLayout& layout);
  ~FullScreenPass();
  FullScreenPass(const FullScreenPass&) = delete;
  FullScreenPass& operator=(const FullScreenPass&) = delete;

  // A picture texture: rows of `stride_pixels` BGRA pixels, the region width x height is taken.
  void set_picture(std::uint32_t binding, std::int32_t width, std::int32_t height, const std::uint8_t* bgra,
                   std::int32_t stride_pixels);
  // A picture with its mip chain, level 0 first.
  void set_picture_levels(std::uint32_t binding, const std::vector<PictureLevel>& levels);
  // A 2D texture of RGBA floats, rows of `width`.
  void set_vectors(std::uint32_t binding, std::int32_t width, std::int32_t height, const float* rgba);
  // A table texture of `size` on every edge, RGBA floats, first index along x.
  void set_table(std::uint32_t binding, std::uint32_t size, const float* rgba);
  // Records and submits the draw with these uniform bytes; a fence marks its end.
  void submit(const void* uniforms, std::size_t size);
  bool finished();  // polls the fence
  void wait();
  // The target after the last draw: BGRA rows, or RGBA float rows for a float target.
  std::vector<std::uint8_t> read_back();
  // The same into the caller's buffer of the target's size, the one copy made of it.
  void read_back_into(std::uint8_t* out);

  struct State;

 private:
  std::shared_ptr<Device> device_;
  std::unique_ptr<State> state_;
};

}  // namespace gpu
