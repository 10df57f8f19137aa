// The worker's set-up, frame loop and clean-up, stepped pass by pass on the simulated game.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "motion_engine/simulated_game.h"

namespace {

using namespace motion_engine;
using host::PassRecord;

// Reads the 32-bit float in a numbered slot of a pass's constants, so index 3 starts at offset 12.
// Copying the bytes avoids reading them through a pointer of the wrong type.
float field(const Constants& c, int index) {
  float v;
  std::memcpy(&v, c.data() + index * 4, 4);
  return v;
}

// Steps a worker on the test's own thread, so a pass happens only when a test asks for it. start()
// must come first, because the worker does not exist before it.
class Worker : public testing::Test {
 protected:
  explicit Worker(std::int32_t w = 640, std::int32_t h = 480) : game(w, h) {}

  void start(std::uint32_t mode = 2) {
    worker = std::make_unique<MotionWorker>(engine, game.host.port(), game.args(mode));
    // The result is kept rather than asserted, so that the test body can stop itself with
    // ASSERT_TRUE(ready).
    ready = worker->set_up();
  }
  // Runs passes until the condition holds or the worker ends.
  template <class F>
  bool run_until(F done, int max_passes = 3000) {
    // The condition is checked before each pass, so one that already holds costs no pass. When the
    // worker ends, it is checked once more, because the last pass may have made it true; the
    // return after the loop does the same for the last allowed pass.
    for (int i = 0; i < max_passes; ++i) {
      if (done()) return true;
      if (!worker->pass()) {
        ended = true;
        return done();
      }
    }
    return done();
  }
  void passes(int n) {
    // Once a pass has returned false, no further pass is made here, and ended keeps that result
    // for the test.
    for (int i = 0; i < n && !ended; ++i) ended = !worker->pass();
  }
  std::string message() { return engine.status().message; }
  std::uint64_t presents() { return game.gpu().snapshot().presents; }
  std::uint64_t copies() { return game.gpu().snapshot().copies; }
  // A failed ASSERT returns only from this helper, not from the test that called it.
  void move_game(platform::Rect rect) { ASSERT_TRUE(game.desktop.set_window_pos(game.game, rect, 0).ok()); }

  // The worker is declared after the game and the engine it is built from, so it is destroyed
  // before them.
  MotionGame game;
  Engine engine;
  std::unique_ptr<MotionWorker> worker;
  bool ready = false;
  bool ended = false;
};

TEST(MotionPyramid, BaseFromTheMonitorSize) {
  struct Case {
    std::int32_t w, h, base;
  };
  // The base is the number of halvings that brings the finest flow level to 480 x 270 or less, and
  // at least 2. 1920 x 1080 halved twice is exactly 480 x 270, so 2 is enough; 1920 x 1200 would
  // leave 300 rows and needs 3. 640 x 480 would fit after one halving but still gets 2.
  for (const Case c : {Case{640, 480, 2}, Case{1280, 720, 2}, Case{1920, 1080, 2}, Case{2560, 1440, 3},
                       Case{3840, 2160, 3}, Case{5120, 2880, 4}, Case{1920, 1200, 3}})
    EXPECT_EQ(pyramid_base(c.w, c.h), c.base) << c.w << "x" << c.h;
}

TEST(MotionPresets, ByMode) {
  // Modes 0 and 9 lie outside 1 to 4 and fall back to the preset of mode 2.
  EXPECT_STREQ(preset_for(0).name, preset_for(2).name);
  EXPECT_STREQ(preset_for(9).name, "Кинематографичное (180° Shutter)");
  EXPECT_FLOAT_EQ(preset_for(2).strength, 0.65f);
  EXPECT_FLOAT_EQ(preset_for(2).exposure, 0.5f);
  EXPECT_STREQ(preset_for(1).name, "Мягкое (Soft Smoothness)");
  EXPECT_FLOAT_EQ(preset_for(1).strength, 0.4f);
  EXPECT_FLOAT_EQ(preset_for(1).exposure, 0.3f);
  EXPECT_STREQ(preset_for(3).name, "Выраженное (Dynamic Motion)");
  EXPECT_FLOAT_EQ(preset_for(3).strength, 0.8f);
  EXPECT_FLOAT_EQ(preset_for(3).exposure, 0.65f);
  EXPECT_STREQ(preset_for(4).name, "Максимальное (Ultra Smoothness)");
  EXPECT_FLOAT_EQ(preset_for(4).strength, 0.95f);
  EXPECT_FLOAT_EQ(preset_for(4).exposure, 0.8f);
}

TEST_F(Worker, ComesUpWithTheMonitorSizeAndTheFlowPyramid) {
  start();
  ASSERT_TRUE(ready);
  const MotionStatusRecord s = engine.status();
  EXPECT_EQ(s.running, 1);
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 480u);
  EXPECT_EQ(s.code, 0);
  EXPECT_STREQ(s.message, "");
  EXPECT_EQ(worker->base(), 2);
  const auto snap = game.gpu().snapshot();
  EXPECT_EQ(snap.history_size, std::make_pair(640, 480));
  // Sizes run from coarsest to finest, each the monitor size shifted right by its level: 640 x 480
  // by 5 gives 20 x 15, and by the base of 2 gives 160 x 120.
  const std::vector<std::pair<std::int32_t, std::int32_t>> flows{{20, 15}, {40, 30}, {80, 60}, {160, 120}};
  EXPECT_EQ(snap.flow_sizes, flows);
  EXPECT_EQ(game.host.capture().captures_started(), 1);
  EXPECT_FALSE(snap.overlay_visible);
}

