// The motion-smoothing commands in the assembled application, over the real motion engine on the
// simulated game: the checks and their texts, the run counter against stops, the status and the
// window list, and the places of the program that stop the engine.
#include <gtest/gtest.h>

#include <future>

#include "modules/emergency/emergency.h"
#include "app/running.h"
#include "app/modules.h"
#include "modules/generation/generation.h"
#include "motion_engine/gated_compiler.h"
#include "motion_engine/host/host_port.h"

namespace {

using namespace std::chrono_literals;
using generation::GenerationState;

const std::string kMainNeeded = "Главное окно требуется";
const std::string kCancelled = "Включение отменено";

// The members are destroyed in reverse order: the engine goes before the host port it points to,
// and both go before the running application.
struct Generation : ::testing::Test {
  app_test::Running r;
  std::optional<motion_engine::host::HostPort> host;
  std::optional<motion_engine::Engine> engine;
  platform::WindowHandle game = 0;
  std::uint32_t pid = 0;

  void SetUp() override {
    platform::host::SimulatedDisplay display;
    display.current = {640, 480, 60, 32};
    display.taskbar = {};
    r.state.set_displays({display});
    r.state.add_window({0, "Launcher", "Launcher", 4000, 0, true, false, {100, 100, 300, 300}});
    game = r.state.add_game("game.exe", "Game", {0, 0, 640, 480});
    r.state.set_foreground(game);
    auto& platform = r.host.platform();
    pid = platform.desktop.window(game)->process_id;
    host.emplace(platform.desktop, platform.displays, platform.processes, motion_engine::host::HostPortOptions{});
    // The painter must fill four bytes for each pixel, so a 640 by 480 frame takes 1,228,800
    // bytes.
    host->capture().set_painter([](std::uint64_t, std::int32_t w, std::int32_t h) {
      return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 100);
    });
    use_port(host->port());
  }
  // The application outlives this fixture's engine during destruction, so its state must point
  // back at the process-wide engine by then. That engine is stopped as well, because one test runs
  // it and it lives on into later tests.
  void TearDown() override {
    engine->stop();
    motion_engine::process_engine().stop();
    state().engine = &motion_engine::process_engine();
  }
  // The old engine is stopped before emplace destroys it. The application's pointer is set again
  // here, so the commands reach the engine that runs on the given port.
  void use_port(motion_engine::Port& port) {
    if (engine) engine->stop();
    engine.emplace(&port);
    state().engine = &*engine;
  }

  GenerationState& state() { return r.app.state<GenerationState>(); }
  std::uint64_t counter() { return state().run_counter.load(); }
  std::string id() { return std::to_string(game); }

