#pragma once
// What the motion engine needs of the system. The clock, system information, window system,
// capture source and shader compiler are the visual engine's; the GPU side is the motion
// engine's own: two history textures with mip chains, four flow textures, the flow and blur
// passes, an event query and the overlay's composition swap chain. A Windows back end implements
// it with D3D11, DXGI, DirectComposition and Graphics Capture; motion_engine/host on this machine.
//
// Failing calls throw visual_engine::PortFailure with their HRESULT.

#include <array>
#include <cstdint>
#include <vector>

#include "visual_engine/port.h"

namespace motion_engine {

using visual_engine::CapturedFrame;
using visual_engine::HResult;
using visual_engine::PortFailure;
using visual_engine::ScreenRect;
using visual_engine::WindowId;

// The 32-byte `Settings` constant buffer, as written before every pass.
using Constants = std::array<std::uint8_t, 32>;

class MotionGpu {
 public:
  virtual ~MotionGpu() = default;
  // The device on the adapter that drives the primary monitor (none found: E_FAIL), GPU thread
  // priority 7, wrapped for Graphics Capture.
  virtual void create_device() = 0;
  // "Pylarix Motion Blur": layered, topmost, click-through, no-activate, excluded from capture
  // (read back), hidden, over the rectangle.
  virtual void create_overlay(const ScreenRect& monitor) = 0;
  // Composition swap chain of the size, latency 1 with its waitable object, target and visual.
  virtual void create_swap_chain(std::int32_t width, std::int32_t height) = 0;
  // History textures (full mip chains), the back buffer's render target and flow texture k of
  // max(1, width >> s) by max(1, height >> s), s = base + 3 - k.
  virtual void create_textures(std::int32_t width, std::int32_t height, std::int32_t base) = 0;
  // The three shaders, the constant buffer, the sampler and the event query, bound once.
  virtual void create_pipeline(const std::vector<std::uint8_t>& vs, const std::vector<std::uint8_t>& flow,
                               const std::vector<std::uint8_t>& blur) = 0;
  // Copies (0, 0) to (width, height) of the frame into history texture `index` and builds its mips.
  virtual void copy_to_history(const CapturedFrame& frame, int index) = 0;
  // Flow pass k into flow texture k from history `current`, the other history and flow k - 1.
  virtual void flow_pass(int k, int current, const Constants& constants) = 0;
  // The blur pass into the back buffer; without flow the flow texture is unbound.
  virtual void blur_pass(int current, bool with_flow, const Constants& constants) = 0;
  virtual void end_frame() = 0;     // ends the event query and flushes
  virtual bool frame_done() = 0;    // asks the query without flushing; throws on failure
  virtual HResult present() = 0;    // sync 0, do-not-wait
  virtual HResult removed_reason() = 0;
  virtual void show_overlay(WindowId insert_after) = 0;
  virtual void hide_overlay() = 0;
  virtual void release() = 0;          // every graphics object, in reverse order of creation
  virtual void destroy_overlay() = 0;  // hide and destroy, when it exists
};

struct Port {
  visual_engine::Clock& clock;
  visual_engine::SystemInfo& system;
  visual_engine::WindowSystem& windows;
  visual_engine::CaptureSource& capture;
  MotionGpu& gpu;
  visual_engine::ShaderCompiler& compiler;
};

}  // namespace motion_engine
