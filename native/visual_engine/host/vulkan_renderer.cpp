/*
 * Draws captured frames through a full-screen Vulkan pass and turns Vulkan failures into the
 * engine's HRESULTs. VulkanRenderer holds the device and the pass: create makes both, then upload
 * fills the picture, submit starts a draw and the read-backs fetch the result; without a pass
 * these calls have no effect. ProgramRenderer wraps it for a lens that must also run where no
 * device opens, holding a VulkanRenderer only once its pass was created and publishing that
 * through an atomic flag.
 */
#include "visual_engine/host/vulkan_renderer.h"

#include <vulkan/vulkan.h>

namespace visual_engine::host {

// Results without a counterpart here end as e_fail, so a caller can single out device loss,
// exhausted memory and missing support but not tell the rest apart.
HResult hresult_of(const gpu::VulkanError& error) {
  switch (error.result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return static_cast<HResult>(0x8007000Eu);  // E_OUTOFMEMORY
    case VK_ERROR_DEVICE_LOST:
      return dxgi_error_device_removed;
    case VK_ERROR_INITIALIZATION_FAILED:
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return static_cast<HResult>(0x887A0004u);  // DXGI_ERROR_UNSUPPORTED
    default:
      return e_fail;
  }
}

VulkanRenderer::VulkanRenderer(std::string fragment_entry) : fragment_entry_(std::move(fragment_entry)) {}

VulkanRenderer::~VulkanRenderer() { release(); }

std::string VulkanRenderer::device_name() {
  return translated([&] {
    if (!device_) device_ = gpu::Device::open();
    return device_->name();
  });
}

void VulkanRenderer::create(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& vs,
                            const std::vector<std::uint8_t>& ps, std::uint32_t lut_size,
                            const std::vector<float>& lut_rgba) {
  translated([&] {
    if (!device_) device_ = gpu::Device::open();
    gpu::PassLayout layout;
    layout.textures = {{picture_binding, gpu::TextureSlot::Kind::picture_2d},
                       {table_binding, gpu::TextureSlot::Kind::table_3d}};
    layout.sampler_binding = sampler_binding;
    layout.uniform_binding = settings_binding;
    // Has to equal the size of the constants array that submit takes, since submit passes all of
    // it on.
    layout.uniform_size = 160;
    pass_ = std::make_unique<gpu::FullScreenPass>(device_, width, height, vs, "vs", ps, fragment_entry_, layout);
    width_ = width;
    height_ = height;
    // Size 0 means no colour table, and lut_rgba is then not read.
    if (lut_size != 0) pass_->set_table(table_binding, lut_size, lut_rgba.data());
  });
}

// The copied area is the size given to create, while surface_width gives the row length, so the
// surface may be wider than the picture. bytes() is null for a frame without pixels;
// ProgramRenderer::upload sorts those out before calling this.
void VulkanRenderer::upload(const CapturedFrame& frame) {
  if (!pass_) return;
  translated([&] { pass_->set_picture(picture_binding, width_, height_, frame.bytes(), frame.surface_width); });
}

void VulkanRenderer::submit(const std::array<std::uint8_t, 160>& constants) {
  if (!pass_) return;
  translated([&] { pass_->submit(constants.data(), constants.size()); });
}

// Without a pass no draw can be outstanding, so a caller polling for the end is not left waiting.
bool VulkanRenderer::finished() {
  if (!pass_) return true;
  return translated([&] { return pass_->finished(); });
}

void VulkanRenderer::wait() {
  if (pass_) translated([&] { pass_->wait(); });
}

std::vector<std::uint8_t> VulkanRenderer::read_back() {
  if (!pass_) return {};
  return translated([&] { return pass_->read_back(); });
}

// False means there was no pass and bgra was left untouched; a Vulkan failure throws PortFailure
// instead.
bool VulkanRenderer::read_back_into(std::uint8_t* bgra) {
  if (!pass_) return false;
  return translated([&] {
    pass_->read_back_into(bgra);
    return true;
  });
}

void VulkanRenderer::release() {
  pass_.reset();  // the device stays for the next start
}

ProgramRenderer::ProgramRenderer(std::function<void(const std::string& reason)> on_no_device)
    : on_no_device_(std::move(on_no_device)) {}

ProgramRenderer::~ProgramRenderer() { release(); }

void ProgramRenderer::create(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& vs,
                             const std::vector<std::uint8_t>& ps, std::uint32_t lut_size,
                             const std::vector<float>& lut_rgba) {
  // The old renderer goes first, so if no device opens or a later step throws, renderer_ is empty
  // and drawing() answers false.
  release();
  auto renderer = std::make_unique<VulkanRenderer>();
  try {
    (void)renderer->device_name();  // opens the device
  } catch (const PortFailure&) {
    // No device is no reason to refuse the lens: it runs on, undrawn, as it did before drawing.
    if (!told_ && on_no_device_) on_no_device_("no Vulkan device could be opened");
    told_ = true;
    return;
  }
  // Only a missing device is tolerated; a failure here reaches the caller. The renderer stays
  // local until its pass exists, so a throw destroys it and renderer_ never holds a half-built
  // one.
  renderer->create(width, height, vs, ps, lut_size, lut_rgba);
  renderer_ = std::move(renderer);
  drawing_.store(true, std::memory_order_release);
}

void ProgramRenderer::upload(const CapturedFrame& frame) {
  // A frame painted before the device opened carries no pixels; the last picture stays.
  if (!renderer_ || !frame.has_pixels()) return;
  renderer_->upload(frame);
}

void ProgramRenderer::submit(const std::array<std::uint8_t, 160>& constants) {
  if (renderer_) renderer_->submit(constants);
}

bool ProgramRenderer::finished() { return renderer_ ? renderer_->finished() : true; }

std::vector<std::uint8_t> ProgramRenderer::read_back() { return renderer_ ? renderer_->read_back() : std::vector<std::uint8_t>{}; }

bool ProgramRenderer::read_back_into(std::uint8_t* bgra) { return renderer_ && renderer_->read_back_into(bgra); }

void ProgramRenderer::release() {
  drawing_.store(false, std::memory_order_release);
  renderer_.reset();  // waits for a draw in flight, then closes the device
}

bool ProgramRenderer::drawing() { return drawing_.load(std::memory_order_acquire); }

}  // namespace visual_engine::host
