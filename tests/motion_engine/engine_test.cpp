// The C functions' engine: the start handshake and its wait, the clamps, stops from other threads
// and the status record across runs.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "motion_engine/gated_compiler.h"
#include "motion_engine/simulated_game.h"

namespace {

using namespace std::chrono_literals;
using namespace motion_engine;

// Polls the condition on the calling thread with 1 ms sleeps for at least five seconds, since the
// engine's worker advances on its own thread, and returns as soon as it holds.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return condition();
}

TEST(MotionEngine, AStartComesUpAndAStopJoinsTheWorker) {
  MotionGame game;
  Engine engine(&game.host.port());
  EXPECT_EQ(engine.start(game.game, game.pid, 60, 2), 0);
  EXPECT_EQ(engine.status().running, 1);
  engine.activate();
  ASSERT_TRUE(eventually([&] { return engine.status().frames >= 2; }));
  EXPECT_EQ(engine.status().visible, 1);
  engine.stop();
  const MotionStatusRecord s = engine.status();
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.visible, 0);
  EXPECT_GE(s.frames, 2u);  // the last run's counters and text stay
  EXPECT_STREQ(s.message, "Motion Blur: Кинематографичное (180° Shutter) (HUD Guard active)");
  EXPECT_FALSE(game.gpu().snapshot().overlay_exists);
  engine.stop();  // nothing left to stop
}

TEST(MotionEngine, ANullWindowOrProcessIsRefusedAndTheLastStatusKept) {
  MotionGame game;
  Engine engine(&game.host.port());
  game.host.system().set_facts({19040});
  // This refusal leaves a code and a text in the status, which the -1 answers below must not
  // overwrite. The cast gives the value's signed form, -2147467263.
  EXPECT_EQ(engine.start(game.game, game.pid, 60, 2), static_cast<std::int32_t>(0x80004001u));
  const MotionStatusRecord before = engine.status();
  EXPECT_STREQ(before.message, "WGC capture stopped (0x80004001)");
  EXPECT_EQ(before.code, static_cast<std::int32_t>(0x80004001u));
  EXPECT_EQ(engine.start(0, game.pid, 60, 2), -1);
  EXPECT_EQ(engine.start(game.game, 0, 60, 2), -1);
  EXPECT_STREQ(engine.status().message, before.message);
  EXPECT_EQ(engine.status().code, before.code);
}

TEST(MotionEngine, ClampedArgumentsChangeNothingInTheOutput) {
  struct Case {
    std::uint32_t fps, mode;
    const char* preset;
  };
  // Modes 0 and 5, outside 1 to 4, must name the same preset as mode 2. The rates 0, 29 and 241
  // fall outside 30 to 240, whose ends are tried too.
  for (const Case c : {Case{0, 5, "Кинематографичное"}, Case{29, 0, "Кинематографичное"}, Case{241, 2, "Кинематографичное"},
                       Case{144, 1, "Мягкое"}, Case{30, 3, "Выраженное"}, Case{240, 4, "Максимальное"}}) {
    // Each case has its own engine, so the frame count and the text cannot be left over from the
    // case before.
    MotionGame game;
    Engine engine(&game.host.port());
    ASSERT_EQ(engine.start(game.game, game.pid, c.fps, c.mode), 0);
    engine.activate();
    ASSERT_TRUE(eventually([&] { return engine.status().frames >= 2; }));
    engine.stop();
    EXPECT_NE(std::string(engine.status().message).find(c.preset), std::string::npos) << c.fps << " " << c.mode;
  }
}

