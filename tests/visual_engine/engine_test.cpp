// The C functions: argument refusals, the start handshake with its wait, stops from any thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "visual_engine/default_params.h"
#include "visual_engine/gated_system.h"
#include "visual_engine/simulated_game.h"

namespace {

using namespace visual_engine;
using namespace std::chrono_literals;

// The simulated host's handles are passed to Engine as they are; only the C functions need this
// cast.
VisualWindow as_window(platform::WindowHandle h) { return reinterpret_cast<VisualWindow>(h); }

// One way to spoil a valid start. The change edits the default parameters and may fill the table;
// null_lut forces a null table pointer, though an empty table is passed as null too. The text is
// the exact status message expected.
struct Refusal {
  const char* name;
  std::function<void(VisualParams&, std::vector<float>&, bool& null_lut)> change;
  const char* text;
};

class StartRefusal : public testing::TestWithParam<Refusal> {};

// Each case starts from accepted defaults, so its single edit is what gets refused. The port is
// installed in the process-wide engine but belongs to the local game, so it is taken out again
// before the game goes away.
TEST_P(StartRefusal, AnswersMinusOneAndStartsNoWorker) {
  SimulatedGame game;
  process_engine().install_port(&game.host.port());
  VisualParams p = default_visual_params();
  std::vector<float> lut;
  bool null_lut = false;
  GetParam().change(p, lut, null_lut);
  EXPECT_EQ(visual_start(as_window(game.game), game.pid, &p, null_lut || lut.empty() ? nullptr : lut.data()), -1);
  VisualStatusRecord s;
  visual_status(&s);
  EXPECT_STREQ(s.message, GetParam().text);
  EXPECT_EQ(s.code, -1);
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.scale, 1.0f);
  // No capture session shows that the refusal came before any worker set-up touched the host.
  EXPECT_EQ(game.host.capture().sessions_created(), 0);
  visual_stop();
  process_engine().install_port(nullptr);
}

// Red runs fastest, then green, then blue, with three floats per entry: n = 2 starts 0,0,0, 1,0,0,
// 0,1,0. The result holds 3 * n * n * n values, 81 for n = 3. n must be at least 2, since the last
// line divides by n - 1.
std::vector<float> identity_table(std::uint32_t n) {
  std::vector<float> t;
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r)
        for (std::uint32_t c : {r, g, b}) t.push_back(static_cast<float>(c) / static_cast<float>(n - 1));
  return t;
}

