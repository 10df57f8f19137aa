#pragma once
// The worker of one start: set-up, the frame loop and the clean-up that every end runs. The
// thread body is run(); tests drive set_up(), pass() and clean_up() one by one.

#include <cstdint>
#include <optional>
#include <vector>

#include "visual_engine/engine.h"
#include "visual_engine/port.h"
#include "visual_engine/zoom_input.h"

namespace visual_engine {

struct WorkerArgs {
  WindowId window = 0;
  std::uint32_t pid = 0;
  VisualParams params{};
  std::vector<float> lut;  // lutSize^3 x 3 floats, may be empty
};

// The source of the picture: the effect shader's text, built into the engine.
extern const char* const zoom_shader_source;

class VisualWorker {
 public:
  VisualWorker(Engine& engine, Port& port, WorkerArgs args);
  VisualWorker(const VisualWorker&) = delete;
  VisualWorker& operator=(const VisualWorker&) = delete;
  ~VisualWorker();  // clean-up when it has not run

  void run();
  // True when the worker came up and reported 0; false when it refused or failed (reported).
  bool set_up();
  // One pass of the frame loop; false when the worker ends.
  bool pass();
  void clean_up();

 private:
  template <class F>
  bool guarded(F&& step);
  bool set_up_steps();
  bool pass_steps();
  bool game_window_ready();
  void hide_overlay();
  void refuse(const char* text);

  Engine& engine_;
  Port& port_;
  WorkerArgs args_;
  ZoomInput input_;
  WheelHookState wheel_;

  bool apartment_ = false;
  std::optional<std::uint64_t> process_;
  ScreenRect monitor_;
  bool overlay_created_ = false;
  bool hook_started_ = false;
  bool cleaned_ = false;
  bool effects_ = false;

  double focus_time_ = 0;
  bool had_focus_ = false;
  bool capturing_ = false;
  bool overlay_visible_ = false;
  bool draw_pending_ = false;
  bool latency_ready_ = false;
  double last_present_ = 0;
  std::uint64_t window_frames_ = 0;
  double window_start_ = 0;
};

}  // namespace visual_engine
