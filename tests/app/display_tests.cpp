// The real executable on the desktop (gtk) host over an X server whose modes and gamma ramps are
// real (Xorg's dummy driver, tests/shell/xorg-dummy-session: DUMMY0 primary at 1920 x 1080,
// DUMMY1 at 1280 x 1024 right of it): ScreenFit switches the mode xrandr reports and always
// gets the previous one back, Vision and the night schedule tint the ramps the server reports,
// and whatever way the program ends, the outputs' own ramps come back.

#include "app/desktop.h"

#include <cmath>
#include <set>
#include <tuple>

#include "display_switcher/host/host_port.h"
#include "platform/host/desktop.h"
#include "modules/night/night.h"
#include "platform/host/x11_display_color.h"
#include "platform/xrandr_report.h"
#include "shell/client.h"

namespace app_test {
namespace {

using xrandr_report::Crtcs;

// The mode the ScreenFit tests switch to. Xrandr names it 1280x720_144, which the checks compare
// with. A scaling of 0 is accepted here, while the refusal test sends 1 and gets -8.
const json::Value kSmallMode =
    json::Object{{"device", "DUMMY0"}, {"width", 1280}, {"height", 720}, {"hz", 144}, {"scaling", 0}};

// Takes a fresh report on each call, so it can be polled. An output that is missing or shows no
// mode gives "none", which fails a comparison instead of dereferencing null.
std::string shown(const std::string& output) {
  const auto report = xrandr_report::read();
  const auto* o = report.output(output);
  return o && o->current() ? o->current()->name : std::string("none");
}

// Each test starts the program on a data folder of its own, drives it through the main window's
// channel, and judges it by what the X server reports, not by the program's own account.
class DummyDisplays : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked again
    // before the X server is asked anything.
    if (IsSkipped()) return;
    // The tests change modes and ramps, so they go on only where the second dummy output shows
    // that the expected server is running.
    if (!xrandr_report::read().output("DUMMY1")) GTEST_SKIP() << "not Xorg's dummy driver: run through xorg-dummy-session";
    // Must be read before any launch: this is the baseline for every ramp comparison, and a
    // reading taken later could already be tinted.
    own = xrandr_report::crtcs();
  }

  // The data folder is the same for every launch within a test, so a second start finds what the
  // first one left. UTC keeps the program's local time equal to the gmtime_r minutes of the night
  // test. A failed start is recorded with ADD_FAILURE because ASSERT macros cannot be used in a
  // function that returns a value.
  std::unique_ptr<Pylarix> launch(std::vector<std::string> env = {}) {
    env.push_back("PYLARIX_DATA_DIR=" + data.string());
    env.push_back("TZ=UTC");
    auto app = start({"--tray"}, std::move(env));
    if (!app->wait_ready()) ADD_FAILURE() << app->standard_error();
    return app;
  }
  // The channel's token comes out of the main window's own URL, so the window must already exist.
  // A refusal is recorded as a failure but the channel is still returned, and the calls that
  // follow run on it.
  std::unique_ptr<shell_test::Channel> main_of(const Pylarix& app) {
    auto channel = std::make_unique<shell_test::Channel>();
    if (!channel->open(app.port(), shell_test::token_of(*member(app.window("main"), "url").as_string()))) {
      ADD_FAILURE() << "main refused its channel";
    }
    return channel;
  }