constexpr const char* invalid = "Invalid visual parameters";
constexpr const char* invalid_lut = "Invalid LUT values";

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefusal,
    testing::Values(
        Refusal{"zoom_off_without_effect", [](VisualParams& p, auto&, bool&) { p.zoom = 0; }, invalid},
        Refusal{"lut_size_1", [](VisualParams& p, auto&, bool&) { p.lutSize = 1; }, invalid},
        Refusal{"lut_size_34", [](VisualParams& p, auto&, bool&) { p.lutSize = 34; }, invalid},
        Refusal{"narrow_domain",
                [](VisualParams& p, std::vector<float>& t, bool&) {
                  // Size and table are valid here, which leaves the blue domain, only 0.00005
                  // wide, as the reason for the refusal.
                  p.lutSize = 2;
                  t = identity_table(2);
                  p.domainMax[2] = p.domainMin[2] + 0.00005f;
                },
                invalid},
        Refusal{"hotkey_0", [](VisualParams& p, auto&, bool&) { p.hotkeyVk = 0; }, invalid},
        Refusal{"hotkey_255", [](VisualParams& p, auto&, bool&) { p.hotkeyVk = 255; }, invalid},
        Refusal{"step_count_6", [](VisualParams& p, auto&, bool&) { p.stepCount = 6; }, invalid},
        Refusal{"table_without_values",
                [](VisualParams& p, auto&, bool& null_lut) {
                  // 17 is an acceptable size, so the missing table alone is refused.
                  p.lutSize = 17;
                  null_lut = true;
                },
                invalid},
        Refusal{"lut_value_above_1",
                [](VisualParams& p, std::vector<float>& t, bool&) {
                  p.lutSize = 3;
                  t = identity_table(3);
                  // Index 40 of the 81 values is the green of entry 13, the middle of the cube:
                  // 0.5 becomes 1.2.
                  t[40] = 1.2f;
                },
                invalid_lut},
        Refusal{"lut_value_nan",
                [](VisualParams& p, std::vector<float>& t, bool&) {
                  p.lutSize = 3;
                  t = identity_table(3);
                  // NaN makes every ordered comparison false, so a check written as below 0 or
                  // above 1 would let it through. Placing it last also shows that the scan reaches
                  // the end of the table.
                  t.back() = std::numeric_limits<float>::quiet_NaN();
                },
                invalid_lut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VisualStart, RefusesNullWindowZeroPidAndNullParameters) {
  SimulatedGame game;
  Engine engine(&game.host.port());
  const VisualParams p = default_visual_params();
  EXPECT_EQ(engine.start(0, game.pid, &p, nullptr), -1);
  EXPECT_STREQ(engine.status().message, "Invalid visual parameters");
  EXPECT_EQ(engine.start(game.game, 0, &p, nullptr), -1);
  EXPECT_EQ(engine.start(game.game, game.pid, nullptr, nullptr), -1);
  EXPECT_EQ(game.host.capture().sessions_created(), 0);
  // Zoom off is refused when nothing else is on; with sharpness there is something to draw, so the
  // same start succeeds.
  VisualParams effects_only = p;
  effects_only.zoom = 0;
  effects_only.sharpness = 0.5f;
  EXPECT_EQ(engine.start(game.game, game.pid, &effects_only, nullptr), 0);
  EXPECT_EQ(engine.status().running, 1);  // its text is already the worker's
  engine.stop();
}

// The message keeps one byte for its terminator. A text of 200 is cut to 159, and one of exactly
// 159 must survive whole, which fixes the limit from both sides.
TEST(VisualStatus, LongTextIsCutTo159Bytes) {
  Engine engine;
  engine.set_status(std::string(200, 'x'), 0);
  EXPECT_EQ(std::strlen(engine.status().message), 159u);
  engine.set_status(std::string(159, 'y'), 0);
  EXPECT_EQ(std::string(engine.status().message), std::string(159, 'y'));
  visual_status(nullptr);  // does nothing
}

// Goes through the C functions and a real worker thread, so progress can only be seen by polling
// the status.
TEST(VisualStart, ComesUpRunsAndStops) {
  SimulatedGame game;
  process_engine().install_port(&game.host.port());
  VisualParams p = default_visual_params();
  p.sharpness = 0.3f;
  p.lutSize = 2;
  p.lutStrength = 1;
  const auto table = identity_table(2);
  ASSERT_EQ(visual_start(as_window(game.game), game.pid, &p, table.data()), 0);
  visual_activate();
  VisualStatusRecord s{};
  // At most 5000 sleeps of 1 ms. The loop gives up quietly, and the expectation after it decides.
  for (int i = 0; i < 5000 && s.frames == 0; ++i) {
    std::this_thread::sleep_for(1ms);
    visual_status(&s);
  }
  EXPECT_GT(s.frames, 0u);
  EXPECT_EQ(s.running, 1);
  visual_stop();
  visual_status(&s);
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.visible, 0);
  EXPECT_FALSE(game.host.presenter().overlay().exists);
  visual_stop();  // harmless twice
  // Must follow the stop: the worker uses this port, and the port goes away with the local game.
  process_engine().install_port(nullptr);
}

TEST(VisualStart, SecondStartEndsTheFirstWorker) {
  SimulatedGame game;
  Engine engine(&game.host.port());
  VisualParams p = default_visual_params();
  p.sharpness = 0.3f;
  ASSERT_EQ(engine.start(game.game, game.pid, &p, nullptr), 0);
  engine.activate();
  // The first worker has to have drawn something, or the zero read after the second start would
  // prove no reset.
  for (int i = 0; i < 5000 && engine.status().frames == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(engine.status().frames, 0u);
  ASSERT_EQ(engine.start(game.game, game.pid, &p, nullptr), 0);
  EXPECT_EQ(engine.status().frames, 0u);  // reset between the two
  EXPECT_EQ(game.host.capture().sessions_created(), 2);
  EXPECT_EQ(game.host.capture().sessions_closed(), 1);
  engine.stop();
}

// Set-up runs on the worker, yet its result comes back as the return value of start: -1 for an
// unsuitable monitor, and the failing step's own HRESULT when a system call fails.
TEST(VisualStart, WorkerRefusalIsTheStartResult) {
  SimulatedGame game;
  Engine engine(&game.host.port());
  host::GraphicsFacts hdr;
  hdr.colour_space = 12;
  game.host.system().set_facts(hdr);
  const VisualParams p = default_visual_params();
  EXPECT_EQ(engine.start(game.game, game.pid, &p, nullptr), -1);
  EXPECT_STREQ(engine.status().message, "Use an SDR primary monitor");
  // The monitor is put back to its default facts first, so that the injected swap chain failure is
  // reached instead of the same refusal again.
  game.host.system().set_facts({});
  game.host.faults().fail("swap_chain", static_cast<HResult>(0x887A0004u));
  EXPECT_EQ(engine.start(game.game, game.pid, &p, nullptr), static_cast<HResult>(0x887A0004u));
  EXPECT_STREQ(engine.status().message, "Visual capture stopped (0x887A0004)");
  engine.stop();
}

TEST(VisualStart, WithoutAPortNothingStarts) {
  Engine engine;
  const VisualParams p = default_visual_params();
  // Window 1 and process 2 are arbitrary but not zero, so they pass the argument check and the
  // absent port is what answers, with E_NOTIMPL.
  EXPECT_EQ(engine.start(1, 2, &p, nullptr), static_cast<HResult>(0x80004001u));
  EXPECT_STREQ(engine.status().message, "Visual capture stopped (0x80004001)");
  VisualProbeReport report;
  EXPECT_EQ(engine.probe(1, &report), -1);
}

// The members are initialised in this order and each needs the one before: the gated system wraps
// the game's system, and the port is built from both.
struct GatedGame {
  SimulatedGame game;
  GatedSystem system{game.host.system()};
  Port port = gated_port(game.host.port(), system);
};

TEST(VisualStart, NoReportInTimeAnswersMinusOneAndTheNextStopJoins) {
  GatedGame g;
  Engine engine(&g.port);
  const VisualParams p = default_visual_params();
  // The gate is still closed, so set-up can't report within 50 ms. start gives up with -1 and
  // leaves the worker running for a later stop to join.
  EXPECT_EQ(engine.start(g.game.game, g.game.pid, &p, nullptr, 50ms), -1);
  // Runs on its own thread because stop blocks until set-up ends; called here, it would never
  // reach the line that opens the gate.
  auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);  // waits for the set-up
  g.system.open();
  stopped.get();
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_FALSE(g.game.host.presenter().overlay().exists);
}

