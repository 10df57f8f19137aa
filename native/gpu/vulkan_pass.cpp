/*
 * Draws three vertices through a caller's shader pair into an offscreen image and copies the
 * result to memory the CPU can read. Device::open picks a GPU and makes the queue and command pool
 * that its passes share. A FullScreenPass builds its fixed objects once; pictures and vectors set
 * later wait in staging buffers until submit records their upload, the draw and the copy back. One
 * command buffer and one fence serve all submissions of a pass, so methods that change its data
 * wait for the previous submission first. Failed Vulkan calls surface as VulkanError.
 */
#include "gpu/vulkan_pass.h"

#include <vulkan/vulkan.h>
#ifdef PYLARIX_KEEP_VULKAN_DRIVER
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>

namespace gpu {

namespace {

// A zeroed Vulkan structure of the given type.
template <class T>
T make(VkStructureType type) {
  // Value initialization leaves pNext null and the flags zero, so callers set only the fields that
  // differ.
  T value{};
  value.sType = type;
  return value;
}

void check(VkResult result, const char* what) {
  // Any code but VK_SUCCESS throws, even those that are not errors; finished() therefore sorts out
  // VK_NOT_READY before it calls this.
  if (result != VK_SUCCESS) throw VulkanError(result, what);
}

// Returns the first memory type that the resource accepts and that has all the wanted properties.
// Bit i of `bits` stands for type i: with bits 0b0110, type 0 is passed over and type 1 is
// returned if its flags include everything in `wanted`, otherwise type 2 is tried.
std::uint32_t memory_type(VkPhysicalDevice physical, std::uint32_t bits, VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(physical, &props);
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  throw VulkanError(VK_ERROR_OUT_OF_DEVICE_MEMORY, "finding a memory type");
}

}  // namespace

// The objects a Device owns; passes borrow them through State::h. A null handle means not created
// yet, which lets the destructor clean up after an open() that threw halfway.
struct Device::Handles {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  // Shared by the queue and the command pool, since command buffers may only be submitted to a
  // queue of their pool's family.
  std::uint32_t family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
};

Device::Device() : handles_(std::make_unique<Handles>()) {}

// Destroys children before parents: the pool, the device, then the instance. The wait comes first
// because objects still used by the GPU must not be destroyed.
Device::~Device() {
  Handles& h = *handles_;
  if (h.device) {
    vkDeviceWaitIdle(h.device);
    if (h.pool) vkDestroyCommandPool(h.device, h.pool, nullptr);
    vkDestroyDevice(h.device, nullptr);
  }
  if (h.instance) vkDestroyInstance(h.instance, nullptr);
}

std::shared_ptr<Device> Device::open() {
  // The shared_ptr owns the half-built device from here on, so a check that throws below still
  // runs the destructor on whatever exists by then.
  std::shared_ptr<Device> device(new Device());
  Handles& h = *device->handles_;
  auto app = make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Pylarix";
  // A negative viewport height, with which the pass flips y, is core Vulkan from 1.1 on.
  app.apiVersion = VK_API_VERSION_1_1;
  auto instance_info = make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instance_info.pApplicationInfo = &app;
  check(vkCreateInstance(&instance_info, nullptr, &h.instance), "vkCreateInstance");
#ifdef PYLARIX_KEEP_VULKAN_DRIVER
  // The sanitized build: Mesa's CPU driver leaks with every draw of a shader that branches on its
  // settings, inside the driver. The loader unloads the driver with the instance, and LeakSanitizer
  // cannot name a library that is gone, so the driver (when it is the one loaded) stays mapped
  // and its leaks are matched by name in tests/sanitize/leaks.supp.
  (void)dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif

  // The first call asks only for the count and the second fills the array. With no device at all,
  // the loop below does nothing and the null test after it throws.
  std::uint32_t count = 0;
  check(vkEnumeratePhysicalDevices(h.instance, &count, nullptr), "vkEnumeratePhysicalDevices");
  std::vector<VkPhysicalDevice> physicals(count);
  check(vkEnumeratePhysicalDevices(h.instance, &count, physicals.data()), "vkEnumeratePhysicalDevices");
  // A real GPU first; the CPU driver otherwise.
  std::stable_partition(physicals.begin(), physicals.end(), [](VkPhysicalDevice p) {
    // Only CPU or not matters here; the stable partition keeps the given order within both groups.
    // CPU, A, B becomes A, B, CPU.
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(p, &props);
    return props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU;
  });
  for (VkPhysicalDevice p : physicals) {
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &families, props.data());
    for (std::uint32_t i = 0; i < families; ++i)
      if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        h.physical = p;
        h.family = i;
        break;
      }
    // The break above leaves only the family loop, so the device loop needs its own exit; without
    // it a later device, perhaps the CPU one, would replace the choice.
    if (h.physical) break;
  }
  if (!h.physical) throw VulkanError(VK_ERROR_INITIALIZATION_FAILED, "finding a graphics device");
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(h.physical, &props);
  device->name_ = props.deviceName;

  // queue_info points at this value, so it has to live until vkCreateDevice returns.
  const float priority = 1.0f;
  auto queue_info = make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = h.family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  auto device_info = make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  check(vkCreateDevice(h.physical, &device_info, nullptr, &h.device), "vkCreateDevice");
  vkGetDeviceQueue(h.device, h.family, 0, &h.queue);
  auto pool_info = make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Lets run() reset its one command buffer by itself; without this flag only the whole pool could
  // be reset, including the buffers of other passes.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = h.family;
  check(vkCreateCommandPool(h.device, &pool_info, nullptr, &h.pool), "vkCreateCommandPool");
  return device;
}

