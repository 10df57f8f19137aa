// The application assembled in the test process: the start's states, the setup step's rules
// under injected window failures, the exit step, and the dispatcher with a running runtime.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/commands.h"
#include "app/run.h"
#include "app/setup.h"
#include "modules/emergency/emergency.h"
#include "shell/overlay_style.h"
#include "app/modules.h"
#include "modules/activity/activity.h"
#include "modules/cloud/cloud.h"
#include "modules/crosshair/crosshair.h"
#include "modules/effects/effects.h"
#include "modules/experience/experience.h"
#include "modules/frames/frames.h"
#include "modules/game_overlay/game_overlay.h"
#include "modules/generation/generation.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/night/night.h"
#include "modules/optimizer/optimizer.h"
#include "modules/screenfit/screenfit.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/updater/updater.h"
#include "modules/visual_capture/visual_capture.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

// Each test builds a fresh application over its own state folder and host. The constructor leaves
// the loop alone: until a test calls run(), states can be inspected but the setup callback has not
// fired. That callback captures this, so an Assembled has to stay where it was constructed.
struct Assembled {
  explicit Assembled(std::vector<std::string> args = {"pylarix"}, shell::HostOptions options = {})
      : host(platform::host::StateFolder(state.folder())) {
    options.port = 0;
    // The callback is reached only after the setup step succeeds, so setups stays 0 when a window
    // failure aborts the start. With exit_after_setup left true it asks for exit code 0, which
    // lets a plain run() return by itself.
    auto built = app::build_application(args, host.platform(), std::move(options), [this](const shell::AppHandle& app) {
      setups++;
      if (exit_after_setup) app.exit(0);
    });
    // A constructor cannot use ASSERT macros, as they return from a void function. The exception
    // ends the test, and GoogleTest reports its text as the failure.
    if (!built) throw std::runtime_error(built.error());
    application.emplace(std::move(*built));
  }
  shell::AppHandle handle() const { return application->handle(); }

  // Declaration order matters here: host is initialised from state.folder(), so state must come
  // first. Destruction goes the other way, so the application ends before the host it uses, and
  // the host before the state.
  platform::host::TestState state;
  platform::host::HostPlatform host;
  std::optional<app::Application> application;
  int setups = 0;
  // Must be set before run(). Tests that end the run by another route, such as the tray item or a
  // second thread, turn it off so that the setup callback does not end the run first.
  bool exit_after_setup = true;
};

// False covers three cases: the window does not exist, the visibility query fails, or the window
// is hidden. A check for false therefore does not prove that the window exists.
bool visible(const shell::AppHandle& app, std::string_view label) {
  auto window = app.window(label);
  return window && window->is_visible().ok() && *window->is_visible();
}