// One way for set-up to fail: arrange changes a fresh game before the worker is made, and code is
// expected both in the status and in its message.
struct Refusal {
  const char* name;
  std::function<void(MotionGame&)> arrange;
  HResult code;
};

TEST(WorkerSetUp, RefusalsEndWithTheirCodeAndCleanUp) {
  // Starts from default facts and changes one, so each case fails for a single reason. The change
  // is captured by value because the returned function outlives this call.
  auto facts = [](auto change) {
    return [change](MotionGame& g) {
      visual_engine::host::GraphicsFacts f;
      change(f);
      g.host.system().set_facts(f);
    };
  };
  // Makes one named step fail with the given code. Only the pointer to the name is kept, which is
  // sound for string literals.
  auto fault = [](const char* step, HResult hr) {
    return [step, hr](MotionGame& g) { g.host.faults().fail(step, hr); };
  };
  const HResult denied = visual_engine::hresult_from_win32(5);
  const std::vector<Refusal> cases = {
      {"build 19040", facts([](auto& f) { f.windows_build = 19040; }), visual_engine::e_notimpl},
      {"no version call", facts([](auto& f) { f.windows_build = std::nullopt; }), visual_engine::e_notimpl},
      {"capture unsupported", facts([](auto& f) { f.capture_supported = false; }), visual_engine::e_notimpl},
      {"no output on the primary", facts([](auto& f) { f.output_found = false; }), visual_engine::e_fail},
      {"apartment", fault("apartment", static_cast<HResult>(0x80010106u)), static_cast<HResult>(0x80010106u)},
      {"dpi", fault("dpi", denied), denied},
      {"process", fault("process.open", denied), denied},
      {"device", fault("device", static_cast<HResult>(0x887A0004u)), static_cast<HResult>(0x887A0004u)},
      {"capture item", fault("capture.item", static_cast<HResult>(0x80070490u)), static_cast<HResult>(0x80070490u)},
      {"overlay", fault("overlay", visual_engine::hresult_from_win32(1406)), visual_engine::hresult_from_win32(1406)},
      {"swap chain", fault("swap_chain", visual_engine::e_invalidarg), visual_engine::e_invalidarg},
      {"textures", fault("textures", static_cast<HResult>(0x8007000Eu)), static_cast<HResult>(0x8007000Eu)},
      {"compile", fault("compile", visual_engine::e_fail), visual_engine::e_fail},
      {"pipeline", fault("pipeline", visual_engine::e_invalidarg), visual_engine::e_invalidarg},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    MotionGame game;
    c.arrange(game);
    Engine engine;
    {
      MotionWorker worker(engine, game.host.port(), game.args());
      EXPECT_FALSE(worker.set_up());
      worker.clean_up();
    }
    char text[64];
    // The expected text is built from the same code: access denied, Win32 error 5, reads
    // 0x80070005.
    std::snprintf(text, sizeof text, "WGC capture stopped (0x%08X)", static_cast<unsigned>(c.code));
    const MotionStatusRecord s = engine.status();
    EXPECT_STREQ(s.message, text);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.running, 0);
    const auto snap = game.gpu().snapshot();
    EXPECT_FALSE(snap.overlay_exists);
    EXPECT_FALSE(game.host.capture().session_open());
  }
}

