#include "motion_engine/host/host_port.h"


// Emitted by the build from the glslang output (see CMakeLists.txt).
extern const std::vector<std::uint8_t> motion_vs_spirv;
extern const std::vector<std::uint8_t> motion_flow_spirv;
extern const std::vector<std::uint8_t> motion_blur_spirv;

namespace motion_engine::host {

const std::vector<std::uint8_t>& motion_shader_spirv(std::string_view entry) {
  static const std::vector<std::uint8_t> none;
  if (entry == "vs") return motion_vs_spirv;
  if (entry == "flow") return motion_flow_spirv;
  if (entry == "blur") return motion_blur_spirv;
  return none;
}

std::vector<std::uint8_t> BuiltShaders::compile(std::string_view, std::string_view entry, std::string_view) {
  faults_.check("compile");
  const auto& code = motion_shader_spirv(entry);
  if (code.empty()) throw PortFailure{visual_engine::e_invalidarg};
  return code;
}

HostPort::HostPort(platform::Desktop& desktop, platform::Displays& displays, platform::Processes& processes,
                   HostPortOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_unique<visual_engine::host::SimulatedClock>()),
      system_(displays, faults_),
      windows_(desktop, processes, faults_),
      capture_(*clock_, desktop, faults_),
      gpu_(faults_, std::move(options.renderer)),
      compiler_(faults_),
      port_{*clock_, system_, windows_, capture_, gpu_, compiler_} {}

visual_engine::host::SimulatedClock* HostPort::simulated_clock() {
  return dynamic_cast<visual_engine::host::SimulatedClock*>(clock_.get());
}

}  // namespace motion_engine::host
