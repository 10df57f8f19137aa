#pragma once
// The motion engine's port on Windows: the visual engine's Win32 clock, system, windows, test
// frame source and D3DCompile, and the motion passes on Direct3D 11.
//
// As for the visual engine, Graphics Capture and DirectComposition are not in this build: without
// a test frame source the port says capture is not supported and a start fails with E_NOTIMPL
// ("WGC capture stopped (0x80004001)"). With one, frames of motion_engine::panning_pattern are
// captured and presented into a texture whose last picture the port gives back for reading.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine_shell/win32/texture_presentation.h"
#include "motion_engine/host/drawn_present.h"
#include "motion_engine/port.h"
#include "visual_engine/win32/win32_port.h"

namespace motion_engine::win32 {

using visual_engine::win32::Driver;
using visual_engine::win32::Win32PortOptions;
// A present with what it was drawn from, as on this machine; the flow is not read back.
using MotionPresented = host::DrawnMotionPresent;

// The passes as the engine lays them out: the history pair at t0 and t1 with full mip chains
// (made by GenerateMips), the coarser or finest flow at t2, the 32-byte settings at b0, the
// linear clamped sampler at s0, four RGBA float flow targets, an event query per frame. It
// presents through the engines' texture presentation and keeps the last picture for reading; the
// overlay is only recorded.
class D3D11MotionGpu final : public MotionGpu {
 public:
  explicit D3D11MotionGpu(Driver driver);
  ~D3D11MotionGpu() override;
  D3D11MotionGpu(const D3D11MotionGpu&) = delete;
  D3D11MotionGpu& operator=(const D3D11MotionGpu&) = delete;

  std::optional<MotionPresented> last_present();
  bool overlay_visible();

  // For tests of single passes: a history texture's levels given whole (BGRA rows, finest first),
  // a flow texture's content (RGBA floats of its size), and what a pass drew.
  void set_history_levels(int index, const std::vector<std::vector<std::uint8_t>>& levels);
  void set_flow(int k, std::int32_t width, std::int32_t height, const std::vector<std::array<float, 4>>& texels);
  std::vector<std::array<float, 4>> read_flow(int k);
  std::vector<std::uint8_t> read_target();
  std::pair<std::int32_t, std::int32_t> flow_size(int k);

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
  struct Objects;
  Driver driver_;
  engine_shell::win32::TexturePresentation presentation_;
  std::unique_ptr<Objects> gpu_;
  std::mutex mutex_;
  std::optional<MotionPresented> last_;
};

class Win32Port {
 public:
  explicit Win32Port(Win32PortOptions options);
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  Port& port() { return port_; }
  D3D11MotionGpu& gpu() { return gpu_; }
  visual_engine::win32::TestFrameSource& frames() { return frames_; }

 private:
  std::unique_ptr<visual_engine::Clock> clock_;
  visual_engine::win32::Win32System system_;
  visual_engine::win32::Win32Windows windows_;
  visual_engine::win32::TestFrameSource frames_;
  D3D11MotionGpu gpu_;
  visual_engine::win32::D3DCompiler compiler_;
  Port port_;
};

}  // namespace motion_engine::win32
