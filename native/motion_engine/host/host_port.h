#pragma once
// The motion engine's whole port on this machine over one simulated platform state: the visual
// engine's clock, system, windows and capture simulators, the recording GPU and the built shaders.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "motion_engine/host/motion_gpu.h"
#include "motion_engine/host/vulkan_renderer.h"
#include "motion_engine/port.h"
#include "motion_engine/test_frames.h"
#include "platform/desktop.h"
#include "platform/displays.h"
#include "platform/processes.h"
#include "visual_engine/host/simulation.h"

namespace motion_engine::host {

// Hands out the SPIR-V compiled from the built-in source when the engine was built.
class BuiltShaders final : public visual_engine::ShaderCompiler {
 public:
  explicit BuiltShaders(Faults& faults) : faults_(faults) {}
  std::vector<std::uint8_t> compile(std::string_view source, std::string_view entry, std::string_view target) override;

 private:
  Faults& faults_;
};

// The SPIR-V of one entry point of the motion shader ("vs", "flow", "blur"); empty for others.
const std::vector<std::uint8_t>& motion_shader_spirv(std::string_view entry);

using motion_engine::pan_pixels;
using motion_engine::panning_pattern;

struct HostPortOptions {
  std::unique_ptr<MotionRenderer> renderer;       // none: the passes are recorded only
  std::unique_ptr<visual_engine::Clock> clock;    // default: the simulated clock
  // A desktop's own capture, GPU and window system over the simulated ones; none: the simulated.
  std::function<std::unique_ptr<visual_engine::CaptureSource>(visual_engine::Clock& clock,
                                                              visual_engine::CaptureSource& simulated)>
      capture;
  std::function<std::unique_ptr<MotionGpu>(SimulatedMotionGpu& recorded, visual_engine::CaptureSource& capture)> gpu;
  std::function<std::unique_ptr<visual_engine::WindowSystem>(
      visual_engine::WindowSystem& simulated, visual_engine::CaptureSource& capture, visual_engine::SystemInfo& system)>
      windows;
};

class HostPort {
 public:
  HostPort(platform::Desktop& desktop, platform::Displays& displays, platform::Processes& processes,
           HostPortOptions options);
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  Port& port() { return port_; }
  Faults& faults() { return faults_; }
  visual_engine::Clock& clock() { return *clock_; }
  visual_engine::host::SimulatedClock* simulated_clock();
  visual_engine::host::SimulatedSystem& system() { return system_; }
  visual_engine::host::SimulatedWindows& windows() { return windows_; }
  visual_engine::host::SimulatedCapture& capture() { return capture_; }
  SimulatedMotionGpu& gpu() { return gpu_; }
  // The program's port, HostPortOptions with program_port_options(): its renderer.
  ProgramMotionRenderer* program_renderer() { return dynamic_cast<ProgramMotionRenderer*>(gpu_.renderer()); }

 private:
  Faults faults_;
  std::unique_ptr<visual_engine::Clock> clock_;
  visual_engine::host::SimulatedSystem system_;
  visual_engine::host::SimulatedWindows windows_;
  visual_engine::host::SimulatedCapture capture_;
  SimulatedMotionGpu gpu_;
  BuiltShaders compiler_;
  std::unique_ptr<visual_engine::CaptureSource> own_capture_;
  std::unique_ptr<MotionGpu> own_gpu_;
  std::unique_ptr<visual_engine::WindowSystem> own_windows_;
  Port port_;
};

// The program's port: real time, the frames drawn on a Vulkan device (see ProgramMotionRenderer;
// with none, the engine runs undrawn and `on_no_device` is told once), and the scripted game's
// frames painted with panning_pattern while a device draws them.
HostPortOptions program_port_options(std::function<void(const std::string& reason)> on_no_device);
// What program_port_options() leaves to the port once it exists: the painter that asks its renderer.
void paint_while_drawing(HostPort& port);

}  // namespace motion_engine::host