  // Runs a coroutine on the application's runtime and hands back a future. The test thread can
  // then go on acting while the command is still in progress, or block on get().
  template <class T>
  std::future<T> run_task(shell::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    r.app.runtime().spawn([promise, task = std::move(task)]() mutable -> shell::Task<void> {
      promise->set_value(co_await std::move(task));
    });
    return future;
  }
  std::future<shell::Result<void>> start_async(std::string target, std::uint32_t fps = 60, std::uint32_t mult = 2) {
    return run_task(generation::start_frame_generation(r.app, target, fps, mult));
  }
  // "" for success, else the reply's text.
  std::string start(std::string target, std::uint32_t fps = 60, std::uint32_t mult = 2) {
    auto started = start_async(target, fps, mult).get();
    return started ? std::string() : started.error();
  }
  bool running() { return engine->status().running != 0; }
  // Polls about once a millisecond, 5000 times, and then looks one last time. A condition that
  // never comes true thus fails the test after some seconds instead of hanging it.
  template <class F>
  bool eventually(F condition) {
    for (int i = 0; i < 5000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return condition();
  }
};

// The rate is checked first, then the multiplier, then the target. The row with "x", 50 and 1 is
// wrong in all three and gets the rate text; an empty target with multiplier 1 gets the multiplier
// text.
TEST(GenerationParams, ChecksInTheirOrder) {
  const std::string rate = "Для генерации выберите 0 (Auto), 30, 40, 60, 72, 120, 144 или 240 FPS источника";
  const std::string mult = "Поддерживаются множители: 0 (Auto-Hz), 2 (x2), 3 (x3), 4 (x4)";
  const std::string pick = "Выберите окно игры";
  struct Case {
    std::string target;
    std::uint32_t fps, multiplier;
    std::variant<std::uint64_t, std::string> expected;
  };
  // A target is a decimal number with an optional plus sign, nothing before or after it, and not
  // zero. The largest 64-bit value passes, and one more is refused rather than wrapped round to 0.
  const std::vector<Case> cases = {
      {"123", 0, 0, std::uint64_t{123}},     {"123", 30, 2, std::uint64_t{123}}, {"123", 144, 3, std::uint64_t{123}},
      {"123", 240, 4, std::uint64_t{123}},   {"123", 29, 2, rate},               {"123", 241, 2, rate},
      {"x", 50, 1, rate},                    {"123", 60, 1, mult},               {"123", 60, 5, mult},
      {"", 60, 1, mult},                     {"+123", 60, 2, std::uint64_t{123}}, {"", 60, 2, pick},
      {"+", 60, 2, pick},                    {"-5", 60, 2, pick},                {" 5", 60, 2, pick},
      {"5 ", 60, 2, pick},                   {"12a", 60, 2, pick},               {"0", 60, 2, pick},
      {"+0", 60, 2, pick},                   {"18446744073709551615", 60, 2, std::uint64_t{18446744073709551615ull}},
      {"18446744073709551616", 60, 2, pick}, {"0x1A", 60, 2, pick},
  };
  // The outcome as the table writes it: the window or the refusal text.
  const auto seen = [](const shell::Result<std::uint64_t>& outcome) -> std::variant<std::uint64_t, std::string> {
    if (outcome) return *outcome;
    return outcome.error();
  };
  for (const Case& c : cases)
    EXPECT_EQ(seen(generation::validate_params(c.target, c.fps, c.multiplier)), c.expected)
        << "'" << c.target << "' " << c.fps << " " << c.multiplier;
}

TEST(GenerationTargets, TitlesAreDecodedAndCut) {
  std::vector<generation::GenerationTarget> list;
  const std::uint16_t lone[] = {u'G', 0xD83D, u'x', 0xDE00, 0};  // two unpaired halves
  generation::enum_targets_proc(0x1A2B, 77, lone, &list);
  // Of the 300 letters, 255 are kept.
  std::vector<std::uint16_t> long_title(300, u'a');
  long_title.push_back(0);
  generation::enum_targets_proc(5, 78, long_title.data(), &list);
  // A high half right before the end is what a cut through a surrogate pair would leave. It
  // becomes one replacement character.
  const std::uint16_t cut_pair[] = {u'a', 0xD83D, 0};
  generation::enum_targets_proc(6, 79, cut_pair, &list);
  ASSERT_EQ(list.size(), 3u);
  // The id is the window handle in decimal: 0x1A2B is 6699.
  EXPECT_EQ(list[0].id, "6699");
  EXPECT_EQ(list[0].pid, 77u);
  EXPECT_EQ(list[0].title, "G\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(list[1].title, std::string(255, 'a'));
  EXPECT_EQ(list[2].title, "a\xEF\xBF\xBD");
  // The expected text is glued from pieces because a raw string literal would not turn the \x
  // escapes into bytes.
  EXPECT_EQ(generation::serialize_target(list[0]), R"({"id":"6699","pid":77,"title":"G)" "\xEF\xBF\xBD" R"(x)"
                                                   "\xEF\xBF\xBD" R"("})");
}

TEST_F(Generation, TheListHoldsTheOtherProgramsWindowsInOrder) {
  // Each of the four differs from the listed Launcher in one telling way: an empty string, the
  // game's handle in place of 0, or one of the two flags flipped.
  r.state.add_window({0, "", "Untitled", 4001, 0, true, false, {0, 0, 10, 10}});
  r.state.add_window({0, "Dialog", "Dialog", 4002, game, true, false, {0, 0, 10, 10}});
  r.state.add_window({0, "Hidden", "Hidden", 4003, 0, false, false, {0, 0, 10, 10}});
  r.state.add_window({0, "Small", "Small", 4004, 0, true, true, {0, 0, 10, 10}});
  auto listed = r.page("main")->call("get_generation_targets");
  ASSERT_TRUE(listed.ok) << json::write(listed.value);
  std::vector<std::string> titles;
  for (const json::Value& entry : *listed.value.as_array()) titles.push_back(*entry.find("title")->as_string());
  // The game was added last, so it is in front; the program's own windows never show.
  const std::vector<std::string> expected{"Game", "Launcher"};
  EXPECT_EQ(titles, expected);
  const auto targets = generation::get_generation_targets(r.app);
  ASSERT_TRUE(targets);
  EXPECT_EQ(generation::serialize_target((*targets)[0]),
            R"({"id":")" + id() + R"(","pid":)" + std::to_string(pid) + R"(,"title":"Game"})");
}

