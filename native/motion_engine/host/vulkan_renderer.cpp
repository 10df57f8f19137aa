#include "motion_engine/host/vulkan_renderer.h"

#include <cstring>

#include "motion_engine/host/host_port.h"
#include "visual_engine/host/vulkan_renderer.h"

namespace motion_engine::host {

namespace {
using visual_engine::host::translated;

std::vector<gpu::PictureLevel> levels_of(const std::vector<reference::ByteLevel>& chain) {
  std::vector<gpu::PictureLevel> levels;
  for (const reference::ByteLevel& l : chain) levels.push_back({l.width, l.height, l.bgra.data()});
  return levels;
}
}  // namespace

MotionPass::MotionPass(std::shared_ptr<gpu::Device> device, const std::string& entry, std::int32_t width,
                       std::int32_t height)
    : width_(width), height_(height) {
  gpu::PassLayout layout;
  layout.textures = {{current_binding, gpu::TextureSlot::Kind::picture_2d},
                     {previous_binding, gpu::TextureSlot::Kind::picture_2d},
                     {flow_binding, gpu::TextureSlot::Kind::vectors_2d}};
  layout.sampler_binding = sampler_binding;
  layout.uniform_binding = settings_binding;
  layout.uniform_size = 32;
  layout.target = entry == "flow" ? gpu::PassLayout::Target::rgba32f : gpu::PassLayout::Target::bgra8;
  pass_ = std::make_unique<gpu::FullScreenPass>(std::move(device), width, height, motion_shader_spirv("vs"), "vs",
                                                motion_shader_spirv(entry), entry, layout);
}

void MotionPass::draw(const std::vector<reference::ByteLevel>& current, const std::vector<reference::ByteLevel>& previous,
                      const reference::Texture* flow, const Constants& constants) {
  pass_->set_picture_levels(current_binding, levels_of(current));
  pass_->set_picture_levels(previous_binding, levels_of(previous));
  if (flow && !flow->levels.empty()) {
    const auto& level = flow->levels[0];
    pass_->set_vectors(flow_binding, level.width, level.height, level.texels[0].data());
  } else {
    const float none[4] = {0, 0, 0, 0};
    pass_->set_vectors(flow_binding, 1, 1, none);
  }
  pass_->submit(constants.data(), constants.size());
  pass_->wait();
}

std::vector<reference::Float4> MotionPass::read_vectors() {
  const std::vector<std::uint8_t> bytes = pass_->read_back();
  std::vector<reference::Float4> texels(bytes.size() / 16);
  std::memcpy(texels.data(), bytes.data(), texels.size() * 16);
  return texels;
}

std::vector<std::uint8_t> MotionPass::read_picture() { return pass_->read_back(); }

VulkanMotionRenderer::~VulkanMotionRenderer() { release(); }

std::string VulkanMotionRenderer::device_name() {
  return translated([&] {
    if (!device_) device_ = gpu::Device::open();
    return device_->name();
  });
}

void VulkanMotionRenderer::create(std::int32_t width, std::int32_t height, std::int32_t base,
                                  const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&,
                                  const std::vector<std::uint8_t>&) {
  translated([&] {
    if (!device_) device_ = gpu::Device::open();
    width_ = width;
    height_ = height;
    flows_.clear();
    for (int k = 0; k < 4; ++k) {
      const int s = base + 3 - k;
      flows_.push_back(std::make_unique<MotionPass>(device_, "flow", std::max(1, width >> s), std::max(1, height >> s)));
    }
    blur_ = std::make_unique<MotionPass>(device_, "blur", width, height);
    // Both history textures exist from the start; the previous one is black until a frame comes.
    const std::vector<std::uint8_t> black(static_cast<std::size_t>(width) * height * 4, 0);
    history_[0] = history_[1] = reference::mip_chain(black.data(), width, height, width);
  });
}

void VulkanMotionRenderer::upload(int index, const CapturedFrame& frame) {
  history_[index] = reference::mip_chain(frame.pixels->data(), width_, height_, frame.surface_width);
}

void VulkanMotionRenderer::flow(int k, int current, const Constants& constants) {
  translated([&] {
    MotionPass& pass = *flows_.at(static_cast<std::size_t>(k));
    pass.draw(history_[current], history_[1 - current], k == 0 ? nullptr : &results_[k - 1], constants);
    results_[k] = reference::Texture::from_floats(pass.width(), pass.height(), pass.read_vectors());
  });
}

void VulkanMotionRenderer::blur(int current, bool with_flow, const Constants& constants) {
  translated([&] {
    blur_->draw(history_[current], history_[1 - current], with_flow ? &results_[3] : nullptr, constants);
    back_ = blur_->read_picture();
  });
}

std::vector<std::uint8_t> VulkanMotionRenderer::back_buffer() { return back_; }

void VulkanMotionRenderer::release() {
  flows_.clear();
  blur_.reset();  // the device stays for the next start
}

}  // namespace motion_engine::host
