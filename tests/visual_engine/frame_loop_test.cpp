// The worker's set-up, frame loop and clean-up, stepped pass by pass on the simulated game.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "visual_engine/default_params.h"
#include "visual_engine/settings_buffer.h"
#include "visual_engine/simulated_game.h"
#include "visual_engine/zoom_input.h"

namespace {

using namespace visual_engine;
using visual_engine::host::PresentRecord;

// These match hotkeyVk and compareVk in default_params.h; a change there has to be repeated here,
// or the simulated key presses reach nothing.
constexpr std::uint32_t f8 = 0x77, f10 = 0x79;

// Sharpness applies to the whole picture, so these parameters give presents without a key being
// held. The lens settings of the defaults stay in place.
VisualParams effects_params() {
  VisualParams p = default_visual_params();
  p.sharpness = 0.5f;
  return p;
}

// The constants are recorded as raw bytes and index counts 4-byte floats, so slot 9 starts at byte
// 36. Copying the bytes avoids reading a float through a pointer of another type.
float slot(const PresentRecord& record, int index) {
  float v;
  std::memcpy(&v, record.constants.data() + index * 4, 4);
  return v;
}

// Runs the worker on the test's own thread: nothing moves between two calls of pass, so a test can
// change the simulated desktop, step once and read the status without waiting or locking.
class FrameLoop : public testing::Test {
 protected:
  void start(const VisualParams& params) {
    // The new worker is built before the assignment destroys the old one, so a test that starts
    // twice calls clean_up on the first before it starts again.
    worker_ = std::make_unique<VisualWorker>(engine, game.host.port(), game.args(params));
    ready = worker_->set_up();
  }
  // Runs passes until the condition holds or the worker ends; false when it never held.
  template <class F>
  bool run_until(F done, int max_passes = 2000) {
    // The condition is tested before each pass and once more at the end, so a change made by the
    // last pass still counts. When pass answers false the worker is finished and must not be
    // stepped again; ended records that, which tells it apart from running out of passes.
    for (int i = 0; i < max_passes; ++i) {
      if (done()) return true;
      if (!worker_->pass()) {
        ended = true;
        return done();
      }
    }
    return done();
  }
  std::string message() { return engine.status().message; }
  std::size_t presents() { return game.host.presenter().presents().size(); }
  bool overlay_visible() { return game.host.presenter().overlay().visible; }

