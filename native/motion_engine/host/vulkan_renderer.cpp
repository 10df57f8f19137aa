/*
 * Draws the motion passes on a Vulkan device, either inside the call or on a thread of its own.
 * VulkanMotionRenderer runs each pass to its end and carries the flow results from pass to pass
 * through main memory. ProgramMotionRenderer only notes the frames and settings it is given;
 * presented() bundles them into one waiting slot, and draw_loop() takes the newest bundle and
 * draws it with a VulkanMotionRenderer that the thread alone owns. Each start and each stop of a
 * run gets a new number, by which the thread notices that its device or a half-drawn frame belongs
 * to the past.
 */
#include "motion_engine/host/vulkan_renderer.h"

#include <cstring>
#include <utility>

#include "motion_engine/host/host_port.h"
#include "platform/host/thread_priority.h"
#include "visual_engine/host/vulkan_renderer.h"

namespace motion_engine::host {

namespace {
using visual_engine::host::translated;

// The levels point into `chain` without copying, so it must stay alive and unchanged while they
// are in use.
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
  // Flow vectors need four floats per texel, the 16 bytes that read_vectors() divides by; the blur
  // writes an ordinary BGRA picture.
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
    // The flow binding is filled even without vectors: a single zero texel takes the place of
    // those from an earlier draw.
    const float none[4] = {0, 0, 0, 0};
    pass_->set_vectors(flow_binding, 1, 1, none);
  }
  pass_->submit(constants.data(), constants.size());
  // Waiting here makes draw() synchronous, so the result can be read, and the next pass can build
  // on it, as soon as it returns.
  pass_->wait();
}

std::vector<reference::Float4> MotionPass::read_vectors() {
  const std::vector<std::uint8_t> bytes = pass_->read_back();
  // A 60x33 result is 31680 bytes and gives 1980 texels.
  std::vector<reference::Float4> texels(bytes.size() / 16);
  std::memcpy(texels.data(), bytes.data(), texels.size() * 16);
  return texels;
}

std::vector<std::uint8_t> MotionPass::read_picture() { return pass_->read_back(); }

void MotionPass::read_picture_into(std::uint8_t* bgra) { pass_->read_back_into(bgra); }

VulkanMotionRenderer::~VulkanMotionRenderer() { release(); }

std::string VulkanMotionRenderer::device_name() {
  return translated([&] {
    if (!device_) device_ = gpu::Device::open();
    return device_->name();
  });
}

// The shader arguments are ignored because MotionPass fetches the built ones itself. A device that
// is already open, from device_name() or an earlier run, is used again.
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
    // With black in both slots, the first frame has a valid picture to be compared with, whichever
    // slot it lands in.
    history_[0] = history_[1] = reference::mip_chain(black.data(), width, height, width);
  });
}

void VulkanMotionRenderer::upload(int index, const CapturedFrame& frame) {
  history_[index] = reference::mip_chain(frame.bytes(), width_, height_, frame.surface_width);
}

void VulkanMotionRenderer::flow(int k, int current, const Constants& constants) {
  translated([&] {
    MotionPass& pass = *flows_.at(static_cast<std::size_t>(k));
    pass.draw(history_[current], history_[1 - current], k == 0 ? nullptr : &results_[k - 1], constants);
    // Read back so that the next finer pass, or the blur after k = 3, can take it as input. Passes
    // must therefore run from 0 to 3.
    results_[k] = reference::Texture::from_floats(pass.width(), pass.height(), pass.read_vectors());
  });
}

void VulkanMotionRenderer::blur(int current, bool with_flow, const Constants& constants) {
  translated([&] {
    blur_->draw(history_[current], history_[1 - current], with_flow ? &results_[3] : nullptr, constants);
  });
}

std::vector<std::uint8_t> VulkanMotionRenderer::back_buffer() {
  // There is no blur pass before create() or after release(), and the picture is then empty.
  if (!blur_) return {};
  return translated([&] { return blur_->read_picture(); });
}

void VulkanMotionRenderer::back_buffer_into(std::uint8_t* bgra) {
  if (blur_) translated([&] { blur_->read_picture_into(bgra); });
}

void VulkanMotionRenderer::release() {
  flows_.clear();
  blur_.reset();  // the device stays for the next start
}

ProgramMotionRenderer::ProgramMotionRenderer(std::function<void(const std::string& reason)> on_no_device)
    : on_no_device_(std::move(on_no_device)) {}

