#pragma once
// The motion-smoothing replies: the motion engine's status and the windows it can run over.

#include <cstdint>
#include <string>

#include "core/json/json.h"

namespace generation {

// Reply of get_generation_status. The counters start from zero at every start of the engine; the
// motion engine leaves `dropped`, `last_drop` and `generated` at zero and empty.
struct GenerationStatus {
  bool running = false;
  bool visible = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t frames = 0;
  double submit_ms = 0;
  double capture_age_ms = 0;
  double fps = 0;
  std::int32_t error = 0;
  std::string message;
  std::uint64_t captured = 0;
  std::uint64_t dropped = 0;
  double max_prepare_ms = 0;
  std::string last_drop;
  std::uint64_t originals = 0;
  std::uint64_t generated = 0;
  double input_fps = 0;
};
const json::Record<GenerationStatus>& json_record(const GenerationStatus*);
std::string serialize_status(const GenerationStatus& status);

// One element of the reply of get_generation_targets.
struct GenerationTarget {
  std::string id;  // the window handle as unsigned decimal text
  std::uint32_t pid = 0;
  std::string title;
};
const json::Record<GenerationTarget>& json_record(const GenerationTarget*);
std::string serialize_target(const GenerationTarget& target);

}  // namespace generation