TEST(MotionEngine, AStartStopsTheRunningWorkerAndResetsTheStatus) {
  MotionGame game;
  Engine engine(&game.host.port());
  ASSERT_EQ(engine.start(game.game, game.pid, 60, 2), 0);
  engine.activate();
  ASSERT_TRUE(eventually([&] { return engine.status().frames >= 3; }));
  ASSERT_EQ(engine.start(game.game, game.pid, 60, 2), 0);
  const MotionStatusRecord s = engine.status();
  EXPECT_EQ(s.running, 1);
  EXPECT_EQ(s.frames, 0u);  // not activated again: nothing shown
  EXPECT_STREQ(s.message, "");
  // Frames taken by the new run and passed over show that it runs without showing them.
  ASSERT_TRUE(eventually([&] { return engine.status().captured >= s.captured + 3; }));
  EXPECT_EQ(engine.status().frames, 0u);
  // The single show belongs to the first run; the second was not activated.
  EXPECT_EQ(game.gpu().snapshot().shows, 1);
  engine.stop();
}

TEST(MotionEngine, ASetUpThatOutlastsTheWaitAnswersMinusOneAndRaisesTheStop) {
  MotionGame game;
  // The compiler and the port are declared before the engine that works through them, so they are
  // destroyed after it.
  GatedCompiler compiler(game.host.faults());
  Port port = gated_port(game.host, compiler);
  Engine engine(&port);
  // The gate stays shut during the whole call, so the 20 ms run out however fast the machine is.
  EXPECT_EQ(engine.start(game.game, game.pid, 60, 2, 20ms), -1);
  EXPECT_TRUE(engine.stop_flag().load());
  EXPECT_STREQ(engine.status().message, "");
  // Opened before the stop: the join would otherwise wait for a worker still held in the compiler.
  compiler.open();
  engine.stop();  // joins the worker, which came up and saw the stop
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_STREQ(engine.status().message, "");
}

TEST(MotionEngine, AStopDuringTheStartEndsTheWorkerItStarts) {
  MotionGame game;
  GatedCompiler compiler(game.host.faults());
  Port port = gated_port(game.host, compiler);
  Engine engine(&port);
  auto started = std::async(std::launch::async, [&] { return engine.start(game.game, game.pid, 60, 2); });
  // Makes sure the worker is inside its set-up, so the stop arrives while the start is still
  // waiting.
  compiler.wait_reached();
  auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
  // The flag is seen raised before the gate opens, which fixes the order. The stop has its own
  // thread because it cannot return until the worker has ended.
  ASSERT_TRUE(eventually([&] { return engine.stop_flag().load(); }));
  compiler.open();
  EXPECT_EQ(started.get(), 0);  // the worker came up; the stop reached it right after
  stopped.get();
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_EQ(engine.status().frames, 0u);
}

TEST(MotionEngine, NoPortAnswersNotImplemented) {
  Engine engine;
  EXPECT_EQ(engine.start(1234, 5, 60, 2), static_cast<std::int32_t>(0x80004001u));
  EXPECT_STREQ(engine.status().message, "WGC capture stopped (0x80004001)");
}

TEST(MotionCFunctions, NullArgumentsAndNoWorker) {
  motion_status(nullptr);
  motion_stop();
  EXPECT_EQ(motion_start(nullptr, 5, 60, 2), -1);
  MotionStatusRecord record;
  // Filled with a non-zero pattern, so the zeros checked below can only come from motion_status
  // writing them.
  std::memset(&record, 0x5A, sizeof record);
  motion_status(&record);
  EXPECT_EQ(record.running, 0);
  EXPECT_EQ(record.frames, 0u);
  EXPECT_EQ(record.message[0], '\0');
}

TEST(MotionCFunctions, TheProcessEngineRunsOverAnInstalledPort) {
  MotionGame game;
  // The C functions share one engine for the process, and it gets a pointer to this test's port,
  // so the port is taken out again before the game is destroyed.
  process_engine().install_port(&game.host.port());
  EXPECT_EQ(motion_start(reinterpret_cast<MotionWindow>(game.game), game.pid, 60, 2), 0);
  motion_activate();
  MotionStatusRecord record{};
  ASSERT_TRUE(eventually([&] {
    motion_status(&record);
    return record.frames >= 1;
  }));
  motion_stop();
  motion_status(&record);
  EXPECT_EQ(record.running, 0);
  process_engine().install_port(nullptr);
}

}  // namespace
