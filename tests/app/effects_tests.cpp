// The Focus overlay and the hide-all step in the assembled application, and the Vision commands
// through the dispatcher.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "app/run.h"
#include "app/modules.h"
#include "app/window_rules.h"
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
#include "shell/client.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using effects::EffectsConfig;

// Runs the whole application inside the test process, on a thread of its own, over a simulated
// host. The constructor returns once setup has finished, so a test body can open pages and call
// modules at once. Members are built in the order declared: the host and the data path both take
// their folder from the test state, which therefore comes first and goes last.
struct EffectsRunning {
  EffectsRunning() : host(platform::host::StateFolder(state.folder())) {
    // The folder is made and the variable set before the application is built, so that the files
    // it keeps, such as the marker and the night settings checked below, land in this test's own
    // folder.
    fs::create_directories(data);
    ::setenv("PYLARIX_DATA_DIR", data.c_str(), 1);
    shell::HostOptions options;
    // Port 0 leaves the choice to the system, so tests running side by side do not collide; page()
    // asks the handle for the real one.
    options.port = 0;
    // The origin is deliberately not 0,0: an overlay that kept a default position would not match
    // the 100,50 expected later.
    options.monitors = {{"\\\\.\\DISPLAY1", {100, 50}, {2560, 1440}, 1.0}};
    // The setup callback fulfils this promise and the wait below blocks on it, which is what makes
    // the constructor synchronous.
    std::promise<void> ready;
    const std::vector<std::string> args{"pylarix", "--tray"};
    auto built = app::build_application(args, host.platform(), std::move(options),
                                        [&ready](const shell::AppHandle&) { ready.set_value(); });
    if (!built) throw std::runtime_error(built.error());
    // The optional is filled before the thread starts, because the thread reads it at once.
    application.emplace(std::move(*built));
    loop = std::thread([this] { application->run(); });
    if (ready.get_future().wait_for(20s) != std::future_status::ready) throw std::runtime_error("no setup");
    app = application->handle();
  }
  // The loop is joined before the variable goes, so the running application does not lose its data
  // folder half way.
  ~EffectsRunning() {
    stop();
    ::unsetenv("PYLARIX_DATA_DIR");
  }
  // The exit: the loop ends after the exit step.
  void stop() {
    // Makes a second call harmless: a test may stop the application itself, and the destructor
    // then finds nothing left to join.
    if (!loop.joinable()) return;
    app.exit(0);
    loop.join();
  }

  // Connects as the window with this label, by that window's own token, so the program judges the
  // caller as it would the real page. Listening is done before the channel is returned, so an
  // event raised by the test's next call cannot be missed.
  std::unique_ptr<shell_test::Channel> page(std::string_view label, std::string_view event = {}) {
    auto channel = std::make_unique<shell_test::Channel>();
    if (!channel->open(app.port(), app.window(label)->token())) throw std::runtime_error("cannot connect");
    if (!event.empty() && channel->listen(std::string(event), 1) == 0) throw std::runtime_error("cannot listen");
    return channel;
  }
  // Needs the window to exist; the test that destroys it does not call this afterwards.
  shell::WindowSnapshot overlay() { return *app.window("effects-overlay")->snapshot(); }
  // The counter goes up by one when the zoom engine is stopped. Tests take it before an action and
  // compare the difference, not the absolute value.
  std::uint64_t zoom_runs() { return app.state<visual_capture::VisualState>().run_counter; }
  // Dereferences the answer, so it is for a state that can be read; the poisoned-state test calls
  // the module itself instead.
  EffectsConfig stored() { return *effects::get_visual_effects(app); }

  platform::host::TestState state;
  platform::host::HostPlatform host;
  fs::path data = state.folder() / "data";
  std::optional<app::Application> application;
  std::thread loop;
  shell::AppHandle app;
};

using shell_test::payload;
// Goes through the module's own serializer and back through the parser, so the tests compare JSON
// values, not text.
json::Value as_value(const EffectsConfig& config) { return *json::parse(effects::serialize_config(config)); }