// run() is not called here, so the values come from build_application alone. The try_state checks
// come first because they report a missing registration as a null pointer, before state() is used
// on the same types.
TEST(Start, EveryStateIsRegisteredWithItsInitialValueBeforeSetup) {
  Assembled a;
  shell::AppHandle app = a.handle();
  EXPECT_NE(app.try_state<night::NightState>(), nullptr);
  EXPECT_NE(app.try_state<activity::ActivityState>(), nullptr);
  EXPECT_NE(app.try_state<effects::EffectsState>(), nullptr);
  EXPECT_NE(app.try_state<screenfit::ScreenFitState>(), nullptr);
  EXPECT_NE(app.try_state<visual_capture::VisualState>(), nullptr);
  EXPECT_NE(app.try_state<generation::GenerationState>(), nullptr);
  EXPECT_NE(app.try_state<cloud::CloudState>(), nullptr);
  EXPECT_NE(app.try_state<frames::FramesState>(), nullptr);
  EXPECT_NE(app.try_state<game_overlay::PanelState>(), nullptr);
  EXPECT_NE(app.try_state<system_metrics::MetricsState>(), nullptr);
  EXPECT_NE(app.try_state<crosshair::CrosshairState>(), nullptr);
  EXPECT_NE(app.try_state<hotkeys::HotkeyState>(), nullptr);
  EXPECT_NE(app.try_state<updater::UpdateState>(), nullptr);
  EXPECT_NE(app.try_state<experience::ExperienceState>(), nullptr);
  EXPECT_NE(app.try_state<experience::BindingState>(), nullptr);
  EXPECT_NE(app.try_state<optimizer::OptimizerState>(), nullptr);

  EXPECT_EQ(app.state<experience::ExperienceState>().category, 0) << "the category \"all\"";
  EXPECT_FALSE(app.state<night::NightState>().stop);
  EXPECT_FALSE(app.state<cloud::CloudState>().stop);
  EXPECT_EQ(app.state<generation::GenerationState>().run_counter, 0u);
  EXPECT_EQ(app.state<visual_capture::VisualState>().run_counter, 0u);
  EXPECT_FALSE(app.state<activity::ActivityState>().exiting);
  EXPECT_FALSE(app.state<game_overlay::PanelState>().fps_overlay);
  {
    // The guard is tested before it is dereferenced: the first star reaches the guard's content,
    // the arrow or second star the record. The enclosing braces release the lock before the next
    // state is looked at.
    auto night = app.state<night::NightState>().record.lock();
    ASSERT_TRUE(night);
    EXPECT_EQ((*night)->base, (night::VisionSettings{100, 100, 1, 100, 0, 0}));
    EXPECT_EQ((*night)->schedule, (night::Settings{false, 1320, 420, 35, 20}));
    EXPECT_FALSE((*night)->filter_active);
    EXPECT_FALSE((*night)->last_applied);
    EXPECT_FALSE((*night)->override_night);
    EXPECT_EQ((*night)->night_factor, 0.0f);
    EXPECT_FALSE((*night)->marker_path);
    EXPECT_FALSE((*night)->recovery_blocked);
    EXPECT_EQ((*night)->message, "");
  }
  {
    auto effects = app.state<effects::EffectsState>().config.lock();
    ASSERT_TRUE(effects);
    EXPECT_EQ(**effects, (effects::EffectsConfig{false, 55, 35, "ellipse", 50, 50, 15}));
  }
  EXPECT_EQ(system_metrics::current_settings(app.state<system_metrics::MetricsState>()), system_metrics::default_settings());
  EXPECT_TRUE((*app.state<screenfit::ScreenFitState>().profiles.lock())->entries.empty());
  EXPECT_FALSE(**app.state<screenfit::ScreenFitState>().auto_enabled.lock());
  {
    auto boost = app.state<optimizer::OptimizerState>().data.lock();
    ASSERT_TRUE(boost);
    EXPECT_EQ((*boost)->config, optimizer::default_config());
    EXPECT_FALSE((*boost)->boost_active);
    EXPECT_FALSE(app.state<optimizer::OptimizerState>().stop_requested);
  }
  EXPECT_FALSE(app.state<cloud::CloudState>().busy);
  EXPECT_FALSE(app.state<updater::UpdateState>().busy);
  EXPECT_FALSE(**app.state<updater::UpdateState>().found_update.lock());
  EXPECT_FALSE(**app.state<updater::UpdateState>().downloaded_package.lock());
  EXPECT_TRUE(app.windows().empty()) << "no window before the loop runs";
}

// The loop runs on its own thread so that this one can send two exit requests in a row.
// run_counter starts at 0 and the exit step raises it by one, so a value of 1 after both requests
// shows that the step did not run twice.
TEST(Exit, ShutdownRunsOnceForEveryExitRequest) {
  Assembled a;
  a.exit_after_setup = false;
  shell::AppHandle app = a.handle();
  // A plain int is enough: the loop thread writes it, and this thread reads it only after join(),
  // which orders the two accesses.
  int exit_events = 0;
  std::promise<void> ready;
  std::thread loop([&] {
    a.application->run([&](shell::AppHandle, shell::RunEvent event) {
      if (event == shell::RunEvent::Exit) exit_events++;
      // The promise is fulfilled from a posted task rather than in the Ready handler itself, so
      // the test goes on only when the loop is already working through its queue.
      if (event == shell::RunEvent::Ready) app.post([&] { ready.set_value(); });
    });
  });
  ASSERT_EQ(ready.get_future().wait_for(10s), std::future_status::ready);
  app.exit(0);
  app.exit(0);
  loop.join();
  EXPECT_EQ(exit_events, 1);
  EXPECT_EQ(app.state<generation::GenerationState>().run_counter, 1u);
  EXPECT_TRUE(app.state<night::NightState>().stop);
  EXPECT_TRUE(app.state<cloud::CloudState>().stop);
}