TEST(WorkerSetUp, AWindowOfAnotherProcessOrASmallMonitorIsRefused) {
  {
    MotionGame game;
    Engine engine;
    // The process id exists but does not own the window, so the refusal is for the mismatch and
    // not for an unknown process.
    MotionWorker worker(engine, game.host.port(), {game.game, game.pid + 1000, 60, 2});  // the launcher's pid
    EXPECT_FALSE(worker.set_up());
    EXPECT_EQ(engine.status().code, static_cast<HResult>(0x80070057u));
    EXPECT_STREQ(engine.status().message, "WGC capture stopped (0x80070057)");
  }
  // Each size is one pixel short in a single dimension, so width and height are both shown to be
  // checked. The 640 x 480 game at the end shows that the limit itself is accepted.
  for (auto [w, h] : {std::pair{639, 480}, std::pair{640, 479}}) {
    MotionGame game(w, h);
    Engine engine;
    MotionWorker worker(engine, game.host.port(), game.args());
    EXPECT_FALSE(worker.set_up());
    EXPECT_EQ(engine.status().code, static_cast<HResult>(0x80004005u)) << w << "x" << h;
    EXPECT_STREQ(engine.status().message, "WGC capture stopped (0x80004005)");
  }
  MotionGame game(640, 480);
  Engine engine;
  MotionWorker worker(engine, game.host.port(), game.args());
  EXPECT_TRUE(worker.set_up());
}

TEST(WorkerSetUp, LargeMonitorsGetADeeperPyramid) {
  MotionGame game(2560, 1440);
  Engine engine;
  MotionWorker worker(engine, game.host.port(), game.args());
  ASSERT_TRUE(worker.set_up());
  EXPECT_EQ(worker.base(), 3);
  // The finest flow level stays about 480 x 270 or less; the coarsest is eight times smaller.
  const std::vector<std::pair<std::int32_t, std::int32_t>> flows{{40, 22}, {80, 45}, {160, 90}, {320, 180}};
  EXPECT_EQ(game.gpu().snapshot().flow_sizes, flows);
}

TEST_F(Worker, WithoutActivationFramesAreProcessedButNeverShown) {
  start();
  ASSERT_TRUE(ready);
  ASSERT_TRUE(run_until([&] { return engine.status().captured >= 5; }));
  // Frames are copied even though none is shown; the count may trail the captured one by a frame.
  // The frames counter stays at zero because it follows presents, not captures.
  EXPECT_GE(copies(), 4u);
  EXPECT_EQ(presents(), 0u);
  EXPECT_EQ(engine.status().frames, 0u);
  EXPECT_EQ(engine.status().visible, 0);
  EXPECT_FALSE(game.gpu().snapshot().overlay_visible);
  EXPECT_STREQ(engine.status().message, "");
}