// Throws while the lock is held, so the guard is released by unwinding. The state treats that as
// poisoned, and later readers get an error in place of the config.
void poison(effects::EffectsState& state) {
  try {
    auto held = state.config.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
}

// Nothing has been applied yet, so the stored record must be the default one, and the window must
// let the mouse through from the start.
TEST(Focus, SetupLeavesTheOverlayHiddenAndClickThrough) {
  EffectsRunning r;
  EXPECT_FALSE(r.overlay().visible);
  EXPECT_TRUE(r.overlay().ignore_cursor_events);
  EXPECT_EQ(r.stored(), effects::default_config());
}

struct RangeCase {
  EffectsConfig config;
  std::string_view error;  // empty: accepted
};

TEST(Focus, TheRangesAndTheShapeWord) {
  EffectsRunning r;
  // Each case starts from the defaults and changes just what it names, so a refusal can be traced
  // to that change.
  auto with = [](auto change) {
    EffectsConfig c;
    change(c);
    return c;
  };
  // Every ordered comparison with NaN is false, so a check written as "below the minimum or above
  // the maximum" would let it pass.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // The first two rows sit on the accepted ends: radius 25 and 85, dim 0 and 70, x and y 0 and
  // 100, softness 0 and 40. The last row breaks both groups of rules, and its expected text shows
  // that radius and dim are judged before shape and position.
  const RangeCase cases[] = {
      {with([](EffectsConfig& c) { c.focusRadius = 25, c.dim = 0, c.x = 0, c.y = 100, c.softness = 0; }), ""},
      {with([](EffectsConfig& c) { c.focusRadius = 85, c.dim = 70, c.x = 100, c.y = 0, c.softness = 40; }), ""},
      {with([](EffectsConfig& c) { c.shape = "circle"; }), ""},
      {with([](EffectsConfig& c) { c.shape = "rectangle"; }), ""},
      {with([](EffectsConfig& c) { c.focusRadius = 24.9f; }), effects::kBadParametersText},
      {with([](EffectsConfig& c) { c.focusRadius = 85.1f; }), effects::kBadParametersText},
      {with([](EffectsConfig& c) { c.focusRadius = nan; }), effects::kBadParametersText},
      {with([](EffectsConfig& c) { c.dim = 70.1f; }), effects::kBadParametersText},
      {with([](EffectsConfig& c) { c.dim = -1; }), effects::kBadParametersText},
      {with([](EffectsConfig& c) { c.x = 100.5f; }), effects::kBadShapeText},
      {with([](EffectsConfig& c) { c.x = 101; }), effects::kBadShapeText},
      {with([](EffectsConfig& c) { c.y = -1; }), effects::kBadShapeText},
      {with([](EffectsConfig& c) { c.softness = 40.5f; }), effects::kBadShapeText},
      {with([](EffectsConfig& c) { c.shape = "Circle"; }), effects::kBadShapeText},
      {with([](EffectsConfig& c) { c.shape = "oval"; }), effects::kBadShapeText},
      {with([](EffectsConfig& c) { c.shape = "oval", c.dim = 90; }), effects::kBadParametersText},
  };
  // One application serves all rows, so the record stored by an accepted row is what a later
  // refused row must leave alone: from the radius of 24.9 onwards that is the rectangle.
  for (const RangeCase& c : cases) {
    const EffectsConfig before = r.stored();
    const std::uint64_t runs = r.zoom_runs();
    auto applied = effects::apply_focus(r.app, c.config);
    if (c.error.empty()) {
      ASSERT_TRUE(applied) << applied.error();
      EXPECT_EQ(r.stored(), c.config);
    } else {
      ASSERT_FALSE(applied) << c.config.shape;
      EXPECT_EQ(applied.error(), c.error) << c.config.shape << " " << c.config.x;
      EXPECT_EQ(r.stored(), before) << "a refused check changes nothing";
      EXPECT_EQ(r.zoom_runs(), runs) << "and hides nothing";
    }
  }
}

TEST(Focus, OnCoversThePrimaryMonitorAndTellsTheOverlay) {
  EffectsRunning r;
  auto main = r.page("main");
  auto overlay_page = r.page("effects-overlay", "effects-update");
  EffectsConfig on;
  on.focus = true;
  on.shape = "circle";
  on.dim = 50;
  // Sent as the page sends it, so the argument parsing and the check of the calling window are
  // covered along with the module.
  auto reply = main->call("set_visual_effects", json::Object{{"config", as_value(on)}});
  ASSERT_TRUE(reply.ok) << json::write(reply.value);
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_EQ(payload(overlay_page->event()), as_value(on));
  const shell::WindowSnapshot shown = r.overlay();
  EXPECT_TRUE(shown.visible);
  // Position and size are in physical pixels and equal the monitor given to the host in the
  // fixture.
  EXPECT_EQ(shown.position, (shell::PhysicalPosition{100, 50}));
  EXPECT_EQ(shown.size, (shell::PhysicalSize{2560, 1440}));

  auto got = main->call("get_visual_effects");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value, as_value(on));

  // Any other window is refused; the panel's own path applies the same record.
  auto crosshair_page = r.page("overlay");
  auto refused = crosshair_page->call("set_visual_effects", json::Object{{"config", as_value(EffectsConfig{})}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value(std::string(app::kEffectsChangeFromMainWindowText)));
  // The panel window is created here so that page() has a token to connect with; it stays
  // invisible because only its label matters.
  shell::WindowConfig panel;
  panel.label = "game-panel";
  panel.url = "index.html?gamePanel";
  panel.visible = false;
  ASSERT_TRUE(r.app.create_window(panel));
  auto from_panel = r.page("game-panel")->call("set_visual_effects", json::Object{{"config", as_value(on)}});
  EXPECT_EQ(from_panel.value, json::Value(std::string(app::kEffectsChangeFromMainWindowText)));
  EXPECT_TRUE(effects::apply_focus(r.app, on));
}

TEST(Focus, OffStoresTellsAndHidesWithoutReadingTheMonitor) {
  EffectsRunning r;
  auto overlay_page = r.page("effects-overlay", "effects-update");
  EffectsConfig on;
  on.focus = true;
  ASSERT_TRUE(effects::apply_focus(r.app, on));
  // The fault is set after Focus came on. Switching off succeeds while it is still in force, which
  // proves that path does not ask for the monitor.
  r.app.window_manager().fail_operation("effects-overlay", "primary_monitor", "monitor read failed");
  EffectsConfig off;
  off.focusRadius = 30;
  auto applied = effects::apply_focus(r.app, off);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(r.stored(), off);
  EXPECT_FALSE(r.overlay().visible);
  (void)overlay_page->event();
  // The overlay has received two events by now: the one for switching on was discarded just above,
  // and this is the second.
  EXPECT_EQ(payload(overlay_page->event()), as_value(off));
}

TEST(Focus, AFailedApplyHidesEverything) {
  EffectsRunning r;
  auto main = r.page("main", "effects-hidden");
  EffectsConfig on;
  on.focus = true;
  on.softness = 20;
  ASSERT_TRUE(effects::apply_focus(r.app, on));

  r.app.window_manager().fail_operation("effects-overlay", "primary_monitor", "monitor read failed");
  EffectsConfig again = on;
  // This change must not survive: the expected record below is the earlier one with Focus off, so
  // x is not 30 there.
  again.x = 30;
  const std::uint64_t runs = r.zoom_runs();
  auto failed = effects::apply_focus(r.app, again);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "monitor read failed") << "the framework's text unchanged";
  EXPECT_EQ(r.zoom_runs(), runs + 1) << "the zoom engine was stopped";
  EXPECT_FALSE(r.overlay().visible);
  EffectsConfig hidden = on;
  hidden.focus = false;
  EXPECT_EQ(r.stored(), hidden) << "nothing new stored, Focus off";
  EXPECT_EQ(payload(main->event()), as_value(hidden));
  // Cleared so that the next failure can come only from the missing window.
  r.app.window_manager().clear_failures();

  // Without the window.
  ASSERT_TRUE(r.app.window("effects-overlay")->destroy());
  auto missing = effects::apply_focus(r.app, on);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), effects::kNoWindowText);
  // Counted from before the first failure, so each of the two failed calls ran the hide step once.
  EXPECT_EQ(r.zoom_runs(), runs + 2);
  EXPECT_EQ(payload(main->event()), as_value(hidden));
}