  // What each output shows for Vision settings over the ramp it had before the program.
  std::map<std::string, xrandr_report::Ramps> tinted(const night::VisionSettings& settings) const {
    // The colour matrix becomes one curve per channel. When it cannot be split that way there is
    // no value, and the default curves stand in, leaving the gamma ramp as the only setting
    // applied.
    const auto curves = platform::host::channel_curves(night::color_matrix(settings))
                            .value_or(platform::host::ChannelCurves{});
    std::map<std::string, xrandr_report::Ramps> out;
    // Ramps belong to CRTCs, so each output is looked up through the CRTC it had before launch.
    // Keying the result by output name lets it be compared with on_screen() even if an output has
    // moved to another CRTC.
    for (const auto& [output, crtc] : own.of_output) {
      const auto& r = own.ramps.at(crtc);
      const auto shown = platform::host::crtc_ramp({r.red, r.green, r.blue}, curves, night::gamma_ramp(settings.gamma));
      out[output] = {shown.red, shown.green, shown.blue};
    }
    return out;
  }
  // Has the same shape as tinted(), so one == compares the set of outputs as well as their ramps:
  // an output that went dark is absent from the map and fails the check.
  static std::map<std::string, xrandr_report::Ramps> on_screen() {
    const Crtcs now = xrandr_report::crtcs();
    std::map<std::string, xrandr_report::Ramps> out;
    for (const auto& [output, crtc] : now.of_output) out[output] = now.ramps.at(crtc);
    return out;
  }
  // Goes through tinted() with default settings instead of copying own.ramps, so a restored screen
  // and a tinted one are judged by the same calculation.
  std::map<std::string, xrandr_report::Ramps> own_ramps() const { return tinted(night::VisionSettings{}); }

  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown. The test's
    // locals, the program among them, are already destroyed by now.
    std::error_code ignored;
    fs::remove_all(data, ignored);
    Desktop::TearDown();
  }

  fs::path data = fresh_folder("pylarix-display-data");
  Crtcs own;
};

TEST_F(DummyDisplays, ScreenFitListsTheMonitorsAndModesXrandrReports) {
  auto app = launch();
  auto main = main_of(*app);
  const auto report = xrandr_report::read();

  auto monitors = main->call("screenfit_monitors");
  ASSERT_TRUE(monitors.ok) << json::write(monitors.value);
  json::Array listed;
  for (const char* output : {"DUMMY0", "DUMMY1"}) {  // the primary first
    const auto* current = report.output(output)->current();
    // The program reports whole rates, so xrandr's fraction is rounded: 59.94 is expected as 60.
    listed.push_back(json::Object{{"device", output}, {"name", output}, {"width", current->width},
                                  {"height", current->height}, {"hz", std::lround(current->hz)}});
  }
  EXPECT_EQ(monitors.value, json::Value(listed));

  for (const char* output : {"DUMMY0", "DUMMY1"}) {
    SCOPED_TRACE(output);
    // The set both sorts and removes duplicates: modes at 59.94 and 60.00 Hz of one size become a
    // single 60 entry. As arrays are compared, the program must list by width, then height, then
    // rate, all ascending.
    std::set<std::tuple<std::uint32_t, std::uint32_t, long>> usable;
    for (const auto& m : report.output(output)->modes) {
      const long hz = std::lround(m.hz);
      // The rate limit applies after rounding, so 29.97 Hz counts as 30 and stays in the list.
      if (m.width >= 640 && m.height >= 480 && hz >= 30 && !m.interlaced) usable.insert({m.width, m.height, hz});
    }
    json::Array expected;
    for (const auto& [w, h, hz] : usable) expected.push_back(json::Object{{"width", w}, {"height", h}, {"hz", hz}});
    auto modes = main->call("screenfit_modes", json::Object{{"device", output}});
    ASSERT_TRUE(modes.ok) << json::write(modes.value);
    EXPECT_EQ(modes.value, json::Value(expected));
  }
  // Device names are matched by case: the lower-case name is answered as a disconnected monitor,
  // with the message as the value.
  EXPECT_EQ(main->call("screenfit_modes", json::Object{{"device", "dummy0"}}).value, json::Value("Монитор отключён"));
  EXPECT_EQ(app->quit(), 0);
}