TEST_F(Worker, TheFirstFrameIsPassedThroughThenEveryFrameIsBlurredAlongItsFlow) {
  // Each new window goes in front: the HUD ends up the lowest of the program's topmost windows.
  const auto lower_hud =
      game.state.add_window({0, "HUD", "HUD", game.processes.current_process_id(), 0, true, false, {0, 0, 10, 10}, 0, 0x8});
  game.state.add_window({0, "Clock", "Clock", game.processes.current_process_id(), 0, true, false, {0, 0, 10, 10}, 0, 0x8});
  // Comes after the windows are added, since the overlay is shown only while the game is in the
  // foreground.
  game.state.set_foreground(game.game);
  start();
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() == 1; }));
  auto snap = game.gpu().snapshot();
  // The first frame has no earlier one to compare with, so there are no flow passes. One blur pass
  // with zero strength and exposure passes the picture through.
  ASSERT_EQ(snap.last_frame.size(), 1u);
  const PassRecord& through = snap.last_frame[0];
  EXPECT_EQ(through.kind, PassRecord::Kind::blur);
  EXPECT_FALSE(through.with_flow);
  // Slots 0 and 1 hold the size of one pixel as a fraction of the picture, here 1/640 and 1/480.
  EXPECT_FLOAT_EQ(field(through.constants, 0), 1.0f / 640);
  EXPECT_FLOAT_EQ(field(through.constants, 1), 1.0f / 480);
  EXPECT_EQ(field(through.constants, 3), 0.0f);  // strength
  EXPECT_EQ(field(through.constants, 5), 0.0f);  // exposure
  EXPECT_EQ(field(through.constants, 6), 1.0f);  // freshness
  EXPECT_TRUE(snap.overlay_visible);
  // Below the program's own topmost windows: after the lowest of them.
  EXPECT_EQ(snap.insert_after, std::optional<WindowId>(lower_hud));
  EXPECT_STREQ(engine.status().message, "Motion Blur: Кинематографичное (180° Shutter) (HUD Guard active)");
  EXPECT_EQ(engine.status().visible, 1);
  EXPECT_EQ(engine.status().frames, 1u);
  EXPECT_EQ(engine.status().originals, 1u);

  ASSERT_TRUE(run_until([&] { return presents() == 2; }));
  snap = game.gpu().snapshot();
  // Four flow passes, coarsest first, then the blur that uses their result.
  ASSERT_EQ(snap.last_frame.size(), 5u);
  for (int k = 0; k < 4; ++k) {
    const PassRecord& pass = snap.last_frame[k];
    EXPECT_EQ(pass.kind, PassRecord::Kind::flow);
    EXPECT_EQ(pass.k, k);
    EXPECT_EQ(pass.current, 1);  // the history flipped after the first frame
    // The level is the base plus 3 minus k, so k = 0 works at level 5 and k = 3 at level 2, in
    // step with the flow sizes from set-up.
    EXPECT_EQ(field(pass.constants, 2), static_cast<float>(2 + 3 - k));  // level
    // Slot 3 is negative in the coarsest pass alone; the three finer passes carry the same size
    // with a positive sign.
    EXPECT_EQ(field(pass.constants, 3), k == 0 ? -0.25f : 0.25f);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(field(pass.constants, i), 0.0f);
  }
  const PassRecord& blur = snap.last_frame[4];
  EXPECT_TRUE(blur.with_flow);
  EXPECT_EQ(field(blur.constants, 2), 0.0f);
  // Slots 3 and 5 now carry the strength and exposure of mode 2, where the first frame had zeros.
  EXPECT_FLOAT_EQ(field(blur.constants, 3), 0.65f);
  EXPECT_EQ(field(blur.constants, 4), 0.0f);
  EXPECT_FLOAT_EQ(field(blur.constants, 5), 0.5f);
  EXPECT_EQ(field(blur.constants, 6), 1.0f);
  EXPECT_EQ(field(blur.constants, 7), 0.0f);
  // The second present does not show the overlay again: it is shown once and then stays up.
  EXPECT_EQ(snap.shows, 1);
}

TEST_F(Worker, EdgesWithinEightPixelsOfTheMonitorAreAccepted) {
  move_game({8, -8, 648, 472});  // the same size, shifted by 8 on every edge
  start();
  engine.activate();
  EXPECT_TRUE(run_until([&] { return presents() >= 2; }));
}

// Being off by nine on one axis is enough, even when the other is within the limit, as in {8, 9,
// 648, 489}. Set-up still succeeds, because the position is judged during the passes, and no frame
// is even captured while it does not fit.
TEST_F(Worker, NinePixelsOffOnOneEdgeIsNeverSmoothed) {
  for (platform::Rect rect : {platform::Rect{9, 0, 649, 480}, platform::Rect{0, -9, 640, 471},
                              platform::Rect{-9, 8, 631, 488}, platform::Rect{8, 9, 648, 489}}) {
    MotionGame g;
    ASSERT_TRUE(g.desktop.set_window_pos(g.game, rect, 0).ok());
    Engine e;
    MotionWorker w(e, g.host.port(), g.args());
    ASSERT_TRUE(w.set_up());
    e.activate();
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(w.pass());
    EXPECT_EQ(e.status().captured, 0u);
    EXPECT_EQ(e.status().frames, 0u);
    EXPECT_FALSE(g.gpu().snapshot().overlay_visible);
  }
}

