/*
 * Assembles a complete port from simulators, the built shaders and whatever replacements the
 * options bring. The constructor builds the simulators first, lets the option functions wrap them,
 * and then fills port_ with references to the parts chosen. For the program,
 * program_port_options() comes before construction and paint_while_drawing() after it, because the
 * painter needs the finished port's renderer.
 */
#include "motion_engine/host/host_port.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "visual_engine/host/host_port.h"

// Emitted by the build from the glslang output (see CMakeLists.txt).
extern const std::vector<std::uint8_t> motion_vs_spirv;
extern const std::vector<std::uint8_t> motion_flow_spirv;
extern const std::vector<std::uint8_t> motion_blur_spirv;

namespace motion_engine::host {

// Returns references to objects of static lifetime, so a caller may keep them; an unknown entry
// gets the shared empty vector, which compile() turns into a failure.
const std::vector<std::uint8_t>& motion_shader_spirv(std::string_view entry) {
  static const std::vector<std::uint8_t> none;
  if (entry == "vs") return motion_vs_spirv;
  if (entry == "flow") return motion_flow_spirv;
  if (entry == "blur") return motion_blur_spirv;
  return none;
}

// Only the entry name selects the code; source text and target are ignored. A fault set for
// "compile" comes before the lookup.
std::vector<std::uint8_t> BuiltShaders::compile(std::string_view, std::string_view entry, std::string_view) {
  faults_.check("compile");
  const auto& code = motion_shader_spirv(entry);
  if (code.empty()) throw PortFailure{visual_engine::e_invalidarg};
  return code;
}

// Members are initialized in the order the header declares them, whatever the order here. Each
// replacement may use those before it: the GPU gets the replaced capture if there is one, and the
// windows do too. Moving port_ ahead of the own_ members would make it read pointers not yet set.
HostPort::HostPort(platform::Desktop& desktop, platform::Displays& displays, platform::Processes& processes,
                   HostPortOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_unique<visual_engine::host::SimulatedClock>()),
      system_(displays, faults_),
      windows_(desktop, processes, faults_),
      capture_(*clock_, desktop, faults_),
      gpu_(faults_, std::move(options.renderer)),
      compiler_(faults_),
      own_capture_(options.capture ? options.capture(*clock_, capture_) : nullptr),
      own_gpu_(options.gpu ? options.gpu(gpu_, own_capture_ ? *own_capture_ : capture_) : nullptr),
      own_windows_(options.windows ? options.windows(windows_, own_capture_ ? *own_capture_ : capture_, system_) : nullptr),
      port_{*clock_,
            system_,
            own_windows_ ? *own_windows_ : static_cast<visual_engine::WindowSystem&>(windows_),
            own_capture_ ? *own_capture_ : static_cast<visual_engine::CaptureSource&>(capture_),
            own_gpu_ ? *own_gpu_ : static_cast<MotionGpu&>(gpu_),
            compiler_} {}

HostPortOptions program_port_options(std::function<void(const std::string& reason)> on_no_device) {
  HostPortOptions options;
  options.renderer = std::make_unique<ProgramMotionRenderer>(std::move(on_no_device));
  options.clock = std::make_unique<visual_engine::host::SteadyClock>();
  return options;
}

void paint_while_drawing(HostPort& port) {
  MotionRenderer* renderer = port.gpu().renderer();
  // Painting a frame that nothing will draw only costs the frame loop its time.
  port.capture().set_painter([renderer](std::uint64_t index, std::int32_t width, std::int32_t height) {
    // An empty vector stands for a frame without pixels, which ProgramMotionRenderer::presented()
    // skips.
    return renderer && renderer->drawing() ? panning_pattern(index, width, height) : std::vector<std::uint8_t>{};
  });
}

// Null when the options brought another kind of clock, as program_port_options() does.
visual_engine::host::SimulatedClock* HostPort::simulated_clock() {
  return dynamic_cast<visual_engine::host::SimulatedClock*>(clock_.get());
}

}  // namespace motion_engine::host