// The flag is set under the mutex so that the loop cannot miss it between testing its condition
// and going to sleep. A draw in progress stops at its next ended() check, and the join waits for
// that.
ProgramMotionRenderer::~ProgramMotionRenderer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgramMotionRenderer::create(std::int32_t width, std::int32_t height, std::int32_t base,
                                   const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&,
                                   const std::vector<std::uint8_t>&) {
  // The noted frames and settings are used without the mutex, so create(), upload(), flow(),
  // blur(), presented() and release() must not overlap one another. Only what the drawing thread
  // also reads is locked.
  history_[0] = history_[1] = CapturedFrame{};
  with_flow_ = false;
  {
    std::lock_guard lock(mutex_);
    // The new number makes the loop open a device for this run, even if it still holds one from
    // before.
    run_ = Run{run_.number + 1, true, width, height, base};
    waiting_.reset();
    last_.reset();
    if (ended_) {
      // Joining with the mutex held cannot deadlock: the loop sets ended_ under it and does not
      // take it again afterwards.
      thread_.join();  // it has returned already
      ended_ = false;
    }
    // A thread still closing the last run's device takes this run on itself.
    if (!thread_.joinable()) thread_ = std::thread([this] { draw_loop(); });
  }
  wake_.notify_all();
}

// Nothing is drawn yet; the frame is only noted, and the mask keeps the index within the pair.
void ProgramMotionRenderer::upload(int index, const CapturedFrame& frame) { history_[index & 1] = frame; }

void ProgramMotionRenderer::flow(int k, int, const Constants& constants) {
  flows_.at(static_cast<std::size_t>(k)) = constants;
}

void ProgramMotionRenderer::blur(int current, bool with_flow, const Constants& constants) {
  current_ = current & 1;
  with_flow_ = with_flow;
  blur_ = constants;
}

void ProgramMotionRenderer::presented() {
  const CapturedFrame& current = history_[current_];
  // A frame captured before the device opened has no pixels: nothing to draw.
  if (!current.has_pixels()) return;
  DrawnMotionPresent present;
  present.current = current;
  present.previous = history_[1 - current_];
  // Clearing both sources leaves a previous frame that plainly has no pixels; the loop draws black
  // in its place.
  if (!present.previous.has_pixels()) {
    present.previous.pixels.reset();
    present.previous.mapped.reset();
  }
  present.with_flow = with_flow_;
  present.flows = flows_;
  present.blur = blur_;
  {
    std::lock_guard lock(mutex_);
    // Until the device is open, and after release(), presents are dropped here, so no frame waits
    // for a device that may not come.
    if (!run_.open || !drawing_) return;
    waiting_ = std::move(present);  // one still waiting is dropped: only the newest is drawn
  }
  wake_.notify_all();
}