TEST_F(Worker, LeavingTheGameHidesTheOverlayAndTheFirstFrameBackIsNotBlurred) {
  start();
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() >= 3; }));
  EXPECT_TRUE(game.gpu().snapshot().overlay_visible);

  game.state.set_foreground(game.other);
  // A single pass must be enough to hide the overlay, so it does not linger over another window.
  passes(1);
  EXPECT_FALSE(game.gpu().snapshot().overlay_visible);
  EXPECT_EQ(engine.status().visible, 0);
  const std::uint64_t captured = engine.status().captured;
  passes(200);
  EXPECT_EQ(engine.status().captured, captured);  // no frame is taken while away

  game.state.set_foreground(game.game);
  // Presents are counted from here so that the very first one after the return can be examined.
  const std::uint64_t before = presents();
  ASSERT_TRUE(run_until([&] { return presents() == before + 1; }));
  auto snap = game.gpu().snapshot();
  // The history from before the switch is not used: the first frame back is a lone blur without
  // flow, and only the next one gets the full five passes. The overlay's second show comes with
  // it.
  ASSERT_EQ(snap.last_frame.size(), 1u);
  EXPECT_FALSE(snap.last_frame[0].with_flow);
  EXPECT_TRUE(snap.overlay_visible);
  EXPECT_EQ(snap.shows, 2);
  EXPECT_EQ(engine.status().visible, 1);
  ASSERT_TRUE(run_until([&] { return presents() == before + 2; }));
  EXPECT_EQ(game.gpu().snapshot().last_frame.size(), 5u);
}

TEST_F(Worker, AMinimisedOrHiddenGameIsNotSmoothed) {
  start();
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() >= 1; }));
  game.desktop.show_window(game.game, platform::ShowCommand::minimise);
  passes(5);
  EXPECT_FALSE(game.gpu().snapshot().overlay_visible);
  // Read once the overlay is hidden, so a present made while the change was being noticed would
  // not count against the 200 passes that follow.
  const std::uint64_t shown = presents();
  passes(200);
  EXPECT_EQ(presents(), shown);
}

TEST_F(Worker, AGameThatClosesLeavesTheWorkerWaitingHidden) {
  start();
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() >= 1; }));
  game.state.remove_process(game.pid);
  // Losing the game's process is not an error to the worker: its passes go on returning true with
  // the overlay hidden, until something else stops it.
  passes(300);
  EXPECT_FALSE(ended);
  EXPECT_EQ(engine.status().running, 1);
  EXPECT_EQ(engine.status().visible, 0);
  EXPECT_FALSE(game.gpu().snapshot().overlay_visible);
}

TEST_F(Worker, AResolutionChangeEndsTheWorker) {
  start();
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() >= 1; }));
  // The captured content no longer matches the size the history and flow textures were made for at
  // set-up, so the worker ends instead of adapting.
  game.host.capture().set_content_size(std::make_pair(800, 600));
  EXPECT_TRUE(run_until([&] { return ended; }));
  EXPECT_STREQ(engine.status().message, "Разрешение игры изменилось: перезапустите модуль");
  // This ending has its own text and the code -1, unlike failures of the system, which put their
  // HRESULT into the message.
  EXPECT_EQ(engine.status().code, -1);
  worker->clean_up();
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_EQ(engine.status().visible, 0);
  EXPECT_FALSE(game.gpu().snapshot().overlay_exists);
}

TEST_F(Worker, FramesOlderThanFiftyMillisecondsAreDroppedUncounted) {
  // With an interval of 0 the capture makes no frames of its own, so the worker sees only those
  // pushed below.
  game.host.capture().set_frame_interval(0);
  start();
  engine.activate();
  visual_engine::CapturedFrame old;
  // One millisecond past the limit of 50.
  old.capture_ms = game.clock().now_ms() - 51;
  old.content_width = old.surface_width = 640;
  old.content_height = old.surface_height = 480;
  old.pixels = std::make_shared<std::vector<std::uint8_t>>(640 * 480 * 4, 50);
  game.host.capture().push_frame(old);
  passes(3);
  // The stale frame does count as captured, but it is dropped before the copy, so it reaches
  // neither the history nor the screen.
  EXPECT_EQ(engine.status().captured, 1u);
  EXPECT_EQ(copies(), 0u);
  EXPECT_EQ(presents(), 0u);
  // The copy shares the same pixel buffer; only the capture time differs, so age alone decides the
  // outcome.
  visual_engine::CapturedFrame fresh = old;
  fresh.capture_ms = game.clock().now_ms() - 10;
  game.host.capture().push_frame(fresh);
  passes(3);
  EXPECT_EQ(presents(), 1u);
  // The tolerance leaves room for simulated time that passes between the push and the present.
  EXPECT_NEAR(engine.status().captureAgeMs, 10, 2);
}

