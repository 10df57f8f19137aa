// Keys, wheel and the lens animation.
#include <gtest/gtest.h>

#include "visual_engine/default_params.h"
#include "visual_engine/simulated_game.h"
#include "visual_engine/zoom_input.h"

namespace {

using namespace visual_engine;

// Windows virtual-key codes. With the default parameters F8 is the zoom trigger and F9 the step
// key.
constexpr std::uint32_t f8 = 0x77, f9 = 0x78;

class ZoomInputTest : public testing::Test {
 protected:
  // The input works on this very params object: update takes no parameters of its own, yet tests
  // change fields later and expect the next pass to follow them.
  ZoomInputTest() : input(params, game.host.windows()) {}
  // Zero durations make the lens reach its target within one pass, so most tests can compare shown
  // values without timing. The animation test sets its own.
  void SetUp() override {
    params.duration = 0;
    params.releaseDuration = 0;
    input.reset(now);
  }
  // Time moves on by step milliseconds before the update; a step of 0 runs another update at the
  // same instant.
  ZoomInput::Result pass(bool ready = true, double step = 1) {
    now += step;
    return input.update(now, ready, wheel);
  }
  void key(std::uint32_t vk, bool down) { game.host.windows().set_key(vk, down); }
  // A press is noticed by comparing passes, so the key needs one pass while down and one after it
  // is up.
  void tap(std::uint32_t vk, bool ready = true) {
    key(vk, true);
    pass(ready);
    key(vk, false);
    pass(ready);
  }

