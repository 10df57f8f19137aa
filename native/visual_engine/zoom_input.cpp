/*
 * Turns polled keys and hooked wheel notches into a target magnification, and eases the shown
 * value towards it. The worker and the hook thread meet only in WheelHookState: the hook adds raw
 * deltas to the accumulator, and each update takes them out. An update first moves the target by
 * step key, wheel and arrows, then advances the animation, and last publishes whether the hook may
 * swallow notches. A thread begun by start_wheel_hook has to be ended by stop_mouse_hook_thread,
 * even when no hook was installed.
 */
#include "visual_engine/zoom_input.h"

#include <algorithm>
#include <chrono>

namespace visual_engine {

bool hotkey_down(WindowSystem& windows, bool enabled, std::uint32_t key, std::uint32_t mods) {
  if (!enabled || !windows.key_down(key)) return false;
  if (windows.key_down(vk::left_win) || windows.key_down(vk::right_win)) return false;
  if ((mods & 1) && !windows.key_down(vk::control)) return false;
  if ((mods & 2) && !windows.key_down(vk::shift)) return false;
  if ((mods & 4) && !windows.key_down(vk::menu)) return false;
  return true;
}

bool optional_key_down(WindowSystem& windows, std::uint32_t key, std::uint32_t mods) {
  return key != 0 && hotkey_down(windows, true, key, mods);
}

float zoom_animation_step(ZoomAnimation& lens, bool trigger_down, bool game_ready, bool toggle_mode, double now,
                          float target, float duration, float release_duration) {
  if (!game_ready) {
    // Losing focus drops the lens at once; a trigger still held must be let go first.
    lens.engaged = false;
    lens.previous_trigger = trigger_down;
    lens.must_release = trigger_down;
    lens.current = lens.from = lens.to = 1.0f;
    return 1.0f;
  }
  if (!trigger_down) lens.must_release = false;
  bool next;
  // Toggle mode flips only on the pass where the key goes down; while it stays down
  // previous_trigger keeps the state.
  if (toggle_mode)
    next = trigger_down && !lens.previous_trigger && !lens.must_release ? !lens.engaged : lens.engaged;
  else
    next = trigger_down && !lens.must_release;
  lens.previous_trigger = trigger_down;
  const float goal = next ? target : 1.0f;
  // Any change of goal, a wheel notch included, restarts the easing from the value shown last, so
  // nothing jumps: let go at 1.5 on the way to 2.0, and the lens runs from 1.5 back to 1.0.
  if (next != lens.engaged || goal != lens.to) {
    lens.from = lens.current;
    lens.to = goal;
    lens.start = now;
    lens.engaged = next;
    // A negative release duration means the same time as engaging; zero ends the zoom on this
    // pass.
    lens.duration = next ? duration : (release_duration < 0 ? duration : release_duration);
  }
  const double p = lens.duration <= 0 ? 1.0 : std::clamp((now - lens.start) / lens.duration, 0.0, 1.0);
  // Smoothstep, slow at both ends: a quarter of the way through, p = 0.25 gives 0.15625, so 1.0 to
  // 3.0 shows 1.3125.
  lens.current = lens.from + (lens.to - lens.from) * static_cast<float>(p * p * (3 - 2 * p));
  return lens.current;
}

bool start_wheel_hook(WheelHookState& state, WindowId game, MouseHook& hook, WindowSystem& windows,
                      const std::atomic<bool>& active) {
  // Zero marks a thread that has not reported yet, so it must be stored before the thread starts.
  state.thread_id.store(0);
  state.engaged.store(false);
  state.installed.store(false);
  state.accumulator.store(0);
  state.game = game;
  state.thread = std::thread([&state, &hook, &windows, &active] {
    const bool installed = hook.install([&state, &windows, &active](std::int32_t delta) {
      if (!active.load(std::memory_order_acquire) || !state.engaged.load(std::memory_order_acquire) ||
          windows.foreground() != state.game)
        return false;
      state.accumulator.fetch_add(delta);
      return true;
    });
    // The worker reads the flag once it sees the id.
    state.installed.store(installed);
    // Stored after a failed install too, or the waiting loops would never end.
    state.thread_id.store(hook.current_thread_id());
    if (installed) {
      hook.run_messages();
      hook.uninstall();
    }
  });
  while (state.thread_id.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return state.installed.load();
}

void stop_mouse_hook_thread(WheelHookState& state, MouseHook& hook) {
  // Cleared first, so the hook lets notches through while its thread winds down.
  state.engaged.store(false);
  if (!state.thread.joinable()) return;
  while (state.thread_id.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  hook.post_quit(state.thread_id.load());
  state.thread.join();
}

void ZoomInput::reset(double now) {
  lens_ = ZoomAnimation{};
  target_ = params_.scale;
  step_counter_ = 0;
  step_key_was_down_ = false;
  wheel_remainder_ = 0;
  previous_pass_ = now;
}

ZoomInput::Result ZoomInput::update(double now, bool ready, WheelHookState& wheel) {
  const VisualParams& p = params_;
  const bool trigger = hotkey_down(windows_, p.zoom == 1, p.hotkeyVk, p.hotkeyMods);

  const bool step_key = optional_key_down(windows_, p.cycleVk, p.cycleMods);
  // Acts on the press only, and the count test keeps the modulo from dividing by zero. With three
  // steps, presses pick 0, 1, 2, then 0 again.
  if (ready && p.zoom == 1 && step_key && !step_key_was_down_ && p.stepCount > 0) {
    target_ = p.steps[step_counter_ % p.stepCount];
    ++step_counter_;
  }
  step_key_was_down_ = step_key;

  if (ready && (lens_.engaged || trigger)) {
    // Part notches carry over: 100 left plus 50 new is 150, one notch with 30 kept. Division
    // truncates towards zero, so -150 gives -1 and keeps -30.
    const std::int32_t sum = wheel.accumulator.exchange(0) + wheel_remainder_;
    const std::int32_t notches = sum / wheel_delta;
    wheel_remainder_ = sum - notches * wheel_delta;
    target_ = std::clamp(target_ + static_cast<float>(notches) * p.wheelStep, 1.0f, 5.0f);
  } else {
    // Deltas gathered outside zoom are thrown away, so they cannot shift the next one.
    wheel.accumulator.exchange(0);
    wheel_remainder_ = 0;
  }

  // Seconds since the last pass, capped at 0.05 so that a stall cannot make the arrows leap.
  const double dt = std::clamp(now - previous_pass_, 0.0, 50.0) / 1000.0;
  previous_pass_ = now;

  if (ready && trigger && p.arrowZoom == 1) {
    const int direction = (windows_.key_down(vk::up) ? 1 : 0) - (windows_.key_down(vk::down) ? 1 : 0);
    target_ = std::clamp(target_ + static_cast<float>(direction * p.arrowSpeed * std::clamp(dt, 0.0, 0.05)), 1.0f,
                         5.0f);
  }

  const float shown = zoom_animation_step(lens_, trigger, ready, p.trigger == 1, now, target_, p.duration,
                                          p.releaseDuration);
  wheel.engaged.store(ready && p.wheelZoom == 1 && p.zoom == 1 && lens_.engaged);
  return {trigger, lens_.engaged, shown};
}

}  // namespace visual_engine