namespace {

// A buffer with its own memory, mapped from creation until it is freed. There is no destructor:
// whoever holds one must pass it to free_buffer, and copies of the struct refer to the same
// objects.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
  // The size asked for, not the possibly larger allocation; read_back and set_table copy exactly
  // this many bytes.
  VkDeviceSize size = 0;
};

// An image with its own memory and a view over all its levels, released by free_image. Extent and
// level count are kept so that the setters can tell whether a new picture fits the existing image.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent3D extent{1, 1, 1};
  bool is_3d = false;
  std::uint32_t levels = 1;
  // The layout after the last recorded barrier, used as the old layout of the next one. A
  // transition recorded without barrier() would leave it stale.
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

}  // namespace

// What one pass owns, apart from the borrowed device handles. The maps are keyed by shader binding
// number, and operator[] adds an empty entry on first use, which the free functions accept.
struct FullScreenPass::State {
  // Points into the Device that the pass holds by shared_ptr, so it stays valid for the life of
  // the pass.
  Device::Handles* h = nullptr;
  std::int32_t width = 0, height = 0;
  PassLayout layout;
  Image target;
  // Each submit overwrites it with the new picture, so a result must be read before the next
  // submit.
  Buffer readback;
  Buffer uniforms;
  std::map<std::uint32_t, Image> textures;
  std::map<std::uint32_t, Buffer> staging;  // picture uploads, copied at the next submit
  std::map<std::uint32_t, std::vector<VkBufferImageCopy>> regions;  // of each staging buffer
  // Set when new data lies in staging and cleared when submit records the copy. Two set_picture
  // calls before one submit thus upload only the second picture. Tables never appear here, as
  // set_table uploads at once.
  std::map<std::uint32_t, bool> dirty;
  VkSampler sampler = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Stays true after the first submission. The fence is created unsignalled, so waiting on it
  // before anything was submitted would never end.
  bool submitted = false;

  VkDevice dev() const { return h->device; }

