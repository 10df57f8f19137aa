#pragma once
// The player's keys and wheel, and the animation that moves the shown magnification towards its
// goal. Keys are polled once per pass of the worker; the wheel arrives through a low-level mouse
// hook on a thread of its own, which swallows the notches that it turns into zoom.

#include <atomic>
#include <cstdint>
#include <thread>

#include "visual_engine/port.h"
#include "visual_engine/visual_engine.h"

namespace visual_engine {

namespace vk {
inline constexpr std::uint32_t control = 0x11, shift = 0x10, menu = 0x12, left_win = 0x5B, right_win = 0x5C;
inline constexpr std::uint32_t up = 0x26, down = 0x28;
}  // namespace vk

inline constexpr std::int32_t wheel_delta = 120;  // one notch

struct ZoomAnimation {
  bool engaged = false;
  bool previous_trigger = false;
  bool must_release = false;  // held while the game was not ready, not let go since
  float current = 1.0f;
  float from = 1.0f;
  float to = 1.0f;
  float duration = 0;  // milliseconds
  double start = 0;    // milliseconds
};

// Shared by the worker and the mouse-hook thread; no lock.
struct WheelHookState {
  std::thread thread;
  std::atomic<std::uint32_t> thread_id{0};
  std::atomic<bool> engaged{false};
  std::atomic<bool> installed{false};
  std::atomic<std::int32_t> accumulator{0};
  WindowId game = 0;
};

// True when switched on, the key is down, no Windows key is down and every required modifier
// (Ctrl 1, Shift 2, Alt 4) is down; extra modifiers do not matter.
bool hotkey_down(WindowSystem& windows, bool enabled, std::uint32_t key, std::uint32_t mods);
// hotkey_down switched on; key 0 is never down.
bool optional_key_down(WindowSystem& windows, std::uint32_t key, std::uint32_t mods);

// Answers the magnification to show.
float zoom_animation_step(ZoomAnimation& lens, bool trigger_down, bool game_ready, bool toggle_mode, double now,
                          float target, float duration, float release_duration);

// Starts the hook thread and answers whether its hook is installed. The hook counts notches only
// while `active` (the engine's activation flag) and state.engaged are set and the game window is in
// the foreground.
bool start_wheel_hook(WheelHookState& state, WindowId game, MouseHook& hook, WindowSystem& windows,
                      const std::atomic<bool>& active);
void stop_mouse_hook_thread(WheelHookState& state, MouseHook& hook);

class ZoomInput {
 public:
  struct Result {
    bool trigger_down = false;
    bool engaged = false;
    float shown = 1.0f;
  };

  ZoomInput(const VisualParams& params, WindowSystem& windows) : params_(params), windows_(windows) {}

  // Resets the lens state and the input variables; `now` is the first previous-pass time.
  void reset(double now);
  // Once per pass.
  Result update(double now, bool game_ready, WheelHookState& wheel);

  const ZoomAnimation& lens() const { return lens_; }
  float target() const { return target_; }

 private:
  const VisualParams& params_;
  WindowSystem& windows_;
  ZoomAnimation lens_;
  float target_ = 1.0f;
  std::uint32_t step_counter_ = 0;
  bool step_key_was_down_ = false;
  std::int32_t wheel_remainder_ = 0;
  double previous_pass_ = 0;
};

}  // namespace visual_engine