// The click is posted, so it is delivered by the running loop after the Ready handler has
// returned. With exit_after_setup off, the quit item is what ends the run, and both the code 0 and
// the exit step's effects come from it.
TEST(Exit, TheTrayQuitItemEndsWithCodeZeroThroughTheExitStep) {
  Assembled a;
  a.exit_after_setup = false;
  shell::AppHandle app = a.handle();
  const int code = a.application->run([&](shell::AppHandle h, shell::RunEvent event) {
    if (event == shell::RunEvent::Ready) {
      h.post([h] { h.tray().deliver_menu_click(emergency::kTrayIconId, emergency::kMenuQuit); });
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(app.state<generation::GenerationState>().run_counter, 1u) << "the exit step ran once";
  EXPECT_TRUE(app.state<night::NightState>().stop);
}

// One failing window operation makes run() return 101. The setup callback is not reached, so
// setups stays 0 although exit_after_setup is true, and run_counter keeps its initial 0 because
// the exit step is skipped.
TEST(Exit, AFailedSetupRunsNoExitStep) {
  Assembled a;
  shell::AppHandle app = a.handle();
  app.window_manager().fail_operation("main", "set_icon", "no icon");
  EXPECT_EQ(a.application->run(), 101);
  EXPECT_EQ(a.setups, 0);
  EXPECT_EQ(app.state<generation::GenerationState>().run_counter, 0u);
  // The setup had started the night thread; it must not outlive the run and tick on over a
  // platform that is gone.
  EXPECT_FALSE(app.state<night::NightState>().thread.running());
}

// One window operation made to fail during the setup step.
struct RuleCase {
  std::string label;
  std::string operation;
  bool aborts;
  // Defaults to the opposite of aborts, which is declared earlier and so already has its value.
  // Only the row that fails the main window's own show overrides it: the start succeeds there, yet
  // the main window stays hidden.
  bool main_shown = !aborts;
};

class WindowRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WindowRules, FailOrAreIgnoredAsTheTableSays) {
  const RuleCase& c = GetParam();
  Assembled a;
  shell::AppHandle app = a.handle();
  bool game_panel = c.label == "game-panel";
  // The failure is registered before run(), so it is in place when the setup reaches the
  // operation. It applies to one pair of label and operation; the same call on another window
  // still works.
  app.window_manager().fail_operation(c.label, c.operation, "Отказ окна");
  const int code = a.application->run([&](shell::AppHandle h, shell::RunEvent event) {
    // The start does not open the game panel, so the test creates it hidden when Ready arrives.
    // Ready comes before the setup step, which then finds the panel and meets the injected
    // failure; without the window this row would not abort.
    if (event == shell::RunEvent::Ready && game_panel) {
      shell::WindowConfig panel;
      panel.label = "game-panel";
      panel.url = "index.html?gamePanel";
      panel.visible = false;
      (void)h.create_window(panel);
    }
  });
  // An aborted start has to show three things together: the failure code, a setup callback that
  // was not reached, and no module threads left behind.
  if (c.aborts) {
    EXPECT_EQ(code, 101);
    EXPECT_EQ(a.setups, 0);
    EXPECT_FALSE(visible(app, "main")) << "the start ends before any window is shown";
    // Module threads the setup had started must not outlive the run over a platform that is gone.
    EXPECT_FALSE(app.state<cloud::CloudState>().uploader.running());
    EXPECT_FALSE(app.state<optimizer::OptimizerState>().monitor.running());
    EXPECT_FALSE(app.state<night::NightState>().thread.running());
  } else {
    // An ignored failure must not cut the setup short: the callback still runs once and the main
    // window gets its final visibility, which is the setup's last step.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(a.setups, 1);
    EXPECT_EQ(visible(app, "main"), c.main_shown) << "the setup went on to its last step";
  }
}

// The same operation can have a different rule on another window. A failing set_decorations aborts
// on overlay but is ignored on fps-overlay and clock-overlay, and a failing hide aborts only on
// effects-overlay. A failing set_ignore_cursor_events aborts for every window listed with it.
// Changing how a setup step treats an error means changing its row here.
INSTANTIATE_TEST_SUITE_P(
    Steps, WindowRules,
    ::testing::Values(
        RuleCase{"effects-overlay", "set_ignore_cursor_events", true}, RuleCase{"effects-overlay", "hide", true},
        RuleCase{"overlay", "set_title", true}, RuleCase{"overlay", "set_decorations", true},
        RuleCase{"overlay", "set_shadow", true}, RuleCase{"overlay", "set_resizable", true},
        RuleCase{"overlay", "set_always_on_top", true}, RuleCase{"overlay", "current_monitor", false},
        RuleCase{"overlay", "set_position", false}, RuleCase{"overlay", "set_size", false},
        RuleCase{"overlay", "native_handle", false}, RuleCase{"overlay", "set_ignore_cursor_events", true},
        RuleCase{"overlay", "hide", false}, RuleCase{"main", "set_icon", true},
        RuleCase{"fps-overlay", "set_decorations", false}, RuleCase{"fps-overlay", "set_shadow", false},
        RuleCase{"fps-overlay", "set_ignore_cursor_events", true}, RuleCase{"fps-overlay", "hide", false},
        RuleCase{"clock-overlay", "set_decorations", false}, RuleCase{"clock-overlay", "set_shadow", false},
        RuleCase{"clock-overlay", "set_ignore_cursor_events", true}, RuleCase{"clock-overlay", "hide", false},
        RuleCase{"game-panel", "set_ignore_cursor_events", true}, RuleCase{"main", "show", false, false},
        RuleCase{"main", "set_focus", false}),
    [](const ::testing::TestParamInfo<RuleCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so the hyphens
      // of the window labels are replaced: effects-overlay with hide becomes effects_overlay_hide.
      // The names stay unique as long as no pair of label and operation is listed twice.
      std::string name = info.param.label + "_" + info.param.operation;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

// The crosshair overlay on a monitor of scale 1.5: the configured 400 logical pixels are 600
// physical ones until the setup sets 400 × 400 physical pixels on the centred place.
struct PlaceCase {
  std::string name;
  std::string failing;  // the operation made to fail, or none
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
};

class OverlayPlace : public ::testing::TestWithParam<PlaceCase> {};

// Each case fails at most one overlay operation, and the run must still end with code 0. What is
// compared is the place and size left behind, which shows which steps took effect.
TEST_P(OverlayPlace, SetOnlyWhenTheMonitorIsKnown) {
  const PlaceCase& c = GetParam();
  shell::HostOptions options;
  options.monitors = {{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.5}};
  Assembled a({"pylarix"}, options);
  shell::AppHandle app = a.handle();
  if (!c.failing.empty()) app.window_manager().fail_operation("overlay", c.failing, "Отказ");
  ASSERT_EQ(a.application->run(), 0);
  // Lifts the injected failure before the window is queried, so that the reads below report the
  // window's real state.
  app.window_manager().clear_failures();
  auto overlay = app.window("overlay");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(*overlay->inner_position(), c.position);
  EXPECT_EQ(*overlay->inner_size(), c.size);
}

// Centring 400 pixels on 1920 × 1080 gives (1920 - 400) / 2 = 760 and (1080 - 400) / 2 = 340. The
// untouched window measures 400 × 1.5 = 600, centred at 660 and 240. When only the position fails,
// the size still shrinks to 400. When only the size fails, the place is still 760, 340, so it is
// computed from the target size and not from the current one.
INSTANTIATE_TEST_SUITE_P(Failures, OverlayPlace,
                         ::testing::Values(PlaceCase{"Known", "", {760, 340}, {400, 400}},
                                           PlaceCase{"MonitorQueryFails", "current_monitor", {660, 240}, {600, 600}},
                                           PlaceCase{"PositionFails", "set_position", {660, 240}, {400, 400}},
                                           PlaceCase{"SizeFails", "set_size", {760, 340}, {600, 600}}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

// Without a monitor there is no scale of 1.5, so the configured 400 logical pixels stay 400
// physical ones. The plain TEST may share its name with the fixture above because GoogleTest
// registers the parameterised suite as Failures/OverlayPlace.
TEST(OverlayPlace, NoMonitorAtAllLeavesPlaceAndSize) {
  shell::HostOptions options;
  options.monitors = {};
  Assembled a({"pylarix"}, options);
  ASSERT_EQ(a.application->run(), 0);
  auto overlay = a.handle().window("overlay");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(*overlay->inner_size(), (shell::PhysicalSize{400, 400}));
}

// Destroying the five windows on Ready leaves the setup step with nothing to configure. It must
// still reach its callback and provide the tray icon, and the empty window list at the end shows
// that it did not create the windows again.
TEST(Setup, MissingWindowsAreSkipped) {
  Assembled a;
  shell::AppHandle app = a.handle();
  bool tray = false;
  const int code = a.application->run([&](shell::AppHandle h, shell::RunEvent event) {
    // Sampled while the Exit event is delivered, so the answer describes the tray at the end of
    // the run and not after run() has returned.
    if (event == shell::RunEvent::Exit) tray = h.tray().state(emergency::kTrayIconId).has_value();
    if (event != shell::RunEvent::Ready) return;
    for (const char* label : {"main", "overlay", "effects-overlay", "fps-overlay", "clock-overlay"}) {
      (void)h.window(label)->destroy();
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(a.setups, 1);
  EXPECT_TRUE(tray);
  EXPECT_TRUE(app.windows().empty());
}

// A task row that holds its worker until the test opens the gate.
struct Gate {
  // One global instance is shared by the workers and the test, because the row's handler captures
  // nothing. Neither started nor open is ever reset, so the gate serves a single pass of a single
  // test; another user needs a gate of its own.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool open = false;
  // The wait releases the mutex, so a second worker can arrive while the first is held. One
  // condition variable carries both signals, arrivals to the test and the opening to the workers,
  // hence notify_all. The predicate copes with spurious wake-ups and lets a worker through at once
  // if the gate is already open.
  void arrive_and_wait() {
    std::unique_lock lock(mutex);
    started++;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
} gate;

// The first row borrows the request and answers before it returns. The second is a coroutine that
// takes the request by value, since its frame has to keep the reply handle after the dispatcher
// has returned.
const std::vector<app::CommandRow> kRows = {
    {"ui_command", [](shell::CommandRequest& request) { request.reply.resolve_json("\"on the caller's thread\""); }},
    {"task_command",
     [](shell::CommandRequest request) -> shell::Task<void> {
       // This blocks the worker thread instead of suspending the coroutine, so two tasks can only
       // be held here together if the runtime runs them on two threads.
       gate.arrive_and_wait();
       request.reply.resolve_json("\"from the task\"");
       co_return;
     }},
};

// Collects replies from any thread in the order they arrive. Each handle it gives out keeps a
// pointer to this object, so it must outlive every request that may still be answered.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  // Each entry holds the success flag and the JSON text. Tests index it without the mutex, so they
  // do so only once all the replies they expect have arrived.
  std::vector<std::pair<bool, std::string>> got;
  shell::ReplyHandle handle(std::string name) {
    return shell::ReplyHandle(std::move(name), [this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(text));
      changed.notify_all();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
  // True as soon as at least n replies have arrived in total, counting earlier ones. The
  // ten-second limit turns a lost reply into a failed check instead of a hang.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return got.size() >= n; });
  }
};

// The command is copied from name before name is moved into the reply handle; the other order
// would leave the command with a moved-from string. Payload and calling window keep their
// defaults, so tests that need them fill them in.
shell::CommandRequest request_for(const shell::AppHandle& app, std::string name, Answers& answers) {
  shell::CommandRequest request;
  request.command = name;
  request.app = app;
  request.reply = answers.handle(std::move(name));
  return request;
}

TEST(Dispatch, UiRowsAnswerInsideTheCallTaskRowsLater) {
  Assembled a;
  shell::AppHandle app = a.handle();
  Answers answers;

  auto ui = request_for(app, "ui_command", answers);
  EXPECT_TRUE(app::dispatch(kRows, ui));
  // Checked without waiting: the reply has to be there already when dispatch returns.
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.got[0], (std::pair<bool, std::string>{true, "\"on the caller's thread\""}));

  // Both requests start a task of their own; neither has answered when the dispatcher returns.
  auto first = request_for(app, "task_command", answers);
  auto second = request_for(app, "task_command", answers);
  EXPECT_TRUE(app::dispatch(kRows, first));
  EXPECT_TRUE(app::dispatch(kRows, second));
  {
    std::unique_lock lock(gate.mutex);
    // If tasks ran one after the other, the first would sit at the gate, started would stay at 1
    // and this wait would time out.
    ASSERT_TRUE(gate.changed.wait_for(lock, 10s, [] { return gate.started == 2; })) << "two tasks at once";
  }
  EXPECT_EQ(answers.count(), 1u);
  {
    // The flag changes under the mutex, so a worker cannot test the predicate and then miss the
    // notification before it starts to wait.
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  // Three in total: one reply from the ui row and two from the tasks. The tasks may finish in
  // either order, and as their texts are equal the checks below do not depend on it.
  ASSERT_TRUE(answers.wait_for(3));
  EXPECT_EQ(answers.got[1].second, "\"from the task\"");
  EXPECT_EQ(answers.got[2].second, "\"from the task\"");

  // Not in the table: unanswered, for the framework to answer.
  auto unknown = request_for(app, "Ui_command", answers);
  EXPECT_FALSE(app::dispatch(kRows, unknown));
  EXPECT_FALSE(unknown.reply.answered());
  // This test does not call run(), so it stops the runtime itself before answers and the
  // application go out of scope.
  app.runtime().stop();
}

// Needs no application: answer() only turns an outcome into the flag and the JSON text. An empty
// success becomes null. A failure becomes a JSON string with quotes and line breaks escaped, while
// the Cyrillic letters stay as they are.
TEST(Answer, OutcomesBecomeJsonReplies) {
  Answers answers;
  app::answer(answers.handle("a"), shell::Result<void>());
  app::answer(answers.handle("b"), shell::Result<void>(shell::Failure{"Окно \"main\"\nнедоступно"}));
  app::answer(answers.handle("c"), shell::Result<std::string>(std::string("all")));
  app::answer(answers.handle("d"), shell::Result<bool>(true));
  app::answer(answers.handle("e"), shell::Result<json::Value>(json::Value(json::Array{1, "x"})));
  ASSERT_EQ(answers.count(), 5u);
  EXPECT_EQ(answers.got[0], (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(answers.got[1], (std::pair<bool, std::string>{false, "\"Окно \\\"main\\\"\\nнедоступно\""}));
  EXPECT_EQ(answers.got[2], (std::pair<bool, std::string>{true, "\"all\""}));
  EXPECT_EQ(answers.got[3], (std::pair<bool, std::string>{true, "true"}));
  EXPECT_EQ(answers.got[4], (std::pair<bool, std::string>{true, "[1,\"x\"]"}));
}

// Rows declared by their operation: the parameter types say what is read and in which order,
// the result type what is answered.
struct Unmanaged {};

struct Pair {
  std::string name;
  bool on = false;
};

// The unnamed pointer is not read; it only selects this overload for Pair. Both fields are
// required, so a payload without on is refused even though the struct gives it a default of false.
// The static local is built once, which keeps the returned reference valid.
const json::Record<Pair>& json_record(const Pair*) {
  static const json::Record<Pair> record = json::Record<Pair>("Pair").field("name", &Pair::name).field("on", &Pair::on);
  return record;
}

// The result owns its text, so the views need to last only for the call. std::to_string prints the
// 8-bit count as a number: 3 gives "3" and not a character. The coroutine row below takes owning
// strings instead, as its frame can outlive the caller's text.
shell::Result<std::string> joined(std::string_view caller, std::string_view mode, bool on, std::uint8_t count) {
  return std::string(caller) + "/" + std::string(mode) + "/" + (on ? "on" : "off") + "/" + std::to_string(count);
}

// The names after each operation match its parameters in order. State references and the app
// handle use no name, and app::caller stands for the window label. In declared_joined, caller is
// therefore the label, and mode, on and count come from the payload. The row built with
// as_json_text sends its string as JSON, so the reply is an object and not a quoted text.
const std::vector<app::CommandRow> kDeclared = {
    app::ui("declared_joined", joined, app::caller, "mode", "on", "count"),
    app::ui("declared_state", [](Unmanaged&, bool) { return shell::Result<void>(); }, "on"),
    app::ui("declared_managed", [](activity::ActivityState& activity, std::optional<std::string> name) {
      // A null name reads as an empty optional and gives "none". The sign then shows that the
      // managed state was reached: edit_mode starts false, so the reply is "none-".
      return name.value_or("none") + (activity.edit_mode.load() ? "+" : "-");
    }, "name"),
    app::ui("declared_nothing", [](const shell::AppHandle&) {}),
    app::ui("declared_values", [](const std::vector<std::string>& list, const Pair& pair, const json::Value& any) {
      return json::Value(json::Array{json::Value(static_cast<std::uint64_t>(list.size())), json::Value(pair.name), any});
    }, "list", "pair", "any"),
    app::ui("declared_record", [](Pair pair) { return pair; }, "pair"),
    app::ui("declared_refusal", [](bool refuse) -> shell::Result<Pair> {
      if (refuse) return shell::failure("Отказ");
      return Pair{"p", true};
    }, "refuse"),
    app::ui("declared_json_text", [] { return app::as_json_text(shell::Result<std::string>(std::string("{\"a\":1}"))); }),
    app::ui("declared_platform", [](bool fail) -> platform::Result<void> {
      // Only the message reaches the page as the refusal; the numeric code appears there just
      // because the text already contains it.
      if (fail) return platform::Error{5, "Отказано в доступе. (os error 5)"};
      return {};
    }, "fail"),
    app::task("declared_task", [](shell::AppHandle, std::string caller, std::string target)
                                   -> shell::Task<shell::Result<std::string>> { co_return caller + ":" + target; },
              app::caller, "target"),
};

struct DeclaredCase {
  const char* command;
  const char* args;
  // Whether the request carries the main window. Rows that ask for the caller are refused without
  // it, while the other rows answer the same either way.
  bool in_window;
  bool ok;
  std::string reply;  // the JSON text sent
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing case. Without
// it the struct would be shown as raw bytes.
void PrintTo(const DeclaredCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

class DeclaredRows : public ::testing::TestWithParam<DeclaredCase> {};

TEST_P(DeclaredRows, ReadInParameterOrderAndAnswerByResultType) {
  const DeclaredCase& c = GetParam();
  Assembled a;
  Answers answers;
  // The windows stand once the program runs.
  ASSERT_EQ(a.application->run([&](shell::AppHandle app, shell::RunEvent event) {
    if (event != shell::RunEvent::Ready) return;
    auto request = request_for(app, c.command, answers);
    request.payload = json::parse(c.args).value();
    if (c.in_window) {
      request.webview.label = "main";
      request.webview.window = app.window("main");
      // Inside the lambda this leaves only the handler, not the test. The request then stays
      // undispatched, and the count check after the run reports the missing answer.
      ASSERT_TRUE(request.webview.window);
    }
    EXPECT_TRUE(app::dispatch(kDeclared, request));
    // Task rows answer from a worker. Waiting here holds the loop inside Ready, so the setup
    // callback cannot end the run before the reply is in.
    EXPECT_TRUE(answers.wait_for(1));
  }), 0);
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_EQ(answers.got[0], (std::pair<bool, std::string>{c.ok, c.reply}));
}

// Refusals travel as JSON strings, so the expected text needs the same quoting: a message
// containing "yes" must have those inner quotes escaped before it can match.
std::string refused(const std::string& text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// The first case lists its payload keys in reverse to show that only the row's order counts. With
// on and count both wrong, on is named first; once on is valid, 300 is refused for not fitting
// into 8 bits, whose largest value is 255. For declared_state the missing state is told before the
// missing key, because the state is the first parameter.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeclaredRows,
    ::testing::Values(
        DeclaredCase{"declared_joined", R"({"count":3,"on":true,"mode":"fast"})", true, true, "\"main/fast/on/3\""},
        // The window comes first, then the keys in the row's order: the first failing one is told.
        DeclaredCase{"declared_joined", R"({})", false, false, refused("current webview is not a WebviewWindow")},
        DeclaredCase{"declared_joined", R"({"on":"yes"})", true, false,
                     refused("invalid args `mode` for command `declared_joined`: command declared_joined missing "
                             "required key mode")},
        DeclaredCase{"declared_joined", R"({"mode":"fast","on":"yes","count":300})", true, false,
                     refused("invalid args `on` for command `declared_joined`: invalid type: string \"yes\", "
                             "expected a boolean")},
        DeclaredCase{"declared_joined", R"({"mode":"fast","on":false,"count":300})", true, false,
                     refused("invalid args `count` for command `declared_joined`: invalid value: integer `300`, "
                             "expected u8")},
        DeclaredCase{"declared_state", R"({})", true, false,
                     refused("state not managed for field `state` on command `declared_state`. You must call "
                             "`.manage()` before using this command")},
        DeclaredCase{"declared_managed", R"({"name":null})", false, true, "\"none-\""},
        DeclaredCase{"declared_managed", R"({"name":"n"})", false, true, "\"n-\""},
        DeclaredCase{"declared_nothing", R"({})", false, true, "null"},
        DeclaredCase{"declared_values", R"({"list":["a","b"],"pair":{"name":"x","on":true},"any":[null]})", false,
                     true, R"([2,"x",[null]])"},
        DeclaredCase{"declared_values", R"({"list":["a"],"pair":{"name":"x"},"any":1})", false, false,
                     refused(json::argument_error("declared_values", "pair",
                                                  json::from_value<Pair>(*json::parse(R"({"name":"x"})")).error()))},
        DeclaredCase{"declared_record", R"({"pair":{"on":true,"name":"y"}})", false, true, R"({"name":"y","on":true})"},
        DeclaredCase{"declared_refusal", R"({"refuse":false})", false, true, R"({"name":"p","on":true})"},
        DeclaredCase{"declared_refusal", R"({"refuse":true})", false, false, refused("Отказ")},
        DeclaredCase{"declared_json_text", R"({})", false, true, R"({"a":1})"},
        DeclaredCase{"declared_platform", R"({"fail":false})", false, true, "null"},
        DeclaredCase{"declared_platform", R"({"fail":true})", false, false, refused("Отказано в доступе. (os error 5)")},
        DeclaredCase{"declared_task", R"({"target":"game.exe"})", true, true, "\"main:game.exe\""},
        DeclaredCase{"declared_task", R"({"target":1})", true, false,
                     refused("invalid args `target` for command `declared_task`: invalid type: integer `1`, "
                             "expected a string")}));

// What a declared row tells the page's checks: its page keys in parameter order without the
// calling window's label, whether each is required, and the JSON forms of values and reply.
TEST(DeclaredRowKeys, ListThePageKeysAndTheReplyForm) {
  // A comparable copy of one argument key. The shape is held as written JSON, so comparing two
  // shapes is a plain string comparison.
  struct Key {
    std::string key;
    bool required;
    std::string shape;
  };
  const auto keys_of = [](const app::CommandRow& row) {
    std::vector<Key> out;
    for (const app::ArgumentKey& key : row.arguments) out.push_back({std::string(key.key), key.required, json::write(key.shape())});
    return out;
  };
  // Returns a reference, so an unknown name cannot be answered with a null. It throws instead, and
  // the test fails with the missing name as the message.
  const auto row = [](std::string_view name) -> const app::CommandRow& {
    const app::CommandRow* found = app::find_command(kDeclared, name);
    if (!found) throw std::runtime_error(std::string(name));
    return *found;
  };
  // Order counts as well as content, since the keys must follow the parameters. Comparing the
  // sizes first keeps the indexing within both lists.
  const auto equal = [](const std::vector<Key>& got, const std::vector<Key>& expected) {
    if (got.size() != expected.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i].key != expected[i].key || got[i].required != expected[i].required || got[i].shape != expected[i].shape) return false;
    }
    return true;
  };
  // The shape expected for Pair, used both as an argument and as a reply. It lists on as required,
  // in line with the payload that is refused for leaving it out.
  const std::string pair = R"({"fields":[{"absent":"required","key":"name","shape":{"type":"string"}},)"
                           R"({"absent":"required","key":"on","shape":{"type":"boolean"}}],"name":"Pair","strict":false,"type":"record"})";
  EXPECT_TRUE(equal(keys_of(row("declared_joined")), {{"mode", true, R"({"type":"string"})"},
                                                      {"on", true, R"({"type":"boolean"})"},
                                                      {"count", true, R"({"name":"u8","type":"number"})"}}));
  EXPECT_TRUE(equal(keys_of(row("declared_managed")), {{"name", false, R"({"of":{"type":"string"},"type":"optional"})"}}))
      << "an optional text may be left out";
  EXPECT_TRUE(equal(keys_of(row("declared_values")), {{"list", true, R"({"of":{"type":"string"},"type":"array"})"},
                                                      {"pair", true, pair},
                                                      {"any", true, R"({"type":"any"})"}}));
  EXPECT_TRUE(equal(keys_of(row("declared_task")), {{"target", true, R"({"type":"string"})"}}));
  EXPECT_TRUE(keys_of(row("declared_nothing")).empty());
  // A calling-window rule is no page key, whether it passes the label or not.
  const std::vector<app::CommandRow> ruled = {
      app::ui("declared_only", [](bool on) { return on; }, app::only(app::kMainWindow, "main"), "on"),
      app::ui("declared_caller_only", [](std::string_view caller, std::uint32_t n) { return std::string(caller) + std::to_string(n); },
              app::caller_only(app::kControlWindows, "control"), "n"),
  };
  // Neither "main" nor "control" from the window rules appears among the keys. The first rule only
  // checks the window, while the second also passes its label as the first parameter; in both rows
  // the single page key is the operation's own argument.
  EXPECT_TRUE(equal(keys_of(ruled[0]), {{"on", true, R"({"type":"boolean"})"}}));
  EXPECT_TRUE(equal(keys_of(ruled[1]), {{"n", true, R"({"name":"u32","type":"number"})"}}));
  EXPECT_EQ(json::write(ruled[1].reply()), R"({"type":"string"})");

  // Wrappers vanish from the reply form: a Result or a Task reports the type inside it, and an
  // empty result reports null. Text passed through as JSON can hold any value, so its form is any.
  const std::pair<const char*, std::string> replies[] = {
      {"declared_joined", R"({"type":"string"})"}, {"declared_nothing", R"({"type":"null"})"},
      {"declared_state", R"({"type":"null"})"},    {"declared_record", pair},
      {"declared_refusal", pair},                  {"declared_json_text", R"({"type":"any"})"},
      {"declared_platform", R"({"type":"null"})"}, {"declared_task", R"({"type":"string"})"},
  };
  for (const auto& [name, reply] : replies) {
    // Checked before the call below because reply can be null, as it is for rows with a handler of
    // their own.
    ASSERT_NE(row(name).reply, nullptr) << name;
    EXPECT_EQ(json::write(row(name).reply()), reply) << name;
  }
  // A row with a handler of its own reads as it likes: it tells nothing.
  const app::CommandRow* own = app::find_command(kRows, "ui_command");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->reply, nullptr);
  EXPECT_TRUE(own->arguments.empty());
}

// The keys the program's table lists are the ones its rows read: a request without any argument
// is refused for the first required key the row lists, in the framework's words.
TEST(CommandTable, EachRowIsRefusedForTheFirstRequiredKeyItLists) {
  Assembled a;
  Answers answers;
  // Filled in dispatch order and later matched to the answers by index. That holds for task rows
  // too, because each request is answered before the next one is sent.
  std::vector<std::pair<std::string, std::string>> expected;  // command, refusal
  ASSERT_EQ(a.application->run([&](shell::AppHandle app, shell::RunEvent event) {
    if (event != shell::RunEvent::Ready) return;
    for (const app::CommandRow& row : app::command_table()) {
      ASSERT_NE(row.reply, nullptr) << row.name << ": every row of the program's table tells its keys";
      auto first = std::find_if(row.arguments.begin(), row.arguments.end(), [](const app::ArgumentKey& key) { return key.required; });
      if (first == row.arguments.end()) continue;  // nothing to leave out: the operation would run
      const std::string name(row.name);
      // Recorded before the dispatch, so its size is also the number of replies to wait for: after
      // the third refused row the wait is for three.
      expected.emplace_back(name, refused(json::missing_argument_error(name, first->key)));
      auto request = request_for(app, name, answers);
      // An empty object, so that the refusal concerns a missing key and not the kind of payload.
      // The main window is given as the caller so that rows with a window rule get as far as
      // reading their arguments.
      request.payload = json::Value(json::Object{});
      request.webview.label = "main";
      request.webview.window = app.window("main");
      EXPECT_TRUE(app::dispatch(app::command_table(), request));
      EXPECT_TRUE(answers.wait_for(expected.size())) << name;
    }
  }), 0);
  // Equal counts show that each dispatched row answered exactly once and that none of the skipped
  // rows left a reply.
  ASSERT_EQ(answers.count(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answers.got[i], (std::pair<bool, std::string>{false, expected[i].second})) << expected[i].first;
  }
}

}  // namespace
}  // namespace app_test