TEST_F(DummyDisplays, AnUnconfirmedModeComesBackAtTheEndOfItsTimeAndAConfirmedOneStaysUntilTheRestore) {
  constexpr double kScale = 5;  // the 20 s to confirm in 4
  // Written to the shared state before the launch, so the program has the shorter time from its
  // start.
  display_switcher::script::set_time_scale(state.state(), kScale);
  auto app = launch();
  auto main = main_of(*app);

  auto applied = main->call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}});
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  EXPECT_EQ(shown("DUMMY0"), "1280x720_144");
  // The neighbour keeps its place although DUMMY0 is now only 1280 wide; it is not pulled left
  // into the 640 columns that are freed.
  EXPECT_EQ(xrandr_report::read().output("DUMMY1")->x, 1920);
  // The windows' monitors follow, as the overlays placed on the primary monitor need.
  const auto primary = [&] {
    // An empty or malformed reply becomes "none", so polling goes on. json::write keeps the quotes
    // around the name, which is why the expected text has them.
    const json::Value monitors = app->control(json::Object{{"op", "monitors"}});
    if (!monitors.as_array() || monitors.as_array()->empty()) return std::string("none");
    const json::Value& first = monitors.as_array()->front();
    const json::Value size = member(first, "size");
    return json::write(member(first, "name")) + " " + json::write(member(size, "width")) + "x" +
           json::write(member(size, "height"));
  };
  EXPECT_TRUE(eventually([&] { return primary() == R"("DUMMY0" 1280x720)"; })) << primary();
  // No confirmation was sent, so the mode should lapse after 20 / 5 = 4 seconds.
  EXPECT_TRUE(eventually([] { return shown("DUMMY0") == "1920x1080"; })) << "not put back when its time ran out";
  EXPECT_TRUE(eventually([&] { return primary() == R"("DUMMY0" 1920x1080)"; })) << primary();
  EXPECT_EQ(member(main->call("screenfit_status").value, "message"),
            json::Value("ScreenFit завершён. Восстановление исходного режима выполнено."));

  ASSERT_TRUE(main->call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
  // Taken after the apply has returned, so the wait below cannot end before the time to confirm
  // has run out.
  const auto applied_at = std::chrono::steady_clock::now();
  auto confirmed = main->call("screenfit_confirm");
  ASSERT_TRUE(confirmed.ok) << json::write(confirmed.value);
  // Past the end of the time to confirm, on the watchdog's scaled clock.
  const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(20s / kScale);
  // Waits until 4000 + 500 ms after the apply. Checking sooner would prove nothing, since an
  // unconfirmed mode would still be on the screen too.
  EXPECT_TRUE(eventually([&] { return std::chrono::steady_clock::now() > applied_at + window + 500ms; }));
  EXPECT_EQ(shown("DUMMY0"), "1280x720_144");
  EXPECT_EQ(member(main->call("screenfit_status").value, "confirmed"), json::Value(true));
  ASSERT_TRUE(main->call("screenfit_restore").ok);
  // Read without polling: the restore call must not return before the mode is back.
  EXPECT_EQ(shown("DUMMY0"), "1920x1080");
  EXPECT_EQ(app->quit(), 0);
}

TEST_F(DummyDisplays, ModesTheServerCannotShowAreScreenFitsRefusals) {
  auto app = launch();
  auto main = main_of(*app);
  struct Case {
    const char* what;
    json::Value config;
    std::int32_t code;
  };
  // Both a rate that is not listed and an unknown output give -3; driver scaling has its own code,
  // -8. The code is part of the message the page gets, so the texts differ only there.
  for (const Case& c :
       {Case{"a rate the output does not list",
             json::Object{{"device", "DUMMY0"}, {"width", 1280}, {"height", 720}, {"hz", 75}, {"scaling", 0}}, -3},
        Case{"an output that shows nothing",
             json::Object{{"device", "DUMMY7"}, {"width", 1280}, {"height", 720}, {"hz", 60}, {"scaling", 0}}, -3},
        Case{"stretched by the driver, which RandR cannot ask for",
             json::Object{{"device", "DUMMY0"}, {"width", 1280}, {"height", 720}, {"hz", 60}, {"scaling", 1}}, -8}}) {
    SCOPED_TRACE(c.what);
    auto applied = main->call("screenfit_apply", json::Object{{"config", c.config}, {"target", ""}});
    EXPECT_FALSE(applied.ok);
    EXPECT_EQ(applied.value, json::Value("Windows/драйвер отклонил режим ScreenFit (" + std::to_string(c.code) +
                                         "). Выберите доступный режим или масштабирование драйвера."));
    // Checked within the loop, so a case that did change the mode is named by its trace.
    EXPECT_EQ(shown("DUMMY0"), "1920x1080");
  }
  EXPECT_EQ(app->quit(), 0);
}