TEST(Focus, HideWhileOffStillStopsTheZoomAndTells) {
  EffectsRunning r;
  auto main = r.page("main", "effects-hidden");
  EffectsConfig mine;
  // A value unlike the default shows that hiding keeps the user's settings and sends them back
  // whole.
  mine.dim = 12;
  ASSERT_TRUE(effects::apply_focus(r.app, mine));
  const std::uint64_t runs = r.zoom_runs();
  auto reply = main->call("hide_visual_effects");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_EQ(r.zoom_runs(), runs + 1);
  EXPECT_EQ(payload(main->event()), as_value(mine));
  EXPECT_EQ(r.stored(), mine);
}

TEST(Focus, APoisonedStateIsAnsweredAndTheHideStillStops) {
  EffectsRunning r;
  // The same poisoned state gets two texts: reading answers that it is unavailable, applying that
  // it is busy. The counter rises in both the failed apply and the direct hide, so stopping the
  // zoom does not depend on a readable config.
  poison(r.app.state<effects::EffectsState>());
  EXPECT_EQ(effects::get_visual_effects(r.app).error(), effects::kUnavailableText);
  const std::uint64_t runs = r.zoom_runs();
  EffectsConfig on;
  on.focus = true;
  auto failed = effects::apply_focus(r.app, on);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), effects::kBusyText);
  EXPECT_EQ(r.zoom_runs(), runs + 1);
  EXPECT_FALSE(r.overlay().visible);
  effects::hide_visual_effects(r.app);
  EXPECT_EQ(r.zoom_runs(), runs + 2);
}