  SimulatedGame game;
  Engine engine;
  // Declared after the game and the engine, so it is destroyed before the objects it was built on.
  std::unique_ptr<VisualWorker> worker_;
  bool ready = false;
  bool ended = false;
};

TEST_F(FrameLoop, WaitsUntilActivatedAndTheGameIsInFront) {
  start(effects_params());
  ASSERT_TRUE(ready);
  EXPECT_EQ(message(), "Ready: switch to the selected borderless game");
  EXPECT_EQ(engine.status().running, 1);
  EXPECT_EQ(engine.status().width, SimulatedGame::width);

  // Not activated: the game in front changes nothing.
  ASSERT_TRUE(worker_->pass());
  EXPECT_EQ(message(), "Waiting for the selected borderless game");
  // A single pass could simply be too early to present; fifty show that the worker really holds
  // back.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(worker_->pass());
  EXPECT_EQ(presents(), 0u);
  EXPECT_EQ(game.host.capture().captures_started(), 0);

  // Activated, but another window is in front.
  game.state.set_foreground(game.other);
  // Activation comes while the other window is in front, so each of the two conditions has now
  // been seen to be insufficient alone.
  engine.activate();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(worker_->pass());
  EXPECT_EQ(message(), "Waiting for the selected borderless game");
  EXPECT_FALSE(overlay_visible());

  game.state.set_foreground(game.game);
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  EXPECT_EQ(message(), "Sharpness and shadows active");
  EXPECT_TRUE(overlay_visible());
  // With no topmost windows of the program's own, the overlay goes to the very top;
  // OverlayGoesBelowTheProgramsOwnTopmostWindows covers the other case.
  EXPECT_EQ(game.host.presenter().overlay().insert_after, insert_topmost);
  const VisualStatusRecord s = engine.status();
  EXPECT_EQ(s.visible, 1);
  EXPECT_EQ(s.frames, 1u);
  // Frames older than 50 ms are dropped, so a frame that was shown can't report a greater age.
  EXPECT_LE(s.ageMs, 50);
  // Effects without the lens: the whole picture is processed, no lens is shown.
  const PresentRecord first = game.host.presenter().presents()[0];
  EXPECT_EQ(slot(first, 3), 0.0f);   // zoom.w
  EXPECT_EQ(slot(first, 11), 1.0f);  // grade.w
  EXPECT_FLOAT_EQ(slot(first, 9), 1.0f / SimulatedGame::width);
}

TEST_F(FrameLoop, AltTabHidesDropsTheLensAndClosesCaptureAndOldFramesStayUnshown) {
  VisualParams p = default_visual_params();
  // Without an animation the lens is at its full 2x in the first present, so the scale can be
  // compared exactly.
  p.duration = 0;
  start(p);
  engine.activate();
  game.host.windows().set_key(f8, true);
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  EXPECT_EQ(message(), "Zoom active");
  EXPECT_EQ(engine.status().zooming, 1);
  EXPECT_EQ(engine.status().scale, 2.0f);

  game.state.set_foreground(game.other);
  ASSERT_TRUE(worker_->pass());
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(engine.status().visible, 0);
  EXPECT_EQ(engine.status().zooming, 0);
  EXPECT_EQ(engine.status().scale, 1.0f);
  // Losing the foreground closes the session instead of pausing it, which is why the return below
  // counts a second one created.
  EXPECT_EQ(game.host.capture().sessions_closed(), 1);
  EXPECT_EQ(message(), "Waiting for the selected borderless game");

  // Back in the game with the trigger released and pressed again; a frame captured before the
  // return is dropped.
  game.host.windows().set_key(f8, false);
  // A pass with the key up lets the worker see the release, so the press below counts as a new
  // one.
  ASSERT_TRUE(worker_->pass());
  // Stops the simulated frames, leaving the frame pushed by hand as the only one that could be
  // shown.
  game.host.capture().set_frame_interval(0);
  game.state.set_foreground(game.game);
  const std::size_t before = presents();
  const double now = game.clock().now_ms();
  // Stamped 5 ms before the return, far inside the 50 ms age limit, so only the rule about frames
  // from before the return can reject it.
  CapturedFrame old_frame{now - 5, SimulatedGame::width, SimulatedGame::height, true, SimulatedGame::width,
                          SimulatedGame::height, std::make_shared<std::vector<std::uint8_t>>(
                                                     std::size_t{SimulatedGame::width} * SimulatedGame::height * 4)};
  game.host.windows().set_key(f8, true);
  ASSERT_TRUE(worker_->pass());  // focus regained: session re-created, capture started
  EXPECT_EQ(game.host.capture().sessions_created(), 2);
  game.host.capture().push_frame(old_frame);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(worker_->pass());
  EXPECT_EQ(presents(), before);
  EXPECT_FALSE(overlay_visible());

  // Frames flow again and the overlay comes back, so the earlier silence was due to the old frame
  // and not to a worker that was stuck.
  game.host.capture().set_frame_interval(1000.0 / 60);
  ASSERT_TRUE(run_until([&] { return presents() > before; }));
  EXPECT_TRUE(overlay_visible());
}

TEST_F(FrameLoop, StaleCaptureRestoresDirectOutput) {
  start(effects_params());
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  // No further frames arrive, but the game stays in front and the worker keeps running; only the
  // time since the last present grows.
  game.host.capture().set_frame_interval(0);
  // 50 ms of no present keep the overlay; the next half millisecond hides it.
  ASSERT_TRUE(run_until([&] { return message() == "Capture is stale: direct output restored"; }, 200));
  EXPECT_FALSE(overlay_visible());
  const double last = game.host.presenter().presents().back().at_ms;
  // The two bounds place the hiding between 50 and 51 ms after the last present: not early, and at
  // most a step or two late.
  EXPECT_GT(game.clock().now_ms() - last, 50.0);
  EXPECT_LE(game.clock().now_ms() - last, 51.0);
}

TEST_F(FrameLoop, FramesOlderThan50MsAreDroppedSilently) {
  start(effects_params());
  engine.activate();
  game.host.capture().set_frame_interval(0);
  ASSERT_TRUE(worker_->pass());  // capture started
  const double now = game.clock().now_ms();
  // The frame is stamped before this jump, so it is already 60 ms old when the worker first sees
  // it, past the limit of 50.
  game.clock().advance(60);
  game.host.capture().push_frame({now, SimulatedGame::width, SimulatedGame::height, true, SimulatedGame::width,
                                  SimulatedGame::height,
                                  std::make_shared<std::vector<std::uint8_t>>(std::size_t{SimulatedGame::width} *
                                                                              SimulatedGame::height * 4)});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(worker_->pass());
  EXPECT_EQ(presents(), 0u);
  // No draw at all shows that the frame is rejected on arrival, unlike in
  // DrawThatIsLateIsNotPresented, where it is drawn and then withheld.
  EXPECT_EQ(game.host.presenter().draws(), 0);
}

TEST_F(FrameLoop, ComparisonKeyShowsTheOriginal) {
  start(effects_params());
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  game.host.windows().set_key(f10, true);
  ASSERT_TRUE(run_until([&] { return message() == "Original image: release comparison key"; }));
  EXPECT_FALSE(overlay_visible());
  game.host.windows().set_key(f10, false);
  // Counted once the overlay is hidden, so the wait below needs a present made after the key was
  // released.
  const std::size_t before = presents();
  ASSERT_TRUE(run_until([&] { return presents() > before; }));
  EXPECT_EQ(message(), "Sharpness and shadows active");
}

TEST_F(FrameLoop, LensOnlyShowsWhileEngagedOrAnimatingBack) {
  VisualParams p = default_visual_params();
  // At 60 frames a second, 100 ms leave room for about six presents on the way back to 1x, enough
  // for the check that drawing goes on after the release.
  p.releaseDuration = 100;
  start(p);
  engine.activate();
  ASSERT_TRUE(run_until([&] { return message() == "Zoom ready: use the assigned key"; }));
  // With no effect on and the key up there is nothing to draw, although the worker is active and
  // the game is in front.
  EXPECT_EQ(presents(), 0u);
  game.host.windows().set_key(f8, true);
  ASSERT_TRUE(run_until([&] { return message() == "Zoom active"; }));
  game.host.windows().set_key(f8, false);
  // Still animating back to 1x: drawn with the lens.
  ASSERT_TRUE(worker_->pass());
  const std::size_t released_at = presents();
  ASSERT_TRUE(run_until([&] { return message() == "Zoom ready: use the assigned key"; }));
  EXPECT_GT(presents(), released_at);
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(engine.status().scale, 1.0f);
}

TEST_F(FrameLoop, ContentSizeChangeEndsTheWorker) {
  start(effects_params());
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  // The captured picture loses 4 rows while the window keeps its size, so the worker has to notice
  // this from the frames.
  game.host.capture().set_content_size(std::pair{SimulatedGame::width, SimulatedGame::height - 4});
  // The condition never holds, so this returns when the worker ends or the passes run out; the
  // check of ended tells which.
  EXPECT_FALSE(run_until([] { return false; }));
  EXPECT_TRUE(ended);
  EXPECT_EQ(message(), "Game size changed: apply effects again");
  EXPECT_EQ(engine.status().code, -1);
  worker_->clean_up();
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_FALSE(game.host.presenter().overlay().exists);
}

TEST_F(FrameLoop, MovedWindowWaitsAndClosedGameEnds) {
  start(effects_params());
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  // Same size, shifted 20 pixels to the right, so the window no longer lies exactly over the
  // monitor. The worker waits and pass still answers true, because the window may move back.
  ASSERT_TRUE(game.desktop.set_window_pos(game.game, {20, 0, SimulatedGame::width + 20, SimulatedGame::height},
                                          platform::window_pos::no_zorder));
  ASSERT_TRUE(worker_->pass());
  EXPECT_EQ(message(), "Waiting for the selected borderless game");

  game.state.remove_window(game.game);
  EXPECT_FALSE(worker_->pass());
  EXPECT_EQ(message(), "Selected game closed");
  // A closed game is an ordinary end with code 0, unlike the size change above, which ends with
  // -1.
  EXPECT_EQ(engine.status().code, 0);
  worker_->clean_up();
  EXPECT_FALSE(game.host.presenter().overlay().exists);
  EXPECT_EQ(engine.status().running, 0);
}

TEST_F(FrameLoop, EndedGameProcessEnds) {
  start(effects_params());
  engine.activate();
  ASSERT_TRUE(worker_->pass());
  // Takes away the process instead of the window, the other way to arrive at the same ending.
  game.state.remove_process(game.pid);
  EXPECT_FALSE(worker_->pass());
  EXPECT_EQ(message(), "Selected game closed");
}

TEST_F(FrameLoop, RefusesHdrAndWindowedGames) {
  host::GraphicsFacts hdr;
  hdr.colour_space = 12;
  game.host.system().set_facts(hdr);
  start(effects_params());
  EXPECT_FALSE(ready);
  EXPECT_EQ(message(), "Use an SDR primary monitor");
  EXPECT_EQ(engine.status().code, -1);
  // clean_up has to work after a refused set-up too, when only part of the resources exist. The
  // second refusal below starts from the state it leaves.
  worker_->clean_up();

  game.host.system().set_facts({});
  ASSERT_TRUE(game.desktop.set_window_pos(game.game, {0, 0, 40, 30}, platform::window_pos::no_zorder));
  start(effects_params());
  EXPECT_FALSE(ready);
  EXPECT_EQ(message(), "Use a borderless game on the primary monitor");
  worker_->clean_up();
  EXPECT_FALSE(game.host.presenter().overlay().exists);
}

// A host step to fail, and when: before set-up, or once the worker is up and its frame loop
// reaches the step.
struct Failure {
  const char* step;
  bool in_loop;
};

class FrameLoopFailure : public FrameLoop, public testing::WithParamInterface<Failure> {};

TEST_P(FrameLoopFailure, EndsWithTheHresultAndCleansUp) {
  constexpr HResult out_of_memory = static_cast<HResult>(0x8007000Eu);
  // Faults of the loop are injected only after set-up has succeeded, so that the failure surely
  // comes from a pass.
  if (!GetParam().in_loop) game.host.faults().fail(GetParam().step, out_of_memory);
  VisualParams p = effects_params();
  // Wheel zoom makes the worker install its hook, which gives the last check below something to
  // undo.
  p.wheelZoom = 1;
  start(p);
  if (GetParam().in_loop) {
    ASSERT_TRUE(ready);
    engine.activate();
    game.host.faults().fail(GetParam().step, out_of_memory);
    EXPECT_FALSE(run_until([] { return false; }));
  } else {
    EXPECT_FALSE(ready);
  }
  EXPECT_EQ(message(), "Visual capture stopped (0x8007000E)");
  // The code keeps the HRESULT as it is, and the message prints the same value in hexadecimal.
  EXPECT_EQ(engine.status().code, out_of_memory);
  worker_->clean_up();
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_FALSE(game.host.presenter().overlay().exists);
  EXPECT_FALSE(game.host.capture().session_open());
  EXPECT_FALSE(game.host.hook().installed());
}

INSTANTIATE_TEST_SUITE_P(Steps, FrameLoopFailure,
                         testing::Values(Failure{"apartment", false}, Failure{"process.open", false},
                                         Failure{"output", false}, Failure{"device", false},
                                         Failure{"capture.item", false}, Failure{"capture.session", false},
                                         Failure{"overlay", false}, Failure{"swap_chain", false},
                                         Failure{"picture", false}, Failure{"compile", false},
                                         Failure{"pipeline", false}, Failure{"capture.start", true},
                                         Failure{"query", true}, Failure{"present", true},
                                         Failure{"removed", true}),
                         [](const auto& info) {
                           std::string name = info.param.step;
                           // gtest accepts only letters, digits and underscores in these names, so
                           // process.open becomes process_open.
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

TEST_F(FrameLoop, SetUpRefusalsWithItsOwnCodes) {
  host::GraphicsFacts old_windows;
  old_windows.windows_build = 18363;
  game.host.system().set_facts(old_windows);
  start(effects_params());
  // An unsupported Windows build gives E_NOTIMPL, the same code that start answers without a port.
  EXPECT_EQ(message(), "Visual capture stopped (0x80004001)");
  worker_->clean_up();

  game.host.system().set_facts({});
  // The injected failure carries code 0, yet set-up ends with 0x80070005, access denied: a hook
  // that fails without an error code is still reported as a failure.
  game.host.faults().fail("hook.install", 0);
  VisualParams wheel = default_visual_params();
  wheel.wheelZoom = 1;
  start(wheel);
  EXPECT_FALSE(ready);
  EXPECT_EQ(message(), "Visual capture stopped (0x80070005)");
  worker_->clean_up();

  game.host.faults().clear();
  worker_ = std::make_unique<VisualWorker>(engine, game.host.port(), WorkerArgs{game.game, game.pid + 7, wheel, {}});
  // The other process is added before set_up runs, so it can be found; what remains wrong is that
  // the game's window doesn't belong to it, which gives 0x80070057, invalid argument.
  game.state.add_process({game.pid + 7, 0, "other.exe", "C:\\other.exe"});
  EXPECT_FALSE(worker_->set_up());
  EXPECT_EQ(message(), "Visual capture stopped (0x80070057)");
}

TEST_F(FrameLoop, DrawThatIsLateIsNotPresented) {
  start(effects_params());
  engine.activate();
  // Waiting 100 ms for the draw makes its frame older than the 50 ms limit, so it is withheld. The
  // polls are then used up, and a later frame is presented normally.
  game.host.presenter().set_unfinished_polls(200);  // 100 ms of polling
  ASSERT_TRUE(run_until([&] { return game.host.presenter().draws() > 0; }));
  EXPECT_EQ(presents(), 0u);
  EXPECT_FALSE(overlay_visible());
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
}

TEST_F(FrameLoop, StillDrawingPresentTriesAgain) {
  start(effects_params());
  engine.activate();
  // A present refused as still drawing, or a missed latency wait, is a reason to try again and not
  // an error: the status code stays 0.
  game.host.presenter().set_still_drawing(3);
  game.host.presenter().set_latency_misses(2);
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  EXPECT_EQ(message(), "Sharpness and shadows active");
  EXPECT_EQ(engine.status().code, 0);
}

TEST_F(FrameLoop, OverlayGoesBelowTheProgramsOwnTopmostWindows) {
  // The current process id marks the window as the program's own, and 0x8 below is WS_EX_TOPMOST;
  // the clock copies both.
  platform::WindowInfo hud{0, "HUD", "hud", game.processes.current_process_id(), 0, true, false, {0, 0, 10, 10}};
  hud.ex_style = 0x8;
  platform::WindowInfo clock = hud;
  clock.title = "Clock";
  const auto hud_handle = game.state.add_window(hud);
  const auto clock_handle = game.state.add_window(clock);  // now in front of the HUD
  // Puts the game in front again after the two windows were added, or the worker would only wait.
  game.state.set_foreground(game.game);
  start(effects_params());
  engine.activate();
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  const auto placed = game.host.presenter().overlay().insert_after;
  // Either window is accepted, so the test doesn't fix which of the two the overlay is placed
  // behind.
  EXPECT_TRUE(placed == hud_handle || placed == clock_handle);
  EXPECT_NE(placed, insert_topmost);
  EXPECT_TRUE(game.host.presenter().overlay().excluded_from_capture);
}

TEST_F(FrameLoop, FrameRateOverHalfSecondWindows) {
  start(effects_params());
  engine.activate();
  // The rate stays 0 until the first half-second window is complete, so this wait gets ten times
  // the usual number of passes.
  ASSERT_TRUE(run_until([&] { return engine.status().fps > 0; }, 20000));
  // One frame more or fewer in half a second moves the rate by 2: 31 frames instead of 30 read as
  // 62. The tolerance of 3 allows for that.
  EXPECT_NEAR(engine.status().fps, 60.0, 3.0);
}

TEST_F(FrameLoop, LensCentreFollowsItsAnchor) {
  VisualParams p = default_visual_params();
  p.duration = 0;
  p.anchor = 1;
  game.host.windows().set_cursor(ScreenPoint{16, 27});
  start(p);
  engine.activate();
  game.host.windows().set_key(f8, true);
  ASSERT_TRUE(run_until([&] { return presents() > 0; }));
  PresentRecord r = game.host.presenter().presents().back();
  // Slots 1 and 2 hold the lens centre as fractions of the picture, slot 0 the scale and slot 3
  // whether the lens is shown.
  EXPECT_FLOAT_EQ(slot(r, 1), 16.0f / SimulatedGame::width);
  EXPECT_FLOAT_EQ(slot(r, 2), 27.0f / SimulatedGame::height);
  EXPECT_EQ(slot(r, 3), 1.0f);
  EXPECT_EQ(slot(r, 0), 2.0f);

  // With no cursor position to follow, the centre is expected at 0.5, 0.5, the x and y of the
  // default parameters, and the lens keeps being drawn.
  game.host.windows().set_cursor(std::nullopt);
  const std::size_t before = presents();
  ASSERT_TRUE(run_until([&] { return presents() > before; }));
  r = game.host.presenter().presents().back();
  EXPECT_EQ(slot(r, 1), 0.5f);
  EXPECT_EQ(slot(r, 2), 0.5f);
}

}  // namespace