TEST_F(Worker, ThePoolsNewestFrameIsTaken) {
  game.host.capture().set_frame_interval(0);
  start();
  engine.activate();
  visual_engine::CapturedFrame frame;
  frame.content_width = frame.surface_width = 640;
  frame.content_height = frame.surface_height = 480;
  frame.pixels = std::make_shared<std::vector<std::uint8_t>>(640 * 480 * 4, 50);
  frame.capture_ms = game.clock().now_ms() - 5;
  auto older = frame;
  older.capture_ms = game.clock().now_ms() - 30;
  game.host.capture().push_frame(frame);
  game.host.capture().push_frame(older);  // in front: taken first
  passes(1);
  // One pass empties the pool of both frames but counts a single capture. The reported age tells
  // which was kept: about 5 ms for the newer one, where taking the first in line would give 30.
  EXPECT_EQ(engine.status().captured, 1u);
  EXPECT_EQ(presents(), 1u);
  EXPECT_NEAR(engine.status().captureAgeMs, 5, 1);
}

TEST_F(Worker, UnfinishedGpuWorkIsWaitedForWithinTheFrameBudget) {
  start();
  engine.activate();
  // Work that needs several polls to finish must still be presented; only work that outlasts the
  // budget is given up.
  game.gpu().set_busy_polls(10);
  ASSERT_TRUE(run_until([&] { return presents() >= 2; }));
  // Work that is not done 50 ms after capture is abandoned, then waited for before new work.
  game.gpu().hold(true);
  // Counted after the hold begins, so earlier frames do not enter the comparison.
  const std::uint64_t before = presents(), copied = copies();
  passes(300);
  EXPECT_EQ(presents(), before);
  EXPECT_EQ(copies(), copied + 1);  // one frame taken, then the pending work blocks the rest
  game.gpu().hold(false);
  ASSERT_TRUE(run_until([&] { return presents() > before; }));
}

// Simulated milliseconds that run a hook at every short sleep.
class HookedClock final : public visual_engine::Clock {
 public:
  double now_ms() override { return now; }
  void short_wait() override {
    // Time moves only here, by half a millisecond a wait, so elapsed time and the number of waits
    // always agree. Both are updated before the hook runs, so the hook sees the current values.
    now += 0.5;
    ++waits;
    if (on_wait) on_wait();
  }
  double now = 1000;
  int waits = 0;
  std::function<void()> on_wait;
};

TEST(WorkerStop, AStopWhileWaitingForTheGpuEndsTheWorkerWithinOneShortSleep) {
  auto owned = std::make_unique<HookedClock>();
  // Taken before ownership moves into the game. Moving the pointer leaves the clock where it is,
  // so the reference holds as long as the game lives.
  HookedClock& clock = *owned;
  MotionGame game(640, 480, nullptr, std::move(owned));
  Engine engine;
  MotionWorker worker(engine, game.host.port(), game.args());
  ASSERT_TRUE(worker.set_up());
  engine.activate();
  game.gpu().hold(true);  // the frame's GPU work never finishes
  double stopped_at = 0;
  int waits_at_stop = 0;
  clock.on_wait = [&] {
    // Fires once, and only after the frame has been copied and some waits have gone by, so the
    // stop lands in the middle of the wait for the GPU. Zero can mean "not yet stopped" because
    // the clock starts at 1000.
    if (stopped_at == 0 && game.gpu().snapshot().copies == 1 && clock.waits > 5) {
      stopped_at = clock.now;
      waits_at_stop = clock.waits;
      engine.stop();  // no thread to join here: the flags move as motion_stop moves them
    }
  };
  bool running = true;
  for (int i = 0; i < 1000 && running; ++i) running = worker.pass();
  ASSERT_GT(stopped_at, 0);
  EXPECT_FALSE(running);
  // One more wait may already be under way when the stop arrives. A worker that checked only
  // between frames would go on waiting until the frame's 50 ms had run out, about a hundred waits.
  EXPECT_LE(clock.waits - waits_at_stop, 1);
  EXPECT_LE(clock.now - stopped_at, 1.0);
  EXPECT_EQ(game.gpu().snapshot().presents, 0u);
}