  SimulatedGame game;
  VisualParams params = default_visual_params();
  ZoomInput input;
  WheelHookState wheel;
  double now = 1000;
};

TEST_F(ZoomInputTest, TriggerHeldWhileSwitchingInDoesNotZoom) {
  key(f8, true);
  EXPECT_FALSE(pass(false).engaged);
  EXPECT_FALSE(pass(true).engaged);
  // Being ready is not enough for a key that was already down; it must be seen released before a
  // new press engages.
  EXPECT_EQ(pass(true).shown, 1.0f);
  key(f8, false);
  pass();
  key(f8, true);
  const auto r = pass();
  EXPECT_TRUE(r.engaged);
  EXPECT_EQ(r.shown, 2.0f);
}

TEST_F(ZoomInputTest, HoldFollowsTheKeyAndToggleFlipsPerPress) {
  key(f8, true);
  EXPECT_TRUE(pass().engaged);
  key(f8, false);
  EXPECT_FALSE(pass().engaged);

  // Trigger 1 is the toggle mode. The reset starts it from a disengaged lens.
  params.trigger = 1;
  input.reset(now);
  key(f8, true);
  EXPECT_TRUE(pass().engaged);
  EXPECT_TRUE(pass().engaged);  // held: no second flip
  key(f8, false);
  EXPECT_TRUE(pass().engaged);
  key(f8, true);
  EXPECT_FALSE(pass().engaged);
}

// The target starts at 2, yet the first tap gives 1.5, so the walk keeps its own place in the list
// 1.5, 2, 3 and wraps after the last.
TEST_F(ZoomInputTest, StepsWalkTheListAndCountOnlyInTheGame) {
  tap(f9);
  EXPECT_EQ(input.target(), 1.5f);
  tap(f9, false);  // not in front: not counted
  EXPECT_EQ(input.target(), 1.5f);
  tap(f9);
  EXPECT_EQ(input.target(), 2.0f);
  tap(f9);
  EXPECT_EQ(input.target(), 3.0f);
  tap(f9);
  EXPECT_EQ(input.target(), 1.5f);
  key(f9, true);
  for (int i = 0; i < 5; ++i) pass();  // held: one press
  EXPECT_EQ(input.target(), 2.0f);
}

TEST_F(ZoomInputTest, WheelNotchesMoveTheTargetWhileEngaged) {
  key(f8, true);
  pass();
  // A notch is 120 units: 119 changes nothing, and one more completes it and adds 0.25.
  wheel.accumulator += 119;
  pass();
  EXPECT_EQ(input.target(), 2.0f);
  wheel.accumulator += 1;
  pass();
  EXPECT_EQ(input.target(), 2.25f);
  wheel.accumulator += 2 * 120;
  EXPECT_EQ(pass().shown, 2.75f);
  // Twenty notches from 2.75 would give 7.75, so the target stops at 5; thirty back would pass
  // below 1 and stop there.
  wheel.accumulator += 20 * 120;
  pass();
  EXPECT_EQ(input.target(), 5.0f);
  wheel.accumulator += -30 * 120;
  pass();
  EXPECT_EQ(input.target(), 1.0f);
  // Lens off: notches are dropped, the remainder too.
  key(f8, false);
  pass();
  wheel.accumulator += 240;
  pass();
  EXPECT_EQ(input.target(), 1.0f);
  EXPECT_EQ(wheel.accumulator.load(), 0);
}

TEST_F(ZoomInputTest, ArrowsMoveOnlyWhileTheTriggerIsHeld) {
  params.arrowZoom = 1;
  params.arrowSpeed = 2;
  key(vk::up, true);
  pass();
  EXPECT_EQ(input.target(), 2.0f);
  key(f8, true);
  // Speed 2 is per second: 10 ms adds 0.02. The 200 ms pass below counts as 50 ms and adds 0.10.
  pass(true, 10);
  EXPECT_NEAR(input.target(), 2.02f, 1e-5);
  pass(true, 200);  // a step counts at most 50 ms
  EXPECT_NEAR(input.target(), 2.12f, 1e-5);
}

TEST_F(ZoomInputTest, ModifiersAndWindowsKeys) {
  params.hotkeyMods = 1;  // Ctrl
  key(f8, true);
  EXPECT_FALSE(pass().trigger_down);
  key(vk::control, true);
  // An extra Shift does not spoil the Ctrl combination, while a Windows key does.
  key(vk::shift, true);
  EXPECT_TRUE(pass().trigger_down);
  key(vk::left_win, true);
  EXPECT_FALSE(pass().trigger_down);
  EXPECT_FALSE(optional_key_down(game.host.windows(), 0, 0));
}

TEST_F(ZoomInputTest, AnimationTimesAndRestarts) {
  params.duration = 100;
  params.releaseDuration = 250;
  key(f8, true);
  // Engages with no time elapsed, so the animation starts here at 1.
  pass(true, 0);
  EXPECT_EQ(input.lens().current, 1.0f);
  EXPECT_NEAR(pass(true, 50).shown, 1.5f, 1e-5);  // smoothstep at half-way
  // The target moves mid-way: the animation restarts from the shown value.
  wheel.accumulator += 120;
  EXPECT_NEAR(pass(true, 0).shown, 1.5f, 1e-5);
  // A fresh 100 ms run from 1.5 to the new target 2.25.
  EXPECT_NEAR(pass(true, 100).shown, 2.25f, 1e-5);
  key(f8, false);
  pass(true, 0);
  // Half of the 250 ms release lies midway between 2.25 and 1, which is 1.625.
  EXPECT_NEAR(pass(true, 125).shown, 1.625f, 1e-5);
  EXPECT_EQ(pass(true, 125).shown, 1.0f);
  EXPECT_EQ(input.target(), 2.25f);  // survives disengaging
}

TEST(ZoomAnimationStep, LosingFocusDropsAtOnceAndNegativeReleaseUsesDuration) {
  ZoomAnimation lens;
  EXPECT_EQ(zoom_animation_step(lens, true, true, false, 0, 3, 0, 0), 3.0f);
  // Only the second flag changes, and the lens falls to 1 without an animation.
  EXPECT_EQ(zoom_animation_step(lens, true, false, false, 1, 3, 0, 0), 1.0f);
  EXPECT_TRUE(lens.must_release);
  lens = {};
  zoom_animation_step(lens, true, true, false, 0, 3, 100, -1);
  zoom_animation_step(lens, true, true, false, 100, 3, 100, -1);
  // The release time of -1 falls back to the duration of 100.
  zoom_animation_step(lens, false, true, false, 100, 3, 100, -1);
  EXPECT_EQ(lens.duration, 100.0f);
}

TEST(WheelHook, SwallowsNotchesOnlyWhileActiveEngagedAndInFront) {
  SimulatedGame game;
  auto& hook = game.host.hook();
  std::atomic<bool> active{false};
  WheelHookState state;
  ASSERT_TRUE(start_wheel_hook(state, game.game, hook, game.host.windows(), active));
  EXPECT_EQ(hook.wheel(120), false);  // not active: the game gets it
  active = true;
  EXPECT_EQ(hook.wheel(120), false);  // lens not engaged
  state.engaged = true;
  EXPECT_EQ(hook.wheel(120), true);
  EXPECT_EQ(hook.wheel(-60), true);
  // Only the swallowed notches are counted: 120 - 60 = 60. The two passed to the game left nothing
  // behind.
  EXPECT_EQ(state.accumulator.load(), 60);
  game.state.set_foreground(game.other);
  EXPECT_EQ(hook.wheel(120), false);
  stop_mouse_hook_thread(state, hook);
  EXPECT_FALSE(hook.installed());
  // With no hook installed there is no answer at all, as opposed to false for a notch passed on.
  EXPECT_EQ(hook.wheel(120), std::nullopt);
}

}  // namespace