TEST_F(DummyDisplays, TheGamesEndBringsThePreviousModeBack) {
  const platform::WindowHandle game = state.add_game("game.exe", "Game");
  // The apply call takes the window handle as its target, but the game is ended by process id, so
  // both are needed.
  const std::uint32_t pid = platform::host::HostDesktop(state.state()).window(game)->process_id;
  auto app = launch();
  auto main = main_of(*app);
  auto applied = main->call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", std::to_string(game)}});
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  // Confirming rules out the lapse of an unconfirmed mode, so the return seen below is owed to the
  // game's end.
  ASSERT_TRUE(main->call("screenfit_confirm").ok);
  EXPECT_EQ(shown("DUMMY0"), "1280x720_144");
  state.remove_process(pid);
  EXPECT_TRUE(eventually([] { return shown("DUMMY0") == "1920x1080"; }));
  EXPECT_EQ(app->quit(), 0);
}

TEST_F(DummyDisplays, AKilledProgramsModeIsPutBackByItsWatchdog) {
  auto app = launch();
  {
    // The block closes the channel before the program is killed.
    auto main = main_of(*app);
    ASSERT_TRUE(main->call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
    ASSERT_TRUE(main->call("screenfit_confirm").ok);
  }
  ASSERT_EQ(shown("DUMMY0"), "1280x720_144");
  // SIGKILL cannot be caught, so none of the program's own cleanup runs and the restore has to
  // come from another process.
  ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
  ASSERT_TRUE(app->wait_exit());
  EXPECT_TRUE(eventually([] { return shown("DUMMY0") == "1920x1080"; }));
  // The whole screen must grow back as well: with DUMMY0 at 720 lines the tallest output is DUMMY1
  // at 1024, so the screen may have shrunk below 1080.
  EXPECT_EQ(xrandr_report::read().height, 1080u);
}

TEST_F(DummyDisplays, ASignalEndsTheProgramWithTheModeAndTheRampsPutBack) {
  auto app = launch();
  {
    auto main = main_of(*app);
    ASSERT_TRUE(main->call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
    ASSERT_TRUE(main->call("screenfit_confirm").ok);
    ASSERT_TRUE(main->call("apply_display_filter", json::Object{{"settings", json::Array{100, 100, 1.4, 100, 0, 50}}}).ok);
  }
  ASSERT_EQ(shown("DUMMY0"), "1280x720_144");
  // Without this the last check would pass even if the tint had never reached the screen.
  ASSERT_NE(on_screen(), own_ramps());
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  // A zero status shows that the program handled SIGTERM and ended normally. The mode and ramps
  // are then read once, without polling, so both must be back before the exit.
  EXPECT_EQ(app->wait_exit(), 0);
  EXPECT_EQ(shown("DUMMY0"), "1920x1080") << "the exit waits for the watchdog's restore";
  EXPECT_EQ(on_screen(), own_ramps());
}

TEST_F(DummyDisplays, VisionAndTheNightsWarmthTintTheOutputsAndTheQuitPutsTheirOwnRampsBack) {
  auto app = launch();
  auto main = main_of(*app);

  auto applied = main->call("apply_display_filter", json::Object{{"settings", json::Array{110, 120, 2, 100, 0, -40}}});
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  // Compared as written text, so the order of the keys matters too.
  EXPECT_EQ(json::write(applied.value), R"({"colorEffect":true,"gammaRamp":true})");
  EXPECT_EQ(on_screen(), tinted({110, 120, 2, 100, 0, -40}));
  EXPECT_NE(on_screen(), own_ramps());

  // Saturation mixes the channels: no ramp carries it, and the page hears "not applied".
  applied = main->call("apply_display_filter", json::Object{{"settings", json::Array{100, 100, 1.5, 150, 0, 30}}});
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  EXPECT_EQ(json::write(applied.value), R"({"colorEffect":false,"gammaRamp":true})");
  // The colour part is dropped whole, not just its saturation: the expected ramps keep the gamma
  // of 1.5, but 150 becomes 100 and the warmth of 30 becomes 0.
  EXPECT_EQ(on_screen(), tinted({100, 100, 1.5, 100, 0, 0}));

  ASSERT_TRUE(main->call("reset_display_filter").ok);
  EXPECT_EQ(on_screen(), own_ramps());
  // Tonight's window, from the minute before this one.
  const time_t now = ::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  // Adding 1439 steps back one minute without going negative: 10:30 is 630 and gives 629, while
  // midnight is 0 and gives 1439.
  const int start = (utc.tm_hour * 60 + utc.tm_min + 1439) % 1440;
  // The window is two hours long and may cross midnight, as from 1439 to 119. With a ramp of 0 the
  // full strength is due at once, so 40 is the warmth expected below.
  auto night = main->call("night_settings", json::Object{{"settings", json::Object{{"enabled", true}, {"start", start},
                                                                                   {"end", (start + 120) % 1440},
                                                                                   {"ramp", 0}, {"strength", 40}}}});
  ASSERT_TRUE(night.ok) << json::write(night.value);
  EXPECT_TRUE(eventually([&] { return on_screen() == tinted({100, 100, 1, 100, 0, 40}); })) << "no warmth";

  EXPECT_EQ(app->quit(), 0);
  EXPECT_EQ(on_screen(), own_ramps());
  // After a normal quit neither the saved gamma state nor the marker may remain, or the next start
  // would find a reset to do.
  EXPECT_TRUE(state.state().read("x11-gamma").empty());
  EXPECT_FALSE(fs::exists(data / night::kMarkerFileName));
}

TEST_F(DummyDisplays, AKilledProgramsTintGoesAtTheNextStartAndTheEmergencyHideTakesItOff) {
  {
    auto app = launch();
    // The channel is a temporary that lives until the end of this statement, so it is closed
    // before the kill.
    ASSERT_TRUE(main_of(*app)->call("apply_display_filter", json::Object{{"settings", json::Array{100, 100, 0.6, 100, 0, 60}}}).ok);
    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    ASSERT_TRUE(app->wait_exit());
  }
  // The X server keeps a ramp after the client that set it has gone, so the tint is still there to
  // be removed.
  EXPECT_EQ(on_screen(), tinted({100, 100, 0.6f, 100, 0, 60})) << "the tint outlived the program";
  // The marker the killed program left makes the next start reset, and on X that puts the
  // outputs' own ramps back.
  auto app = launch();
  EXPECT_TRUE(eventually([&] { return on_screen() == own_ramps(); }));
  EXPECT_FALSE(fs::exists(data / night::kMarkerFileName));

  auto main = main_of(*app);
  ASSERT_TRUE(main->call("apply_display_filter", json::Object{{"settings", json::Array{90, 100, 1.2, 100, 0, 20}}}).ok);
  ASSERT_NE(on_screen(), own_ramps());
  // Chooses the tray menu's item through the control channel, with no pointer involved. The fresh
  // tint above gives it something to take off.
  app->control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-hide"}});
  EXPECT_TRUE(eventually([&] { return on_screen() == own_ramps(); }));
  EXPECT_EQ(app->quit(), 0);
}

}  // namespace
}  // namespace app_test
