#include <string_view>

#include "visual_engine/host/simulation.h"

// Emitted by the build from the glslang output (see CMakeLists.txt).
extern const std::vector<std::uint8_t> zoom_vs_spirv;
extern const std::vector<std::uint8_t> zoom_effect_spirv;
extern const std::vector<std::uint8_t> zoom_process_spirv;

namespace visual_engine::host {

const std::vector<std::uint8_t>& zoom_shader_spirv(std::string_view entry) {
  static const std::vector<std::uint8_t> none;
  if (entry == "vs") return zoom_vs_spirv;
  if (entry == "effect") return zoom_effect_spirv;
  if (entry == "process") return zoom_process_spirv;
  return none;
}

}  // namespace visual_engine::host