// The Vision commands as the page sends them.
TEST(VisionCommands, ArgumentsRefusalsAndReplies) {
  EffectsRunning r;
  auto main = r.page("main");
  // The settings travel as a plain array of six numbers, matched by position. The marker file
  // exists while a filter is in force and goes with the reset further down.
  auto applied = main->call("apply_display_filter",
                            json::Object{{"settings", json::Array{110, 100, 1, 100, 0, 20}}});
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  EXPECT_EQ(json::write(applied.value), R"({"colorEffect":true,"gammaRamp":true})");
  EXPECT_TRUE(fs::exists(r.data / "vision-filter-active.marker"));
  auto bad = main->call("apply_display_filter", json::Object{{"settings", json::Array{69.9, 100, 1, 100, 0, 0}}});
  EXPECT_EQ(bad.value, json::Value("Некорректные параметры Vision"));

  // The page sends just start and end; the answer is the complete record, with the other fields
  // filled in as false, 35 and 20.
  auto status = main->call("night_settings", json::Object{{"settings", json::Object{{"start", 600}, {"end", 660}}}});
  ASSERT_TRUE(status.ok) << json::write(status.value);
  EXPECT_EQ(*status.value.find("settings"), *json::parse(night::serialize_settings(night::Settings{false, 600, 660, 35, 20})));
  EXPECT_TRUE(fs::exists(r.data / "vision-night.json"));
  for (const char* command : {"night_status", "night_pause"}) {
    auto reply = main->call(command);
    ASSERT_TRUE(reply.ok) << command;
    EXPECT_EQ(*reply.value.find("message"), json::Value("Расписание использует местное время Windows · все мониторы"));
  }
  EXPECT_TRUE(main->call("night_manual_override").value.is_null());

  auto reset = main->call("reset_display_filter");
  ASSERT_TRUE(reset.ok);
  EXPECT_FALSE(fs::exists(r.data / "vision-filter-active.marker"));

  // Brightness: arguments outside their types are the framework's; the rest the program's.
  r.state.add_physical_monitor("\\\\.\\DISPLAY1", "Monitor", true);
  EXPECT_TRUE(main->call("set_monitor_vcp", json::Object{{"code", 16}, {"value", 40}}).ok);
  // 256 is one more than a byte can hold, so it fails while the arguments are read. 0xD6 below is
  // 214, which fits the type and is turned down by the program's own rule.
  auto wide = main->call("set_monitor_vcp", json::Object{{"code", 256}, {"value", 40}});
  EXPECT_FALSE(wide.ok);
  EXPECT_NE(wide.value.as_string()->find("invalid args `code` for command `set_monitor_vcp`"), std::string::npos)
      << json::write(wide.value);
  auto power = main->call("set_monitor_vcp", json::Object{{"code", 0xD6}, {"value", 4}});
  EXPECT_EQ(power.value, json::Value(std::string(night::kBrightnessOnlyText)));
  auto from_overlay = r.page("effects-overlay")->call("set_monitor_vcp", json::Object{{"code", 16}, {"value", 40}});
  EXPECT_EQ(from_overlay.value, json::Value(std::string(app::kBrightnessOnlyFromMainOrGamePanelText)));
  // The three refused calls add nothing here, so they were stopped before reaching the monitor.
  EXPECT_EQ(r.state.ddc_calls().size(), 2u) << "one write and its clean-up";
}

TEST(VisionCommands, TheExitStopsTheNightThreadAndLeavesNeutralColours) {
  EffectsRunning r;
  // Still read after stop(), which ends the loop but leaves the application object alive until the
  // fixture goes.
  night::NightState& night = r.app.state<night::NightState>();
  EXPECT_TRUE(night.thread.running());
  // The main window counts the system's clock, settings and power messages for the thread.
  auto& messages = r.host.platform().window_messages;
  messages.broadcast(platform::window_message::time_change);
  messages.broadcast(platform::window_message::power_broadcast);
  messages.broadcast(0x0005);
  // Three messages were broadcast and two count; 0x0005 is not one the thread needs to hear of.
  EXPECT_EQ(night.changes->load(), 2u);
  ASSERT_TRUE(night::apply_display_filter(night, r.app.state<platform::Platform>(),
                                          night::VisionSettings{90, 120, 1.4f, 100, 0, 0}));
  // Guards the later checks: if the colours were neutral already, finding them neutral after the
  // exit would prove nothing.
  ASSERT_NE(r.state.display_color().matrix, night::identity_matrix());
  r.stop();
  EXPECT_TRUE(night.stop);
  EXPECT_FALSE(night.thread.running()) << "joined";
  EXPECT_EQ(r.state.display_color().matrix, night::identity_matrix());
  EXPECT_EQ(r.state.display_color().ramp, night::linear_ramp());
  EXPECT_FALSE(fs::exists(r.data / "vision-filter-active.marker"));
}

}  // namespace
}  // namespace app_test