TEST(VisualStop, FromAnotherThreadEndsAWorkerStillStarting) {
  GatedGame g;
  Engine engine(&g.port);
  const VisualParams p = default_visual_params();
  auto started = std::async(std::launch::async, [&] { return engine.start(g.game.game, g.game.pid, &p, nullptr); });
  // Without this wait the stop could run before there is a worker, and would then end nothing.
  EXPECT_TRUE(g.system.wait_entered(5s));
  auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
  bool raised = false;
  // The flag is polled because stop itself is blocked in its join. Only once the flag is up may
  // the gate open, so that the worker meets it at its first pass.
  for (int i = 0; i < 5000 && !raised; ++i) {
    raised = engine.stop_flag().load();
    if (!raised) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(raised);
  g.system.open();
  // The worker reports, finds the stop flag at its first pass and ends; the stop joins it.
  EXPECT_EQ(started.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
  // Set-up did succeed, so start answers 0 even though a stop was already pending.
  EXPECT_EQ(started.get(), 0);
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_FALSE(g.game.host.presenter().overlay().exists);
}

TEST(VisualProbe, ReportsTheWindowAndTheMonitor) {
  SimulatedGame game;
  Engine engine(&game.host.port());
  EXPECT_EQ(engine.probe(game.game, nullptr), -1);
  VisualProbeReport r;
  ASSERT_EQ(engine.probe(game.game, &r), 0);
  EXPECT_EQ(r.supported, 1);
  EXPECT_EQ(r.primary, 1);
  EXPECT_EQ(r.sdr, 1);
  EXPECT_EQ(r.borderless, 1);
  EXPECT_EQ(r.focused, 1);
  EXPECT_EQ(r.width, SimulatedGame::width);
  EXPECT_EQ(r.height, SimulatedGame::height);
  EXPECT_STREQ(r.gpu, "Pylarix Simulated Display Adapter");
  // The OR is 0 only when all four reserved fields are 0.
  EXPECT_EQ(r.reserved[0] | r.reserved[1] | r.reserved[2] | r.reserved[3], 0);

  host::GraphicsFacts hdr;
  hdr.colour_space = 12;
  game.host.system().set_facts(hdr);
  // An unsuitable monitor is still a successful probe: the answer is 0 and the finding is in the
  // field. The same goes for the removed window below.
  ASSERT_EQ(engine.probe(game.game, &r), 0);
  EXPECT_EQ(r.sdr, 0);
  game.host.system().set_facts({});

  game.state.remove_window(game.game);
  ASSERT_EQ(engine.probe(game.game, &r), 0);
  EXPECT_EQ(r.primary + r.focused + r.borderless, 0);
}

TEST(VisualProbe, SecondaryMonitorAndRotatedPrimary) {
  SimulatedGame game;
  Engine engine(&game.host.port());
  platform::host::SimulatedDisplay primary, second;
  primary.current = {SimulatedGame::width, SimulatedGame::height, 60, 32};
  primary.current.orientation = 1;
  second.name = "\\\\.\\DISPLAY2";
  second.primary = false;
  second.position = {SimulatedGame::width, 0};
  second.current = {SimulatedGame::width, SimulatedGame::height, 60, 32};
  game.state.set_displays({primary, second});
  // This window covers the second display exactly, from the primary's right edge on, yet
  // borderless is expected to be 0 because the display is not the primary one.
  const auto elsewhere = game.state.add_game("other.exe", "Other",
                                             {SimulatedGame::width, 0, 2 * SimulatedGame::width, SimulatedGame::height});
  VisualProbeReport r;
  ASSERT_EQ(engine.probe(elsewhere, &r), 0);
  EXPECT_EQ(r.primary, 0);
  EXPECT_EQ(r.borderless, 0);
  EXPECT_EQ(r.sdr, 0);  // rotated
}

}  // namespace
