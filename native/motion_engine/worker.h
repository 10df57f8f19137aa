#pragma once
// The worker of one start: set-up, the frame loop and the clean-up that every end runs. The
// thread body is run(); tests drive set_up(), pass() and clean_up() one by one.

#include <cstdint>
#include <optional>
#include <string_view>

#include "motion_engine/engine.h"
#include "motion_engine/port.h"

namespace motion_engine {

struct WorkerArgs {
  WindowId window = 0;
  std::uint32_t pid = 0;
  std::uint32_t source_fps = 60;  // never read
  std::uint32_t mode = 2;
};

struct Preset {
  const char* name;
  float strength;
  float exposure;
};
const Preset& preset_for(std::uint32_t mode);

// The flow pyramid's base: ceil(log2(max(H / 270, W / 480))), and 2 when that is below 3.
std::int32_t pyramid_base(std::int32_t width, std::int32_t height);

// The `Settings` buffer: pixelSize, level, strength, prediction, exposure, freshness, padding.
struct Settings {
  float pixel_size[2] = {0, 0};
  float level = 0;
  float strength = 0;
  float prediction = 0;
  float exposure = 0;
  float freshness = 0;
  float padding = 0;
};
Constants pack(const Settings& settings);
// The settings a pass was given, read back from its bytes.
Settings unpack(const Constants& bytes);
Settings flow_settings(std::int32_t width, std::int32_t height, std::int32_t base, int k);
Settings blur_settings(std::int32_t width, std::int32_t height, float strength, float exposure);

inline constexpr double run_limit_ms = 86'400'000.0;
inline constexpr double age_limit_ms = 50;

// The source of the flow and blur passes, built into the engine.
extern const char* const motion_shader_source;

class MotionWorker {
 public:
  MotionWorker(Engine& engine, Port& port, WorkerArgs args);
  MotionWorker(const MotionWorker&) = delete;
  MotionWorker& operator=(const MotionWorker&) = delete;
  ~MotionWorker();  // clean-up when it has not run

  void run();
  // True when the worker came up and reported 0; false when it failed (reported).
  bool set_up();
  // One pass of the frame loop; false when the worker ends.
  bool pass();
  void clean_up();

  std::int32_t base() const { return base_; }

 private:
  template <class F>
  bool guarded(F&& step);
  bool set_up_steps();
  bool pass_steps();
  bool target_ok();
  void short_sleep();
  void next_frame();  // the history flips and becomes valid

  Engine& engine_;
  Port& port_;
  WorkerArgs args_;
  const Preset& preset_;

  bool apartment_ = false;
  std::optional<std::uint64_t> process_;
  ScreenRect monitor_;
  std::int32_t base_ = 2;
  bool overlay_created_ = false;
  bool cleaned_ = false;

  double deadline_ = 0;
  double window_start_ = 0;
  std::uint64_t window_frames_ = 0;
  std::uint64_t originals_ = 0;
  bool shown_ = false;
  bool history_valid_ = false;
  bool gpu_pending_ = false;
  int current_ = 0;
};

}  // namespace motion_engine