TEST_F(Worker, AStillDrawingSwapChainCountsNothing) {
  start();
  engine.activate();
  // The swap chain refuses two presents before accepting one, so at least three frames are copied
  // while only one is counted as shown.
  game.gpu().answer_still_drawing(2);
  ASSERT_TRUE(run_until([&] { return presents() >= 1; }));
  EXPECT_EQ(engine.status().frames, 1u);
  EXPECT_GE(copies(), 3u);
  // The refused frames still became history: the presented one was blurred.
  EXPECT_EQ(game.gpu().snapshot().last_frame.size(), 5u);
}

TEST_F(Worker, PresentAndDeviceFailuresEndTheWorkerWithTheirCode) {
  for (const char* step : {"present", "removed", "query"}) {
    SCOPED_TRACE(step);
    MotionGame g;
    Engine e;
    MotionWorker w(e, g.host.port(), g.args());
    ASSERT_TRUE(w.set_up());
    e.activate();
    // Set after set-up has succeeded, so the fault strikes in the frame loop. All three steps are
    // given the same code and must end with the same text.
    g.host.faults().fail(step, visual_engine::dxgi_error_device_removed);
    bool stopped = false;
    for (int i = 0; i < 500 && !stopped; ++i) stopped = !w.pass();
    EXPECT_TRUE(stopped);
    EXPECT_STREQ(e.status().message, "WGC capture stopped (0x887A0005)");
    EXPECT_EQ(e.status().code, visual_engine::dxgi_error_device_removed);
    w.clean_up();
    EXPECT_EQ(e.status().running, 0);
  }
}

TEST_F(Worker, TheSessionEndsAfterADay) {
  start();
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() >= 1; }));
  // 24 x 60 x 60 x 1000 milliseconds, one full day. The worker has to notice within three passes,
  // and the code stays 0 because this is a normal end, not a failure.
  game.clock().advance(86'400'000.0);
  EXPECT_TRUE(run_until([&] { return ended; }, 3));
  EXPECT_STREQ(engine.status().message, "Сессия сглаживания завершена по таймеру");
  EXPECT_EQ(engine.status().code, 0);
}

TEST_F(Worker, RatesAreMeasuredOverHalfSecondWindows) {
  start();
  engine.activate();
  // The rate stays at zero until the first window has been measured, which takes more passes than
  // the default limit is meant for.
  ASSERT_TRUE(run_until([&] { return engine.status().fps > 0; }, 20000));
  const MotionStatusRecord s = engine.status();
  // Half a second at 60 frames a second holds about 30 frames, so one more or less moves the rate
  // by 2; the tolerance of 3 covers that.
  EXPECT_NEAR(s.fps, 60, 3);
  EXPECT_EQ(s.inputFps, s.fps);
  // Each presented frame is a captured one, so the two counts agree and generated stays at zero.
  EXPECT_EQ(s.originals, s.frames);
  EXPECT_GE(s.maxPrepareMs, s.submitMs);
  EXPECT_EQ(s.dropped, 0u);
  EXPECT_EQ(s.generated, 0u);
  EXPECT_STREQ(s.lastDrop, "");
}

TEST_F(Worker, TheStopFlagEndsTheLoopAndTheLastTextStays) {
  start();
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() >= 1; }));
  engine.stop();  // no worker thread: only the flags move
  EXPECT_FALSE(worker->pass());
  worker->clean_up();
  // Clean-up resets the running flag but leaves the last message in place.
  EXPECT_STREQ(engine.status().message, "Motion Blur: Кинематографичное (180° Shutter) (HUD Guard active)");
  EXPECT_EQ(engine.status().running, 0);
  const auto steps = game.gpu().snapshot().steps;
  // The overlay is the last thing clean-up takes down on the GPU side, after whatever else it
  // releases there.
  EXPECT_EQ(steps.back(), "destroy_overlay");
}

}  // namespace