// Each draw takes its own copy of the sink, so a change counts from the next present the loop
// picks up. The sink is called on the drawing thread, without the mutex held.
void ProgramMotionRenderer::set_drawn_sink(DrawnSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void ProgramMotionRenderer::keep_pictures(bool on) {
  std::lock_guard lock(mutex_);
  keep_pictures_ = on;
}

// Empty before the run's first finished draw, and also when that draw was made while pictures were
// not kept.
std::vector<std::uint8_t> ProgramMotionRenderer::back_buffer() {
  std::lock_guard lock(mutex_);
  return last_ ? last_->picture : std::vector<std::uint8_t>{};
}

void ProgramMotionRenderer::release() {
  history_[0] = history_[1] = CapturedFrame{};
  {
    std::lock_guard lock(mutex_);
    // A repeated release changes nothing, and neither does one before the first create().
    if (!run_.open) return;
    // The number goes up on a stop as well, which makes ended() true for a frame being drawn. If a
    // start made run 1, its release makes 2 and the next start 3.
    run_ = Run{run_.number + 1, false, 0, 0, 2};
    waiting_.reset();
    drawing_ = false;
  }
  wake_.notify_all();
}

bool ProgramMotionRenderer::drawing() {
  std::lock_guard lock(mutex_);
  return drawing_;
}

std::optional<DrawnMotionPresent> ProgramMotionRenderer::last_present() {
  std::lock_guard lock(mutex_);
  return last_;
}

// create() does not reset the count, so it goes on across runs.
std::uint64_t ProgramMotionRenderer::draws() {
  std::lock_guard lock(mutex_);
  return draws_;
}

// Each turn handles one thing, in this order: the program's end, a closed run, a run without its
// device, a waiting present. The mutex is held while deciding and released for slow work, so the
// frame loop is not held up by Vulkan. After such work the state may have changed, which is why
// the branches go back to the top instead of carrying on.
void ProgramMotionRenderer::draw_loop() {
  // A draw on the CPU driver takes the processor for as long as it can; below everything else, and
  // with the driver's own threads (started with the device) below too, it only takes what the
  // frame loop and the rest of the program leave.
  platform::host::lower_this_threads_priority();
  std::unique_ptr<VulkanMotionRenderer> renderer;
  std::uint64_t built_for = 0;  // the run whose device and passes `renderer` holds (or failed to)
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] {
      // A closed run always passes this test, but the loop does not spin on it: the first turn
      // closes the device and the next, finding none, ends the thread.
      return stopping_ || !run_.open || built_for != run_.number || waiting_;
    });
    if (stopping_) break;
    if (!run_.open) {
      waiting_.reset();
      if (!renderer) break;  // nothing is left to draw on: the thread ends until the next start
      auto closing = std::move(renderer);
      lock.unlock();
      closing.reset();  // closes the device and its driver threads
      lock.lock();
      continue;
    }
    if (built_for != run_.number) {
      // Copied because a release() or create() may replace run_ once the mutex is free.
      const Run run = run_;
      lock.unlock();
      // The old device is closed before the new one is opened, so there are never two at once.
      renderer.reset();
      auto fresh = std::make_unique<VulkanMotionRenderer>();
      bool opened = true;
      try {
        fresh->create(run.width, run.height, run.base, {}, {}, {});
      } catch (...) {
        opened = false;
        fresh.reset();
      }
      if (!opened && !told_ && on_no_device_) on_no_device_("no Vulkan device could be opened");
      told_ = told_ || !opened;
      lock.lock();
      // Set after a failure too; otherwise the loop would try to open a device again and again
      // within the same run.
      built_for = run.number;
      renderer = std::move(fresh);
      // If run 3 was stopped while its device was opening, run_ is now at 4 and drawing_ stays
      // false; the next turn closes the device or builds for a newer run.
      drawing_ = renderer && run_.number == run.number;
      continue;
    }
    if (!waiting_) continue;
    DrawnMotionPresent present = std::move(*waiting_);
    waiting_.reset();
    if (!renderer) continue;
    // What the draw needs is copied while the mutex is still held, so that later changes to the
    // settings cannot reach into it.
    const std::uint64_t run = run_.number;
    const std::int32_t width = run_.width, height = run_.height;
    const bool keep = keep_pictures_;
    DrawnSink sink = sink_;
    // Takes the mutex itself, so it may be called only while the loop's own lock is released.
    const auto ended = [&] {
      std::lock_guard check(mutex_);
      return stopping_ || run_.number != run;
    };
    lock.unlock();
    bool drawn = false;
    try {
      CapturedFrame previous = present.previous;
      if (!previous.has_pixels()) {
        previous.mapped.reset();
        // Four zero bytes per pixel, 8294400 for 1920x1080. The present itself is left without
        // them, so a reader can still tell that there was no previous frame.
        previous.pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4, 0);
        previous.surface_width = width;
        previous.surface_height = height;
      }
      // The current frame always goes to slot 0 here, whichever slot it had in the history; that
      // is why the passes below are given 0 as `current`.
      renderer->upload(0, present.current);
      renderer->upload(1, previous);
      bool abandoned = false;
      if (present.with_flow)
        for (int k = 0; k < 4 && !abandoned; ++k) {
          renderer->flow(k, 0, present.flows[static_cast<std::size_t>(k)]);
          abandoned = ended();  // a stop need not wait for the rest of the frame
        }
      if (!abandoned) {
        renderer->blur(0, present.with_flow, present.blur);
        if (keep) present.picture = renderer->back_buffer();
        if (present.with_flow) present.flow = renderer->flow_result(3);
        present.width = width;
        present.height = height;
        drawn = true;
        // Read from the device into the screen's buffer: the one copy on its way there.
        if (sink && !ended()) sink(width, height, [&](std::uint8_t* bgra) { renderer->back_buffer_into(bgra); });
      }
    } catch (...) {
      // The device failed: this run goes on undrawn, as it would without one, and the last
      // picture stays.
      renderer.reset();
      if (!told_ && on_no_device_) on_no_device_("the Vulkan device failed to draw");
      told_ = true;
    }
    lock.lock();
    // Only the run that failed is marked undrawn; a newer one gets its own answer when its device
    // is opened.
    if (!renderer && run_.number == run) drawing_ = false;
    // A picture finished after its run ended is neither counted nor kept, so it cannot appear as
    // the result of a newer run.
    if (drawn && run_.number == run) {
      present.number = ++draws_;
      last_ = std::move(present);
    }
  }
  // Tells create() to join this thread and start another; without it, a later run would wait for a
  // thread that has gone.
  ended_ = true;
  lock.unlock();
  renderer.reset();
}

}  // namespace motion_engine::host