  // Gives each resource an allocation of its own, of the size the driver reports, which can exceed
  // the plain byte count because of alignment.
  VkDeviceMemory allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted) {
    auto alloc = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = memory_type(h->physical, req.memoryTypeBits, wanted);
    VkDeviceMemory memory;
    check(vkAllocateMemory(dev(), &alloc, nullptr, &memory), "vkAllocateMemory");
    return memory;
  }

  Buffer make_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    Buffer b;
    b.size = size;
    auto info = make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    check(vkCreateBuffer(dev(), &info, nullptr, &b.buffer), "vkCreateBuffer");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev(), b.buffer, &req);
    // Host visible so that it can be mapped, and coherent so that plain memcpy calls need no flush
    // or invalidate.
    b.memory = allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    check(vkBindBufferMemory(dev(), b.buffer, b.memory, 0), "vkBindBufferMemory");
    // Stays mapped; freeing the memory later unmaps it implicitly.
    check(vkMapMemory(dev(), b.memory, 0, size, 0, &b.mapped), "vkMapMemory");
    return b;
  }

  // Skips null handles and resets the struct, so calling it on an empty or already freed buffer
  // does nothing. The GPU must be done with the buffer.
  void free_buffer(Buffer& b) {
    if (b.buffer) vkDestroyBuffer(dev(), b.buffer, nullptr);
    if (b.memory) vkFreeMemory(dev(), b.memory, nullptr);
    b = {};
  }

  // Creates image, memory and view together. The new image is in the undefined layout, which is
  // also where Image::layout starts, so the first barrier() describes it correctly.
  Image make_image(VkFormat format, VkExtent3D extent, bool is_3d, VkImageUsageFlags usage, std::uint32_t levels = 1) {
    Image img;
    img.format = format;
    img.extent = extent;
    img.is_3d = is_3d;
    img.levels = levels;
    auto info = make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = is_3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = extent;
    info.mipLevels = levels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Optimal tiling has a layout private to the driver, so the texels are filled and read through
    // buffer copies rather than by mapping.
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    check(vkCreateImage(dev(), &info, nullptr, &img.image), "vkCreateImage");
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev(), img.image, &req);
    img.memory = allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    check(vkBindImageMemory(dev(), img.image, img.memory, 0), "vkBindImageMemory");
    auto view = make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = img.image;
    view.viewType = is_3d ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    // Covers all levels, so that the shader can sample any of them; a view of level 0 alone would
    // hide the rest.
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
    check(vkCreateImageView(dev(), &view, nullptr, &img.view), "vkCreateImageView");
    return img;
  }

  // The view goes before its image and the image before its memory. Empty images are accepted, as
  // with free_buffer.
  void free_image(Image& img) {
    if (img.view) vkDestroyImageView(dev(), img.view, nullptr);
    if (img.image) vkDestroyImage(dev(), img.image, nullptr);
    if (img.memory) vkFreeMemory(dev(), img.memory, nullptr);
    img = {};
  }

  // Records a layout change for all levels of the image. The tracked layout changes at recording
  // time, before the GPU runs anything, so command buffers must be submitted in the order they
  // were recorded.
  static void barrier(VkCommandBuffer cb, Image& img, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst,
                      VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    auto b = make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.oldLayout = img.layout;
    b.newLayout = to;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    // No change of queue ownership: one queue does all the work.
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img.image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, img.levels, 0, 1};
    vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    img.layout = to;
  }

  // Describes a copy of level 0 at full size. The row length and image height left at zero tell
  // Vulkan that the buffer is tightly packed.
  static VkBufferImageCopy whole(const Image& img) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = img.extent;
    return region;
  }

  // Brings the image into the transfer layout, copies the regions, then brings it into the layout
  // named in its descriptor. The first barrier waits for no earlier access, because run() has
  // already waited for the previous submission before it records.
  void copy_into(VkCommandBuffer cb, Image& img, Buffer& from, const std::vector<VkBufferImageCopy>& copies) {
    barrier(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    vkCmdCopyBufferToImage(cb, from.buffer, img.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           static_cast<std::uint32_t>(copies.size()), copies.data());
    // Makes the copied texels visible to the fragment shader; without it the draw could sample
    // before the copy is done.
    barrier(cb, img, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }

  // Waits for this pass's last submission, not for the queue. The fence stays signalled
  // afterwards, so further calls return at once until run() resets it.
  void wait_idle() {
    if (submitted) {
      check(vkWaitForFences(dev(), 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    }
  }

  // Records `record` into the command buffer, submits it with the fence.
  template <class F>
  void run(F record) {
    // Neither the fence nor the command buffer may be reset while the GPU still uses them.
    wait_idle();
    check(vkResetFences(dev(), 1, &fence), "vkResetFences");
    check(vkResetCommandBuffer(commands, 0), "vkResetCommandBuffer");
    auto begin = make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
    // Called here and now, before run() returns, so the lambdas may capture locals by reference.
    record(commands);
    check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
    auto submit = make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // Queue and command pool are shared by the passes of a device, and Vulkan requires access to
    // them to be serialized. No lock is taken here, so that is up to the callers.
    check(vkQueueSubmit(h->queue, 1, &submit, fence), "vkQueueSubmit");
    submitted = true;
  }

  // Points the descriptor set at the current view of the texture. It must follow each make_image
  // for that binding, or the set would still name the destroyed view, and it must come after
  // wait_idle, since a set in use by the GPU may not be updated.
  void write_texture_descriptor(std::uint32_t binding) {
    VkDescriptorImageInfo image{VK_NULL_HANDLE, textures[binding].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto write = make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(dev(), 1, &write, 0, nullptr);
  }

  // Vulkan takes SPIR-V as 32-bit words, so the bytes are copied into storage aligned for them.
  // The copy is needed only during the call; the caller destroys the returned module.
  VkShaderModule module(const std::vector<std::uint8_t>& spirv) {
    auto info = make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    std::vector<std::uint32_t> words((spirv.size() + 3) / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());
    info.codeSize = spirv.size();
    info.pCode = words.data();
    VkShaderModule m;
    check(vkCreateShaderModule(dev(), &info, nullptr, &m), "vkCreateShaderModule");
    return m;
  }
};

// Builds the objects in order of dependency: the framebuffer needs the render pass and target, and
// the pipeline needs the layout and render pass. Target, readback, framebuffer, viewport and
// scissor are all made from width and height, so another size takes another pass.
FullScreenPass::FullScreenPass(std::shared_ptr<Device> device, std::int32_t width, std::int32_t height,
                               const std::vector<std::uint8_t>& vertex_spirv, const std::string& vertex_entry,
                               const std::vector<std::uint8_t>& fragment_spirv, const std::string& fragment_entry,
                               const PassLayout& layout)
    : device_(std::move(device)), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.h = &device_->handles();
  s.width = width;
  s.height = height;
  s.layout = layout;
  const VkDevice dev = s.dev();

  const bool floats = layout.target == PassLayout::Target::rgba32f;
  const VkFormat target_format = floats ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_B8G8R8A8_UNORM;
  s.target = s.make_image(target_format, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1},
                          false, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  // Four floats take 16 bytes a pixel, BGRA bytes take 4: at 1920 x 1080 that is 33177600 or
  // 8294400 bytes.
  s.readback = s.make_buffer(static_cast<VkDeviceSize>(width) * height * (floats ? 16 : 4), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  // Vulkan forbids buffers of size zero, so a layout without uniforms still gets 16 bytes to bind.
  s.uniforms = s.make_buffer(std::max<std::uint32_t>(layout.uniform_size, 16), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);

  auto sampler = make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // The zeroed default would clamp sampling to level 0, and the smaller levels from
  // set_picture_levels would never be used.
  sampler.maxLod = VK_LOD_CLAMP_NONE;
  check(vkCreateSampler(dev, &sampler, nullptr, &s.sampler), "vkCreateSampler");

  VkAttachmentDescription attachment{};
  attachment.format = target_format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Undefined discards the old pixels, which the clear overwrites anyway, so the pass can start
  // whatever layout the last submit left behind.
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The render pass itself moves the target to the layout from which submit copies, so barrier()
  // is not used for it and its tracked layout is not kept up.
  attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  auto pass = make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  pass.attachmentCount = 1;
  pass.pAttachments = &attachment;
  pass.subpassCount = 1;
  pass.pSubpasses = &subpass;
  check(vkCreateRenderPass(dev, &pass, nullptr, &s.render_pass), "vkCreateRenderPass");
  auto fb = make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fb.renderPass = s.render_pass;
  fb.attachmentCount = 1;
  fb.pAttachments = &s.target.view;
  fb.width = static_cast<std::uint32_t>(width);
  fb.height = static_cast<std::uint32_t>(height);
  fb.layers = 1;
  check(vkCreateFramebuffer(dev, &fb, nullptr, &s.framebuffer), "vkCreateFramebuffer");

  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // Textures and sampler have separate bindings, so the one sampler serves all textures. Binding
  // numbers must differ from each other within the layout.
  for (const TextureSlot& t : layout.textures)
    bindings.push_back({t.binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  bindings.push_back({layout.sampler_binding, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  // Visible to the vertex shader too, unlike the textures and the sampler.
  bindings.push_back({layout.uniform_binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr});
  auto set_info = make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  set_info.pBindings = bindings.data();
  check(vkCreateDescriptorSetLayout(dev, &set_info, nullptr, &s.set_layout), "vkCreateDescriptorSetLayout");
  auto pl = make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &s.set_layout;
  check(vkCreatePipelineLayout(dev, &pl, nullptr, &s.pipeline_layout), "vkCreatePipelineLayout");

  // A pool size may not be zero, so a layout without textures still reserves one image descriptor.
  VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, static_cast<std::uint32_t>(std::max<std::size_t>(1, layout.textures.size()))},
      {VK_DESCRIPTOR_TYPE_SAMPLER, 1},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
  auto dp = make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dp.maxSets = 1;
  dp.poolSizeCount = 3;
  dp.pPoolSizes = sizes;
  check(vkCreateDescriptorPool(dev, &dp, nullptr, &s.descriptor_pool), "vkCreateDescriptorPool");
  auto da = make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  da.descriptorPool = s.descriptor_pool;
  da.descriptorSetCount = 1;
  da.pSetLayouts = &s.set_layout;
  check(vkAllocateDescriptorSets(dev, &da, &s.set), "vkAllocateDescriptorSets");

  // The sampler and the uniform buffer are never replaced, so their descriptors are written just
  // once; those of the textures are rewritten whenever an image is recreated.
  VkDescriptorImageInfo sampler_info{s.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkDescriptorBufferInfo uniform_info{s.uniforms.buffer, 0, s.uniforms.size};
  VkWriteDescriptorSet writes[2] = {make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
                                    make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET)};
  writes[0].dstSet = s.set;
  writes[0].dstBinding = layout.sampler_binding;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  writes[0].pImageInfo = &sampler_info;
  writes[1].dstSet = s.set;
  writes[1].dstBinding = layout.uniform_binding;
  writes[1].descriptorCount = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[1].pBufferInfo = &uniform_info;
  vkUpdateDescriptorSets(dev, 2, writes, 0, nullptr);

  const VkShaderModule vs = s.module(vertex_spirv);
  const VkShaderModule fs = s.module(fragment_spirv);
  VkPipelineShaderStageCreateInfo stages[2] = {
      make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = vertex_entry.c_str();
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = fragment_entry.c_str();
  // Left empty: no vertex buffer is bound, so the vertex shader has to derive its positions from
  // the vertex index.
  auto input = make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto assembly = make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Flipped: D3D clip space has y up.
  VkViewport viewport{0, static_cast<float>(height), static_cast<float>(width), -static_cast<float>(height), 0, 1};
  // The scissor is not flipped and stays in pixels from the top left. For the viewport at height
  // 100, clip y = 1 lands on 0, the top, and y = -1 on 100.
  VkRect2D scissor{{0, 0}, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
  auto vp = make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  vp.viewportCount = 1;
  vp.pViewports = &viewport;
  vp.scissorCount = 1;
  vp.pScissors = &scissor;
  auto raster = make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // The flipped viewport reverses the apparent winding, so with culling on the triangle could
  // vanish.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1;
  auto ms = make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};  // no blending: colour and alpha are written as they are
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  auto cb = make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  auto pipe = make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  pipe.stageCount = 2;
  pipe.pStages = stages;
  pipe.pVertexInputState = &input;
  pipe.pInputAssemblyState = &assembly;
  pipe.pViewportState = &vp;
  pipe.pRasterizationState = &raster;
  pipe.pMultisampleState = &ms;
  pipe.pColorBlendState = &cb;
  pipe.layout = s.pipeline_layout;
  pipe.renderPass = s.render_pass;
  // The result is checked only after both modules are destroyed, so that a failed pipeline does
  // not leave them behind. A finished pipeline no longer needs them.
  const VkResult made = vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &pipe, nullptr, &s.pipeline);
  vkDestroyShaderModule(dev, vs, nullptr);
  vkDestroyShaderModule(dev, fs, nullptr);
  check(made, "vkCreateGraphicsPipelines");

  auto ca = make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ca.commandPool = s.h->pool;
  ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ca.commandBufferCount = 1;
  check(vkAllocateCommandBuffers(dev, &ca, &s.commands), "vkAllocateCommandBuffers");
  auto fence = make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // Has to exist, like the command buffer, before the loop below, because set_table submits its
  // upload straight away.
  check(vkCreateFence(dev, &fence, nullptr, &s.fence), "vkCreateFence");

  // Every texture starts as one black texel, so that an unused one is still bound.
  for (const TextureSlot& t : layout.textures) {
    // Pictures and tables start opaque and vectors start at zero in all four parts. The first two
    // kinds wait for the first submit, while a table is uploaded during construction.
    if (t.kind == TextureSlot::Kind::picture_2d) {
      const std::uint8_t black[4] = {0, 0, 0, 255};
      set_picture(t.binding, 1, 1, black, 1);
    } else if (t.kind == TextureSlot::Kind::vectors_2d) {
      const float none[4] = {0, 0, 0, 0};
      set_vectors(t.binding, 1, 1, none);
    } else {
      const float black[4] = {0, 0, 0, 1};
      set_table(t.binding, 1, black);
    }
  }
}

// Undoes the constructor roughly in reverse. Null checks cover handles, and the Device is still
// alive here because device_ is released only after this body.
FullScreenPass::~FullScreenPass() {
  State& s = *state_;
  const VkDevice dev = s.dev();
  // Waits for all work on the device, including that of other passes.
  vkDeviceWaitIdle(dev);
  if (s.fence) vkDestroyFence(dev, s.fence, nullptr);
  // Handed back one by one because the pool belongs to the Device and outlives the pass.
  if (s.commands) vkFreeCommandBuffers(dev, s.h->pool, 1, &s.commands);
  if (s.pipeline) vkDestroyPipeline(dev, s.pipeline, nullptr);
  // Destroying the pool also frees the descriptor set, which therefore has no call of its own.
  if (s.descriptor_pool) vkDestroyDescriptorPool(dev, s.descriptor_pool, nullptr);
  if (s.pipeline_layout) vkDestroyPipelineLayout(dev, s.pipeline_layout, nullptr);
  if (s.set_layout) vkDestroyDescriptorSetLayout(dev, s.set_layout, nullptr);
  if (s.framebuffer) vkDestroyFramebuffer(dev, s.framebuffer, nullptr);
  if (s.render_pass) vkDestroyRenderPass(dev, s.render_pass, nullptr);
  if (s.sampler) vkDestroySampler(dev, s.sampler, nullptr);
  for (auto& [binding, img] : s.textures) s.free_image(img);
  for (auto& [binding, b] : s.staging) s.free_buffer(b);
  s.free_buffer(s.uniforms);
  s.free_buffer(s.readback);
  s.free_image(s.target);
}

// Stores a BGRA picture for the next submit. Its rows may be longer than the picture:
// stride_pixels counts pixels, not bytes, and must be at least width. The source is copied before
// the call returns, so the caller may reuse it.
void FullScreenPass::set_picture(std::uint32_t binding, std::int32_t width, std::int32_t height,
                                 const std::uint8_t* bgra, std::int32_t stride_pixels) {
  State& s = *state_;
  // The last submission may still be reading the staging buffer or sampling the image that is
  // replaced below.
  s.wait_idle();
  Image& img = s.textures[binding];
  const VkExtent3D extent{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
  // A picture of the same size reuses image, staging buffer and descriptor, so a stream of equal
  // frames allocates nothing on the GPU.
  if (!img.image || img.extent.width != extent.width || img.extent.height != extent.height) {
    s.free_image(img);
    s.free_buffer(s.staging[binding]);
    img = s.make_image(VK_FORMAT_B8G8R8A8_UNORM, extent, false,
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    s.staging[binding] = s.make_buffer(static_cast<VkDeviceSize>(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    s.write_texture_descriptor(binding);
  }
  s.regions[binding] = {State::whole(img)};
  auto* out = static_cast<std::uint8_t*>(s.staging[binding].mapped);
  // Closes the gaps between rows: with width 100 and stride 128, each row reads 400 bytes, then
  // the source advances by 512 and the staging buffer by 400.
  for (std::int32_t y = 0; y < height; ++y)
    std::memcpy(out + static_cast<std::size_t>(y) * width * 4, bgra + static_cast<std::size_t>(y) * stride_pixels * 4,
                static_cast<std::size_t>(width) * 4);
  s.dirty[binding] = true;
}

// Stores a picture with its own mip levels, largest first. Each level must have the size Vulkan
// gives it, half the previous one rounded down but at least 1, and its rows must be tightly
// packed, as there is no stride.
void FullScreenPass::set_picture_levels(std::uint32_t binding, const std::vector<PictureLevel>& levels) {
  State& s = *state_;
  s.wait_idle();
  Image& img = s.textures[binding];
  // at(0) throws std::out_of_range for an empty list, which also covers the plain index after it.
  const VkExtent3D extent{static_cast<std::uint32_t>(levels.at(0).width), static_cast<std::uint32_t>(levels[0].height), 1};
  const auto count = static_cast<std::uint32_t>(levels.size());
  VkDeviceSize bytes = 0;
  // All levels share one staging buffer, back to back: 4 x 4, 2 x 2 and 1 x 1 take 64 + 16 + 4 =
  // 84 bytes, at offsets 0, 64 and 80.
  for (const PictureLevel& l : levels) bytes += static_cast<VkDeviceSize>(l.width) * l.height * 4;
  // The level count is compared too, because an image's number of levels is fixed when it is
  // created.
  if (!img.image || img.extent.width != extent.width || img.extent.height != extent.height || img.levels != count) {
    s.free_image(img);
    s.free_buffer(s.staging[binding]);
    img = s.make_image(VK_FORMAT_B8G8R8A8_UNORM, extent, false,
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, count);
    s.staging[binding] = s.make_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    s.write_texture_descriptor(binding);
  }
  std::vector<VkBufferImageCopy> copies;
  VkDeviceSize offset = 0;
  auto* out = static_cast<std::uint8_t*>(s.staging[binding].mapped);
  for (std::uint32_t i = 0; i < count; ++i) {
    const PictureLevel& l = levels[i];
    const std::size_t size = static_cast<std::size_t>(l.width) * l.height * 4;
    std::memcpy(out + offset, l.bgra, size);
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    // The second value is the mip level, so each region fills its own level from its own offset.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
    region.imageExtent = {static_cast<std::uint32_t>(l.width), static_cast<std::uint32_t>(l.height), 1};
    copies.push_back(region);
    offset += size;
  }
  s.regions[binding] = std::move(copies);
  s.dirty[binding] = true;
}

// Like set_picture, but with four floats a texel, so 16 bytes, and with tightly packed rows. The
// values reach the shader as they are, without scaling to 0..1.
void FullScreenPass::set_vectors(std::uint32_t binding, std::int32_t width, std::int32_t height, const float* rgba) {
  State& s = *state_;
  s.wait_idle();
  Image& img = s.textures[binding];
  const VkExtent3D extent{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
  const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * height * 16;
  if (!img.image || img.extent.width != extent.width || img.extent.height != extent.height) {
    s.free_image(img);
    s.free_buffer(s.staging[binding]);
    img = s.make_image(VK_FORMAT_R32G32B32A32_SFLOAT, extent, false,
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    s.staging[binding] = s.make_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    s.write_texture_descriptor(binding);
  }
  std::memcpy(s.staging[binding].mapped, rgba, bytes);
  s.regions[binding] = {State::whole(img)};
  s.dirty[binding] = true;
}

// Replaces a cube-shaped 3D texture and uploads it before returning, unlike the other setters. The
// input holds size * size * size texels of four floats, x running fastest, then y, then z; size 33
// gives 35937 texels, or 574992 bytes.
void FullScreenPass::set_table(std::uint32_t binding, std::uint32_t size, const float* rgba) {
  State& s = *state_;
  Image& img = s.textures[binding];
  // Needed before free_image, since the last submission may still be sampling the old table.
  s.wait_idle();
  s.free_image(img);
  img = s.make_image(VK_FORMAT_R32G32B32A32_SFLOAT, {size, size, size}, true,
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  Buffer upload = s.make_buffer(static_cast<VkDeviceSize>(size) * size * size * 16, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  std::memcpy(upload.mapped, rgba, upload.size);
  s.write_texture_descriptor(binding);
  s.run([&](VkCommandBuffer cb) { s.copy_into(cb, img, upload, {State::whole(img)}); });
  // The copy reads from `upload`, so that buffer may be freed only once the GPU is done.
  s.wait_idle();
  s.free_buffer(upload);
}

// Starts one draw and returns without waiting for it; finished() polls for its end, and wait() or
// the read functions block until then.
void FullScreenPass::submit(const void* uniforms, std::size_t size) {
  State& s = *state_;
  s.wait_idle();
  // Bytes beyond the buffer are dropped. A shorter block leaves the rest of the buffer as the
  // previous submit had it.
  std::memcpy(s.uniforms.mapped, uniforms, std::min<std::size_t>(size, s.uniforms.size));
  s.run([&](VkCommandBuffer cb) {
    // Uploads are recorded before the render pass begins, because copies are not allowed inside
    // one and the draw needs the new texels.
    for (auto& [binding, dirty] : s.dirty)
      if (dirty) {
        s.copy_into(cb, s.textures[binding], s.staging[binding], s.regions[binding]);
        dirty = false;
      }
    // All zeros, so pixels that the shaders leave untouched come out as transparent black.
    VkClearValue clear{};
    auto begin = make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = s.render_pass;
    begin.framebuffer = s.framebuffer;
    begin.renderArea = {{0, 0}, {static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline_layout, 0, 1, &s.set, 0, nullptr);
    // Three vertices make one triangle; the shader has to place them so that it covers the whole
    // target.
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height), 1};
    // Part of the same submission, so once the fence is signalled the picture is already in the
    // readback buffer. The zero row length in `region` packs its rows tightly.
    vkCmdCopyImageToBuffer(cb, s.target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.readback.buffer, 1, &region);
  });
}

// Polls without blocking. It answers true before the first submit as well, so true alone does not
// mean that a picture exists.
bool FullScreenPass::finished() {
  State& s = *state_;
  if (!s.submitted) return true;
  const VkResult r = vkGetFenceStatus(s.dev(), s.fence);
  // Still running is a normal answer here, so it is taken out before check() would throw on it.
  if (r == VK_NOT_READY) return false;
  check(r, "vkGetFenceStatus");
  return true;
}

void FullScreenPass::wait() { state_->wait_idle(); }

// Returns a copy of the last submitted picture, waiting for it if need be: rows without padding,
// in BGRA bytes or in floats according to the layout's target. A submit must have come before.
std::vector<std::uint8_t> FullScreenPass::read_back() {
  State& s = *state_;
  s.wait_idle();
  const auto* p = static_cast<const std::uint8_t*>(s.readback.mapped);
  return {p, p + s.readback.size};
}

// Does the same without allocating. `out` must have room for width * height * 4 bytes, or * 16 for
// the float target; its size is not checked.
void FullScreenPass::read_back_into(std::uint8_t* out) {
  State& s = *state_;
  s.wait_idle();
  std::memcpy(out, s.readback.mapped, s.readback.size);
}

}  // namespace gpu