TEST_F(Generation, OnlyTheMainWindowMayStartReadOrList) {
  r.game_panel();
  auto panel = r.page("game-panel");
  EXPECT_EQ(panel->call("get_generation_targets").value, json::Value(kMainNeeded));
  EXPECT_EQ(panel->call("get_generation_status").value, json::Value(kMainNeeded));
  // These arguments would be accepted from the main window, so only the calling window can be the
  // reason for the refusal.
  EXPECT_EQ(panel->call("start_frame_generation", json::Object{{"target", id()}, {"sourceFps", 60}, {"multiplier", 2}})
                .value,
            json::Value(kMainNeeded));
  EXPECT_FALSE(running());
  // The stop answers any window, with nothing running too, and still moves the counter.
  const std::uint64_t before = counter();
  auto stopped = panel->call("stop_frame_generation");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.value, json::Value());
  EXPECT_EQ(counter(), before + 1);
}

TEST_F(Generation, StartRefusalsLeaveTheCounterAndTheEngineAlone) {
  EXPECT_EQ(start(id(), 29), "Для генерации выберите 0 (Auto), 30, 40, 60, 72, 120, 144 или 240 FPS источника");
  EXPECT_EQ(start(id(), 60, 1), "Поддерживаются множители: 0 (Auto-Hz), 2 (x2), 3 (x3), 4 (x4)");
  // Zero is refused while the parameters are checked. The number 123456 further down parses and
  // fails only because no listed window has that id.
  EXPECT_EQ(start("0"), "Выберите окно игры");
  // A plus sign parses, but no entry's id carries one.
  EXPECT_EQ(start("+" + id()), "Окно закрыто. Обновите список игр");
  EXPECT_EQ(start("123456"), "Окно закрыто. Обновите список игр");
  // A minimised game is no longer a valid target. This step comes last because it would spoil the
  // window for the checks above.
  r.host.platform().desktop.show_window(game, platform::ShowCommand::minimise);
  EXPECT_EQ(start(id()), "Окно закрыто. Обновите список игр");
  // None of the refused starts was counted, so the counter moves only after the parameters and the
  // window have passed.
  EXPECT_EQ(counter(), 0u);
  EXPECT_FALSE(running());
}

TEST_F(Generation, AStartOverThePageRunsTheEngineActivated) {
  auto main = r.page("main");
  r.state.set_foreground(game);  // the game in front again after the page's window
  auto started = main->call("start_frame_generation", json::Object{{"target", id()}, {"sourceFps", 144}, {"multiplier", 0}});
  ASSERT_TRUE(started.ok) << json::write(started.value);
  EXPECT_EQ(started.value, json::Value());
  EXPECT_EQ(counter(), 1u);
  EXPECT_TRUE(running());
  // Frames are presented while the test thread waits, so the count has to be polled rather than
  // read once.
  ASSERT_TRUE(eventually([&] { return engine->status().frames >= 2; }));  // activated: it presents
  auto status = main->call("get_generation_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(*status.value.find("running"), json::Value(true));
  EXPECT_EQ(*status.value.find("width"), json::Value(640));
  EXPECT_EQ(*status.value.find("message"),
            json::Value("Motion Blur: Кинематографичное (180° Shutter) (HUD Guard active)"));

  auto stopped = main->call("stop_frame_generation");
  EXPECT_TRUE(stopped.ok);
  // The start took the counter to 1 and the stop to 2.
  EXPECT_EQ(counter(), 2u);
  EXPECT_FALSE(running());
  const generation::GenerationStatus after = generation::read_status(r.app);
  EXPECT_FALSE(after.running);
  EXPECT_FALSE(after.visible);
  EXPECT_GE(after.frames, 2u);  // the last counters and text stay
  EXPECT_EQ(after.message, "Motion Blur: Кинематографичное (180° Shutter) (HUD Guard active)");
}

// A failure inside the engine comes back as the command's own reply. The same code is kept in the
// status as a signed number: 0x80004001 reads as -2147467263.
TEST_F(Generation, AFailedEngineStartAnswersTheEnginesTextAndLeavesItStopped) {
  host->system().set_facts({19040});
  EXPECT_EQ(start(id()), "WGC capture stopped (0x80004001)");
  EXPECT_FALSE(running());
  EXPECT_EQ(generation::read_status(r.app).error, static_cast<std::int32_t>(0x80004001u));
}

// The closed gate holds the engine in the middle of its set-up, so the stop is sure to arrive
// before the start has finished. The start must then answer that it was cancelled, and no frame
// may be presented.
TEST_F(Generation, AStopWhileTheEngineSetsUpCancelsTheStart) {
  GatedCompiler compiler(host->faults());
  motion_engine::Port gated = gated_port(*host, compiler);
  use_port(gated);
  auto started = start_async(id());
  compiler.wait_reached();
  // The stop runs on its own thread so that this one stays free to open the gate.
  auto stopped = std::async(std::launch::async, [&] { return generation::stop_frame_generation(r.app); });
  // The gate may open only once the stop flag is up. Opened earlier, the set-up could finish first
  // and the start would succeed.
  ASSERT_TRUE(eventually([&] { return engine->stop_flag().load(); }));
  compiler.open();
  auto answer = started.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCancelled);
  EXPECT_TRUE(stopped.get());
  EXPECT_FALSE(running());
  EXPECT_EQ(engine->status().frames, 0u);
  // One for the start and one for the stop: a cancelled start has still been counted.
  EXPECT_EQ(counter(), 2u);
}

TEST_F(Generation, AStartThatOutlastsItsWaitAnswersATextAndStopsTheEngine) {
  GatedCompiler compiler(host->faults());
  motion_engine::Port gated = gated_port(*host, compiler);
  use_port(gated);
  // The wait is cut to 30 ms so that it runs out while the gate is still closed.
  state().start_wait = 30ms;
  auto started = start_async(id());
  compiler.wait_reached();
  // No stop was asked for here: the flag goes up because the start itself gives up. Waiting for it
  // before opening the gate keeps a quick set-up from winning the race.
  ASSERT_TRUE(eventually([&] { return engine->stop_flag().load(); }));  // the wait has run out
  compiler.open();  // the set-up then completes
  auto answer = started.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Сглаживание не запустилось вовремя");
  EXPECT_FALSE(running());
  state().start_wait = motion_engine::default_start_wait;
}

// This goes through the engine that has never run, and must give the same zeros and empty texts as
// a default GenerationStatus.
TEST_F(Generation, TheStatusBeforeAnyStartIsEmpty) {
  EXPECT_EQ(generation::serialize_status(generation::read_status(r.app)),
            R"({"running":false,"visible":false,"width":0,"height":0,"frames":0,"submitMs":0.0,"captureAgeMs":0.0,)"
            R"("fps":0.0,"error":0,"message":"","captured":0,"dropped":0,"maxPrepareMs":0.0,"lastDrop":"",)"
            R"("originals":0,"generated":0,"inputFps":0.0})");
}

TEST(GenerationStatus, TextsUpToTheirFirstZeroWithBadBytesReplaced) {
  MotionStatusRecord record{};
  record.running = 1;
  record.frames = 12345678901ull;
  record.code = -1;
  // With no zero byte in the array, reading has to stop at its end. The 256 bytes come out as two
  // letters, one replacement character and 253 letters.
  std::memset(record.message, 'm', sizeof record.message);  // no zero byte at all
  // This lead byte expects a continuation byte but is followed by a letter. Only the lead byte is
  // replaced; the letter after it is kept.
  record.message[2] = '\xC3';                                // a sequence cut short
  std::strcpy(record.lastDrop, "d\xFF");
  record.inputFps = 59.5;
  const generation::GenerationStatus s = generation::status_from_record(record);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.frames, 12345678901ull);
  EXPECT_EQ(s.error, -1);
  EXPECT_EQ(s.message, "mm\xEF\xBF\xBD" + std::string(253, 'm'));
  EXPECT_EQ(s.last_drop, "d\xEF\xBF\xBD");
  EXPECT_EQ(s.input_fps, 59.5);
}

TEST_F(Generation, TheProgramsEngineRunsOverThePortOnItsPlatform) {
  state().engine = &motion_engine::process_engine();
  // A start needs a port, so the assembled application must already have given the process-wide
  // engine one.
  ASSERT_NE(motion_engine::process_engine().port(), nullptr);
  ASSERT_EQ(start(id()), "");
  motion_engine::Engine& own = motion_engine::process_engine();
  EXPECT_EQ(own.status().running, 1);
  EXPECT_TRUE(eventually([&] { return own.status().frames >= 1; }));  // real time, frames of the simulated game
  app::shutdown_modules(r.app);
  EXPECT_EQ(own.status().running, 0);
}

// The counter tells the paths apart: the first start makes it 1 and the tray hide leaves it there,
// the shortcut hide makes it 2, the second start 3 and the shutdown 4.
TEST_F(Generation, TheExitAndTheHideShortcutsStopTheEngineTheTrayHideDoesNot) {
  ASSERT_EQ(start(id()), "");
  emergency::emergency_hide_tray_form(r.app);
  EXPECT_TRUE(running());
  EXPECT_EQ(counter(), 1u);

  emergency::emergency_hide_shortcut_form(r.app);
  EXPECT_FALSE(running());
  EXPECT_EQ(counter(), 2u);

  ASSERT_EQ(start(id()), "");
  app::shutdown_modules(r.app);
  EXPECT_FALSE(running());
  EXPECT_EQ(counter(), 4u);
}

}  // namespace
