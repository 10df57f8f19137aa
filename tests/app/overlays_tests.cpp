// The HUD and clock overlays and the in-game panel: their boxes on a monitor, when each shows, the
// panel's layouts and hand-back, and the HUD and export commands, in the assembled application.

#include <gtest/gtest.h>

#include <filesystem>

#include "modules/activity/activity.h"
#include "app/launcher.h"
#include "app/page.h"
#include "modules/metrics_export/metrics_export.h"
#include "app/running.h"
#include "modules/frames/frames.h"
#include "modules/game_overlay/game_overlay.h"
#include "platform/clock.h"
#include "platform/host/keyboard.h"
#include "modules/system_metrics/system_metrics.h"

namespace overlays_test {
namespace {

using namespace std::chrono_literals;
using activity::OverlayBox;
using game_overlay::MonitorRect;
using system_metrics::Field;
using system_metrics::Settings;

// The monitor of most cases, as x, y, width and height in physical pixels.
const MonitorRect kFullHd{0, 0, 1920, 1080};

// Starts from the default settings and sets only what the box cases vary. The custom coordinates
// stay as the defaults have them, so the corner decides the place unless a case sets them itself.
Settings hud(float font_size, std::vector<Field> overlay, bool graph = true, std::string corner = "top-left") {
  Settings s = system_metrics::default_settings();
  s.fontSize = font_size;
  s.overlay = std::move(overlay);
  s.graph = graph;
  s.corner = std::move(corner);
  return s;
}

// One row of the HUD table. The box reads width, height, x, y: the size is logical, before the
// scale factor, while the position is in physical pixels of the whole desktop.
struct HudCase {
  const char* name;
  Settings settings;
  bool competitive;
  MonitorRect monitor;
  double sf;
  OverlayBox box;
};

// A custom place is a fraction of the room left beside the HUD, with no margin: 0.5 × (1920 − 248)
// = 836 across and 1.0 × (1080 − 82) = 998 down. Both coordinates are needed; with one alone the
// corner decides. Competitive mode narrows the HUD to 248 and moves it to the top right whatever
// corner is set, but it leaves a custom place alone.
TEST(OverlayBoxes, Hud) {
  Settings custom = hud(12, {Field::frames});
  custom.customX = 0.5f;
  custom.customY = 1.0f;
  Settings only_x = hud(12, {Field::frames});
  only_x.customX = 0.5f;
  // The margin of 24 is physical and does not grow with the scale, while the size does: at 1.25
  // the width of 280 takes 350 pixels, so x is 1920 − 350 − 24 = 1546. Font 10 gives a height of
  // 82 × 0.85 = 69.7, not 82 × 10 / 12. A monitor 80 high leaves 80 − 24 = 56. The width does not
  // shrink below 180, so on a monitor 150 wide x becomes 150 − 180 − 24 = −54.
  const HudCase cases[] = {
      {"frames with graph", hud(12, {Field::frames}), false, kFullHd, 1.0, {280, 82, 24, 24}},
      {"another metric", hud(12, {Field::frames, Field::cpu}), false, kFullHd, 1.0, {280, 116, 24, 24}},
      {"no graph", hud(12, {Field::frames, Field::cpu}, false), false, kFullHd, 1.0, {280, 88, 24, 24}},
      {"font 24 limited", hud(24, {Field::frames, Field::cpu}), false, kFullHd, 1.0, {440, 220, 24, 24}},
      {"font 10 raised", hud(10, {Field::frames}), false, kFullHd, 1.0, {250, 69.7, 24, 24}},
      {"bottom right on a second monitor", hud(12, {Field::frames}, true, "bottom-right"), false,
       {1920, 0, 1920, 1080}, 1.0, {280, 82, 1920 + 1920 - 280 - 24, 1080 - 82 - 24}},
      {"competitive top right", hud(12, {Field::frames}, true, "bottom-left"), true, kFullHd, 1.0,
       {248, 82, 1920 - 248 - 24, 24}},
      {"competitive keeps a custom place", custom, true, kFullHd, 1.0, {248, 82, 836, 998}},
      {"one custom coordinate: the corner", only_x, false, kFullHd, 1.0, {280, 82, 24, 24}},
      {"low monitor", hud(12, {Field::frames, Field::cpu}), false, {0, 0, 800, 80}, 1.0, {280, 56, 24, 24}},
      {"narrow monitor", hud(12, {Field::frames}, true, "top-right"), false, {0, 0, 150, 600}, 1.0, {180, 82, -54, 24}},
      {"scale 1.25", hud(12, {Field::frames}, true, "top-right"), false, kFullHd, 1.25, {280, 82, 1920 - 350 - 24, 24}},
      {"scale 1.5", hud(12, {Field::frames}, true, "bottom-left"), false, kFullHd, 1.5, {280, 82, 24, 1080 - 123 - 24}},
      {"scale 2", hud(12, {Field::frames, Field::cpu}), false, {0, 0, 3840, 2160}, 2.0, {280, 116, 24, 24}},
  };
  for (const HudCase& c : cases) {
    const OverlayBox got = activity::hud_box(c.settings, c.competitive, c.monitor, c.sf);
    // Sizes come out of float arithmetic, such as 69.7, and are compared with a tolerance.
    // Positions are whole pixels and must match exactly.
    EXPECT_NEAR(got.width, c.box.width, 1e-3) << c.name;
    EXPECT_NEAR(got.height, c.box.height, 1e-3) << c.name;
    EXPECT_EQ(got.x, c.box.x) << c.name;
    EXPECT_EQ(got.y, c.box.y) << c.name;
  }
}

TEST(OverlayBoxes, BottomRightOfAPhysicalHud) {
  // 300 × 100 physical at scale 1.25 is 240 × 80 logical; on the monitor at x 1920.
  Settings s = hud(12, {Field::frames}, true, "bottom-right");
  // The expected place is computed from the size that hud_box itself returns, so this ties the
  // position to the size at a fractional scale. With a width of 280, x is 3840 − 350 − 24 = 3466.
  const OverlayBox got = activity::hud_box(s, false, {1920, 0, 1920, 1080}, 1.25);
  EXPECT_EQ(got.x, 1920 + 1920 - activity::physical(got.width, 1.25) - 24);
  EXPECT_EQ(got.y, 1080 - activity::physical(got.height, 1.25) - 24);
}

// The clock sits at the top right unless both fractions place it. Its size grows with the clock's
// own scale, which stops at 1.6: a scale of 3 gives 92 × 1.6 = 147.2 by 38 × 1.6 = 60.8. The
// position uses the width rounded to whole pixels, 234 for 233.6. On the monitor 100 wide, 10 +
// 100 − 92 − 24 = −6 would lie left of the monitor, so x is held at its left edge, 10; the HUD has
// no such limit.
TEST(OverlayBoxes, Clock) {
  struct Case {
    const char* name;
    bool seconds, date;
    float scale;
    // Fractions of the free room, as for the HUD. In the placed case 1.0 gives 100 + 1920 − 92 =
    // 1928 and 0.0 gives the monitor's own top, 50, both without a margin.
    std::optional<float> x, y;
    MonitorRect monitor;
    double sf;
    OverlayBox box;
  } cases[] = {
      {"plain", false, false, 1, {}, {}, kFullHd, 1.0, {92, 38, 1920 - 92 - 24, 24}},
      {"seconds and date", true, true, 1, {}, {}, kFullHd, 1.0, {146, 56, 1920 - 146 - 24, 24}},
      {"scale 1.6", true, true, 1.6f, {}, {}, kFullHd, 1.0, {233.6, 89.6, 1920 - 234 - 24, 24}},
      {"scale limited", false, false, 3, {}, {}, kFullHd, 1.0, {147.2, 60.8, 1920 - 147 - 24, 24}},
      {"placed", false, false, 1, 1.0f, 0.0f, {100, 50, 1920, 1080}, 1.0, {92, 38, 100 + 1920 - 92, 50}},
      {"narrow monitor: left edge", false, false, 1, {}, {}, {10, 0, 100, 600}, 1.0, {92, 38, 10, 24}},
      {"scale factor 2", false, false, 1, {}, {}, kFullHd, 2.0, {92, 38, 1920 - 184 - 24, 24}},
  };
  for (const Case& c : cases) {
    Settings s = system_metrics::default_settings();
    s.clockSeconds = c.seconds;
    s.clockDate = c.date;
    s.clockScale = c.scale;
    s.clockX = c.x;
    s.clockY = c.y;
    const OverlayBox got = activity::clock_box(s, c.monitor, c.sf);
    EXPECT_NEAR(got.width, c.box.width, 1e-3) << c.name;
    EXPECT_NEAR(got.height, c.box.height, 1e-3) << c.name;
    EXPECT_EQ(got.x, c.box.x) << c.name;
    EXPECT_EQ(got.y, c.box.y) << c.name;
  }
}

// The quick panel is 410 × 650, or 330 × 500 at the right edge in competitive mode. The height is
// limited to the monitor's less 32, so 600 lines give 568, but never goes below 300, even where
// that fills the monitor. The margin of 20 grows with the scale, unlike the HUD's: at 1.5 it is
// 30, and x is 1920 + 2560 − 330 × 1.5 − 30 = 3955.
TEST(PanelLayout, Quick) {
  struct Case {
    const char* name;
    MonitorRect monitor;
    double sf;
    bool competitive;
    game_overlay::QuickLayout layout;
  } cases[] = {
      {"full hd", kFullHd, 1.0, false, {410, 650, 20, 20}},
      {"720 lines: no limit", {0, 0, 1280, 720}, 1.0, false, {410, 650, 20, 20}},
      {"600 lines", {0, 0, 1366, 600}, 1.0, false, {410, 568, 20, 20}},
      {"300 lines raised", {0, 0, 1024, 300}, 1.0, false, {410, 300, 20, 20}},
      {"competitive, second monitor, 1.5", {1920, 0, 2560, 1440}, 1.5, true, {330, 500, 3955, 30}},
      {"scale 1.25", kFullHd, 1.25, false, {410, 650, 25, 25}},
      {"narrow", {0, 0, 300, 1080}, 1.0, false, {300, 650, 20, 20}},
  };
  for (const Case& c : cases) {
    const auto got = game_overlay::quick_layout(c.monitor, c.sf, c.competitive);
    EXPECT_DOUBLE_EQ(got.width, c.layout.width) << c.name;
    EXPECT_DOUBLE_EQ(got.height, c.layout.height) << c.name;
    EXPECT_EQ(got.x, c.layout.x) << c.name;
    EXPECT_EQ(got.y, c.layout.y) << c.name;
  }
}

TEST(GameWindow, RememberedFromDecimalText) {
  game_overlay::PanelState panel;
  // The two stars go through the lock's guard to the optional and then to its value, so a window
  // must have been remembered before this is called.
  const auto stored = [&] { return **panel.game_window.lock(); };
  game_overlay::remember_game_window(panel, "+123");
  EXPECT_EQ(stored(), 123u);
  // Text that is not a whole unsigned 64-bit number is ignored and the window remembered before
  // stays. That covers a minus sign, a lone plus, trailing letters, a leading space, and
  // 18446744073709551616, which is one more than fits.
  for (const char* text : {"-5", "12a", "", "+", "123456789012345678901", "18446744073709551616", " 7"}) {
    game_overlay::remember_game_window(panel, text);
    EXPECT_EQ(stored(), 123u) << text;
  }
  // The largest 64-bit value is still accepted, so the overflow check must not reject the limit
  // itself.
  game_overlay::remember_game_window(panel, "18446744073709551615");
  EXPECT_EQ(stored(), 18446744073709551615u);
}

// The key counts as held when its main key and every modifier it names are down and neither
// Windows key is. Other modifiers do not matter, so F12 with Shift still holds. Text that does not
// parse is never held, even with its modifier down.
TEST(HoldKey, MainKeyAndNamedModifiersDownWindowsKeysUp) {
  platform::host::TestState state;
  platform::host::HostKeyboard keyboard(platform::host::StateFolder(state.folder()));
  constexpr std::uint32_t F12 = 0x7B, ctrl = 0x11, shift = 0x10, lwin = 0x5B, rwin = 0x5C;
  struct Case {
    const char* text;
    std::vector<std::uint32_t> down;
    bool held;
  } cases[] = {
      {"F12", {}, false},
      {"F12", {F12}, true},
      {"F12", {F12, shift}, true},  // modifiers it does not name are not looked at
      {"F12", {F12, lwin}, false},
      {"F12", {F12, rwin}, false},
      {"Ctrl+F12", {F12}, false},
      {"Ctrl+F12", {F12, ctrl}, true},
      {"Ctrl+F12", {F12, ctrl, lwin}, false},
      {"Ctrl+Shift+F12", {F12, ctrl}, false},
      {"Ctrl+Shift+F12", {F12, ctrl, shift}, true},
      {"Ctrl+", {ctrl}, false},  // does not parse
  };
  for (const Case& c : cases) {
    // This replaces the whole set of pressed keys, so nothing stays down from the case before.
    state.set_keys_down(c.down);
    EXPECT_EQ(activity::hold_key_down(keyboard, c.text), c.held) << c.text << " with " << c.down.size() << " down";
  }
}

// The assembled application with a game in front.
struct Overlays : ::testing::Test {
  // The order of these two members matters: `game` is added to the state inside `r`, so `r` must
  // be constructed first.
  app_test::Running r;
  platform::WindowHandle game = r.state.add_game("game.exe", "Game");

  void SetUp() override { r.state.set_foreground(game); }
  // A visible window that belongs to no process. The tests use it for programs that no capture can
  // match and as the desktop's side of the panel.
  platform::WindowHandle other_window(std::string title) {
    platform::WindowInfo info;
    info.title = std::move(title);
    info.visible = true;
    return r.state.add_window(info);
  }

  // Dereferences the lookup, so the label must name a window that exists. The game panel does not
  // until it is first opened or made.
  shell::Window window(std::string_view label) { return *r.app.window(label); }
  bool visible(std::string_view label) { return *window(label).is_visible(); }
  // Edits the active settings in place. The lock is held only for the change and is released on
  // return, before a refresh has to read them; the tests call refresh() next so that the overlays
  // have followed before they look.
  void set_metrics(const std::function<void(Settings&)>& change) {
    auto data = r.app.state<system_metrics::MetricsState>().data.lock();
    change((*data)->active_settings);
  }
  shell::Result<void> refresh() { return activity::refresh_overlays(r.app); }
  // A failed assertion in here ends only this helper. The test itself goes on with the failure
  // recorded.
  void switch_on() { ASSERT_TRUE(game_overlay::set_fps_overlay_visible(r.app, true)); }
  activity::ActivityState& flags() { return r.app.state<activity::ActivityState>(); }
};

TEST_F(Overlays, TheHudFollowsItsSwitchAndIsPlacedOnTheGamesMonitor) {
  // With frames as the only field the box is 280 × 82, the first row of the box table, which is
  // the size expected further down.
  set_metrics([](Settings& s) { s.overlay = {Field::frames}; });
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(visible("fps-overlay")) << "off at start";
  switch_on();
  EXPECT_TRUE(visible("fps-overlay"));
  auto shown = *window("fps-overlay").snapshot();
  EXPECT_EQ(shown.position, (shell::PhysicalPosition{24, 24}));
  EXPECT_EQ(shown.size, (shell::PhysicalSize{280, 82}));
  // The mouse goes through the HUD to the game, and the HUD cannot take the focus from it.
  EXPECT_TRUE(shown.ignore_cursor_events);
  EXPECT_FALSE(shown.focusable);

  // An idle refresh changes nothing: every change would reach the desktop host and the published
  // window record, three times a second.
  r.take_changes();
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(refresh());
  // take_changes() empties the list, so after the call before the two refreshes it holds only what
  // they did.
  EXPECT_EQ(r.take_changes(), std::vector<std::string>{});

  ASSERT_TRUE(game_overlay::set_fps_overlay_visible(r.app, false));
  EXPECT_FALSE(visible("fps-overlay"));
}

// One sequence of states, in which each step starts from what the step before left. The clock is
// enabled as well, so that every reason to hide the HUD also shows whether it applies to the
// clock.
TEST_F(Overlays, ShowAndHideMatrix) {
  set_metrics([](Settings& s) { s.clockEnabled = true; });
  switch_on();
  ASSERT_TRUE(visible("fps-overlay"));
  ASSERT_TRUE(visible("clock-overlay"));

  // Hold-to-show: only while the key is down and no Windows key is.
  set_metrics([](Settings& s) {
    s.holdOnly = true;
    s.holdKey = "Ctrl+F12";
  });
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(visible("fps-overlay"));
  // These are F12 and Ctrl, the whole hold key. Adding 0x5C, the right Windows key, hides the HUD
  // again although both are still down.
  r.state.set_keys_down({0x7B, 0x11});
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(visible("fps-overlay"));
  r.state.set_keys_down({0x7B, 0x11, 0x5C});
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(visible("fps-overlay"));
  EXPECT_TRUE(visible("clock-overlay")) << "the hold key is the HUD's alone";
  set_metrics([](Settings& s) { s.holdOnly = false; });

  // The panel in front: the HUD goes, the clock stays.
  auto panel = r.game_panel();
  const platform::WindowHandle panel_handle = other_window("Pylarix — игровая панель");
  // The panel is recognised by its native handle being the desktop's foreground window, so the
  // application's window has to be tied to the simulated one first.
  ASSERT_TRUE(panel.set_native_handle(panel_handle));
  r.state.set_foreground(panel_handle);
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(visible("fps-overlay"));
  r.state.set_foreground(game);
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(visible("fps-overlay"));

  // The settings restore hides the clock as well, until the HUD is switched on again.
  activity::hide_hud(r.app);
  EXPECT_FALSE(visible("fps-overlay"));
  EXPECT_FALSE(visible("clock-overlay"));
  switch_on();
  EXPECT_TRUE(visible("fps-overlay"));
  EXPECT_TRUE(visible("clock-overlay"));

  // After the exit's hide nothing brings them back.
  activity::hide_overlays_for_exit(r.app);
  // Switching on still succeeds at this point; only the showing is suppressed, for both overlays.
  switch_on();
  EXPECT_FALSE(visible("fps-overlay"));
  EXPECT_FALSE(visible("clock-overlay"));
}

// Frame capture measuring a chosen process: the HUD is over that process only; measuring
// automatically it is over any program in front but the panel.
TEST_F(Overlays, TheHudFollowsTheMeasuredProcessOrAnyProgramInFront) {
  const std::uint32_t game_pid = r.host.platform().desktop.window(game)->process_id;
  const platform::WindowHandle browser = r.state.add_game("browser.exe", "Browser");
  const platform::WindowHandle nobody = other_window("Nobody");  // no process behind it
  auto panel = r.game_panel();
  const platform::WindowHandle panel_handle = other_window("Pylarix — игровая панель");
  ASSERT_TRUE(panel.set_native_handle(panel_handle));
  // Writes the capture's status directly, so the cases can combine mode and process without any
  // capture running. No process id means that nothing is measured yet.
  auto measure = [&](bool automatic, std::optional<std::uint32_t> pid) {
    auto store = r.app.state<frames::FramesState>().store->lock();
    ASSERT_TRUE(store);
    (*store)->status.running = true;
    (*store)->status.autoMode = automatic;
    (*store)->status.pid = pid;
  };
  // A chosen process first: it is never ended for want of a consumer, and switching the HUD on
  // then starts no automatic collection of its own.
  measure(false, game_pid);
  switch_on();

  struct Case {
    const char* name;
    bool automatic;
    std::optional<std::uint32_t> pid;
    platform::WindowHandle front;
    bool shown;
  };
  // With the panel in front the HUD is hidden in both modes. Otherwise only a chosen process with
  // a known id restricts it: the front window's process must then be that one. The window without
  // a process therefore hides the HUD when the game is chosen and shows it when measuring is
  // automatic. A chosen process without an id yet restricts nothing.
  const Case cases[] = {
      {"the chosen game in front", false, game_pid, game, true},
      {"another program in front of the chosen game", false, game_pid, browser, false},
      {"a window of no process in front of the chosen game", false, game_pid, nobody, false},
      {"the panel in front of the chosen game", false, game_pid, panel_handle, false},
      {"the chosen game back in front", false, game_pid, game, true},
      {"automatic, measuring the game, another program in front", true, game_pid, browser, true},
      {"automatic, nothing measured yet, another program in front", true, std::nullopt, nobody, true},
      {"automatic with the panel in front", true, game_pid, panel_handle, false},
      {"a chosen process not measured yet", false, std::nullopt, browser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    measure(c.automatic, c.pid);
    r.state.set_foreground(c.front);
    ASSERT_TRUE(refresh());
    EXPECT_EQ(visible("fps-overlay"), c.shown);
  }
}

// Without its window the HUD cannot be refreshed, and the refresh returns the error before it gets
// to the clock. That is why the clock stays hidden although it is enabled.
TEST_F(Overlays, NoHudWindowAnswersAtOnceAndLeavesTheClock) {
  set_metrics([](Settings& s) { s.clockEnabled = true; });
  r.take_changes();
  ASSERT_TRUE(window("fps-overlay").destroy());
  EXPECT_EQ(refresh().error(), "Оверлей недоступен");
  EXPECT_EQ(game_overlay::set_fps_overlay_visible(r.app, true).error(), "Оверлей недоступен");
  EXPECT_FALSE(visible("clock-overlay"));
}

TEST_F(Overlays, EditModeCoversTheMonitorAndTakesTheMouse) {
  app_test::Page main_page(r.app.port(), window("main").token(), {"hud-edit-mode-changed"});
  set_metrics([](Settings& s) { s.clockEnabled = true; });
  switch_on();
  ASSERT_TRUE(visible("clock-overlay"));
  // Editing turns the HUD's usual state around: it covers the whole monitor instead of its box,
  // takes the mouse and can be focused, so that it can be dragged.
  ASSERT_TRUE(activity::set_hud_edit_mode(r.app, true));
  auto editing = *window("fps-overlay").snapshot();
  EXPECT_TRUE(editing.visible);
  EXPECT_EQ(editing.position, (shell::PhysicalPosition{0, 0}));
  EXPECT_EQ(editing.size, (shell::PhysicalSize{1920, 1080}));
  EXPECT_FALSE(editing.ignore_cursor_events);
  EXPECT_TRUE(editing.focusable);
  EXPECT_FALSE(visible("clock-overlay")) << "hidden while the HUD is edited";
  EXPECT_TRUE(r.app.state<activity::ActivityState>().edit_mode);

  ASSERT_TRUE(activity::set_hud_edit_mode(r.app, false));
  auto back = *window("fps-overlay").snapshot();
  // Leaving edit mode puts the HUD back into its box. The height is 116 and not 82 because this
  // test keeps the default fields, which show more than the frames.
  EXPECT_EQ(back.size, (shell::PhysicalSize{280, 116}));
  EXPECT_TRUE(back.ignore_cursor_events);
  EXPECT_TRUE(visible("clock-overlay"));
  // The page subscribed before the first switch, so both events are waiting here, in the order of
  // the switches.
  EXPECT_EQ(main_page.next_event(), "hud-edit-mode-changed true");
  EXPECT_EQ(main_page.next_event(), "hud-edit-mode-changed false");
}

// The panel: opened over the game, placed by its layout, handing the foreground back.
TEST_F(Overlays, PanelOpensOverTheGameAndHandsTheForegroundBack) {
  // The panel's window as the desktop knows it, so that the monitor thread sees it in front.
  auto panel = r.game_panel();
  const platform::WindowHandle panel_handle = other_window("Pylarix — игровая панель");
  ASSERT_TRUE(panel.set_native_handle(panel_handle));
  ASSERT_TRUE(game_overlay::open_panel(r.app, false));
  // Opening the panel does not move the simulated foreground. The test does that itself, in place
  // of a window manager.
  r.state.set_foreground(panel_handle);
  auto opened = *panel.snapshot();
  EXPECT_TRUE(opened.visible);
  EXPECT_EQ(opened.size, (shell::PhysicalSize{410, 650}));
  EXPECT_EQ(opened.position, (shell::PhysicalPosition{20, 20}));
  EXPECT_FALSE(opened.ignore_cursor_events);
  // The window that had the front when the panel opened is remembered, because hiding the panel
  // has to give the front back to it.
  EXPECT_EQ(**r.app.state<game_overlay::PanelState>().game_window.lock(), game) << "the game was in front";

  // Re-opened in the full layout: the whole monitor.
  ASSERT_TRUE(game_overlay::open_panel(r.app, true));
  EXPECT_EQ(panel.snapshot()->size, (shell::PhysicalSize{1920, 1080}));
  EXPECT_TRUE(game_overlay::game_panel_state(r.app)->full);

  // In front, hidden: the game gets the foreground back.
  game_overlay::hide_panel(r.app);
  EXPECT_FALSE(*panel.is_visible());
  // A hidden panel lets the mouse through again.
  EXPECT_TRUE(panel.snapshot()->ignore_cursor_events);
  EXPECT_EQ(r.host.platform().desktop.foreground(), game);

  // A toggle opens a hidden panel and hides a visible one, whichever layout it asks for.
  ASSERT_TRUE(game_overlay::toggle_panel(r.app, true));
  // Without this the monitor thread would see a panel that never came to the front and would hide
  // it before the second toggle.
  r.state.set_foreground(panel_handle);
  EXPECT_TRUE(*panel.is_visible());
  ASSERT_TRUE(game_overlay::toggle_panel(r.app, false));
  EXPECT_FALSE(*panel.is_visible());
}

// A panel that was in front once and then lost the front is hidden without the grace given to a
// new one. The pass is called directly here, so that the test does not depend on when the thread
// next runs.
TEST_F(Overlays, MonitorThreadHidesAPanelThatLostTheForeground) {
  ASSERT_TRUE(game_overlay::open_panel(r.app, false));
  auto panel = window("game-panel");
  // Made on first use, as the panel's settings say.
  auto made = *panel.snapshot();
  EXPECT_EQ(made.title, "Pylarix — игровая панель");
  EXPECT_FALSE(made.decorations);
  EXPECT_TRUE(made.always_on_top);
  EXPECT_TRUE(made.transparent);
  EXPECT_TRUE(made.skip_taskbar);
  EXPECT_FALSE(made.resizable);
  EXPECT_FALSE(made.shadow);
  // In front once, as the window manager puts it there; then another window comes to the front.
  const platform::WindowHandle panel_handle = other_window("Pylarix — игровая панель");
  ASSERT_TRUE(panel.set_native_handle(panel_handle));
  r.state.set_foreground(panel_handle);
  game_overlay::panel_pass(r.app);
  // This must be set before the front moves on. Otherwise the next pass would take the panel for
  // one still waiting to come to the front.
  EXPECT_TRUE(r.app.state<game_overlay::PanelState>().seen_in_front);
  const platform::WindowHandle other = other_window("Other");
  r.state.set_foreground(other);
  game_overlay::panel_pass(r.app);
  EXPECT_TRUE(app_test::eventually([&] { return !*panel.is_visible(); })) << "the first pass after it lost the front hides it";
  // The user has moved to another window, so bringing the game forward would take the front away
  // from it.
  EXPECT_EQ(r.host.platform().desktop.foreground(), other) << "nothing is handed back";
}

// A window manager puts a window in front a while after it is asked to: a panel not yet in front
// is left that while, and hidden once it never came.
TEST_F(Overlays, MonitorThreadWaitsForAPanelToComeToTheFrontThenHidesIt) {
  ASSERT_TRUE(game_overlay::open_panel(r.app, false));
  auto panel = window("game-panel");
  auto& state = r.app.state<game_overlay::PanelState>();
  EXPECT_FALSE(state.seen_in_front);
  EXPECT_TRUE(app_test::eventually([&] { return !*panel.is_visible(); })) << "never in front";
  // The passes without the front are counted, and the panel is hidden only when the count has gone
  // past the limit.
  EXPECT_GT(state.passes_waiting_for_front, game_overlay::kPanelPassesUntilInFront);
  EXPECT_EQ(r.host.platform().desktop.foreground(), game);
}

TEST_F(Overlays, PanelCommandsAnswerOnlyTheControlWindows) {
  // Each page is known by its own window's token. An overlay's page is refused both for reading
  // the panel's state and for closing it; the main window is answered.
  EXPECT_EQ(r.page("overlay")->call("game_panel_state").value, json::Value("Окно управления требуется"));
  EXPECT_EQ(r.page("fps-overlay")->call("game_panel_close").value, json::Value("Окно управления требуется"));
  auto main = r.page("main");
  auto state = main->call("game_panel_state");
  ASSERT_TRUE(state.ok) << json::write(state.value);
  EXPECT_EQ(*state.value.find("full"), json::Value(false));
  EXPECT_EQ(*state.value.find("hud"), json::Value(false));
  switch_on();
  EXPECT_EQ(*main->call("game_panel_state").value.find("hud"), json::Value(true));
}

// The HUD and export commands as a page calls them.
TEST_F(Overlays, HudAndExportCommands) {
  app_test::Page main_page(r.app.port(), window("main").token(), {});
  app_test::Page hud_page(r.app.port(), window("fps-overlay").token(), {"metrics-update"});
  EXPECT_EQ(main_page.call("get_hud_edit_mode").value, json::Value(false));
  ASSERT_TRUE(main_page.call("toggle_fps_overlay").ok);
  EXPECT_TRUE(r.app.state<game_overlay::PanelState>().fps_overlay);
  // Unlike the panel's commands, this one is open to the HUD's own page, and its second call turns
  // the switch off again.
  ASSERT_TRUE(hud_page.call("toggle_fps_overlay").ok) << "any window may switch";
  EXPECT_FALSE(r.app.state<game_overlay::PanelState>().fps_overlay);
  ASSERT_TRUE(main_page.call("set_hud_edit_mode", json::Object{{"enabled", true}}).ok);
  EXPECT_EQ(main_page.call("get_hud_edit_mode").value, json::Value(true));

  // One sample to the HUD, in the record's own form: unknown members dropped.
  system_metrics::Sample sample;
  sample.ram = 40;
  json::Value metrics = *json::parse(system_metrics::serialize_sample(sample));
  (*metrics.as_object())["extra"] = json::Value(1.0);
  // The sample is read into the record and written out again before it is sent, so the added
  // member is lost on the way and the HUD's page receives only fields that the record has.
  auto sent = main_page.call("update_fps_overlay", json::Object{{"metrics", metrics}});
  ASSERT_TRUE(sent.ok) << json::write(sent.value);
  const std::string event = hud_page.next_event();
  ASSERT_TRUE(event.starts_with("metrics-update {")) << event;
  EXPECT_EQ(event.find("extra"), std::string::npos) << event;
  EXPECT_NE(event.find("\"ram\":40"), std::string::npos) << event;

  auto exported = main_page.call("export_metrics", json::Object{{"entries", json::Array{}}});
  ASSERT_TRUE(exported.ok) << json::write(exported.value);
  // The command answers with the path of the written file. An empty list is still exported, as an
  // empty array.
  EXPECT_EQ(app_test::read_file(*exported.value.as_string()), "[]");
  // An entry has to be a sample record; a plain number fails the whole command.
  EXPECT_FALSE(main_page.call("export_metrics", json::Object{{"entries", json::Array{json::Value(1.0)}}}).ok);
}

TEST(PanelMonitor, FallsBackToThePrimaryMonitorAndNamesWhatIsMissing) {
  app_test::Running r;
  auto rect = game_overlay::panel_monitor_rect(r.app);
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(*rect, (MonitorRect{0, 0, 1920, 1080})) << "no game remembered";
  // The text is a valid number and is remembered, but no window has it, so the lookup falls back
  // to the primary monitor just as with no game at all.
  game_overlay::remember_game_window(r.app.state<game_overlay::PanelState>(), "999999");
  EXPECT_EQ(*game_overlay::panel_monitor_rect(r.app), (MonitorRect{0, 0, 1920, 1080})) << "a window that is gone";
  // The fallback depends on the main window. Once that is gone, the answer is an error that names
  // the missing window and not a made-up rectangle.
  ASSERT_TRUE(r.app.window("main")->destroy());
  EXPECT_EQ(game_overlay::panel_monitor_rect(r.app).error(), "Окно отсутствует");
}

// Exports: the seconds of the system clock, a distinct name for a second export in that second.
TEST(Export, NamesAndContent) {
  app_test::Running r;
  // The clock stands still until it is set, so both exports fall into the same second and want the
  // same name.
  platform::ManualClock clock;  // 2024-01-01 00:00:00 UTC
  platform::Platform system = r.host.with_clock(clock);
  auto first = metrics_export::export_metrics(system, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::filesystem::path(*first).filename(), "metrics-1704067200.json");
  EXPECT_EQ(app_test::read_file(*first), "[]");

  system_metrics::Sample sample;
  sample.cpu = 12.5f;
  auto second = metrics_export::export_metrics(system, {sample, sample});
  ASSERT_TRUE(second) << second.error();
  // The second file of a second gets the suffix 2; the first has none. The earlier export is never
  // overwritten.
  EXPECT_EQ(std::filesystem::path(*second).filename(), "metrics-1704067200-2.json");
  EXPECT_EQ(app_test::read_file(*first), "[]") << "the first export stays";
  const std::string text = app_test::read_file(*second);
  // The array is written indented, two spaces for each level, with every record on lines of its
  // own.
  EXPECT_TRUE(text.starts_with("[\n  {\n    ")) << text;
  EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->as_array()->size(), 2u);

  // A clock set before 1970 gives 0 for the seconds, so −5 puts no minus sign into the name. The 1
  // asks for the first name of that second, which has no suffix.
  clock.set_wall(platform::Clock::Wall(std::chrono::seconds(-5)));
  EXPECT_EQ(metrics_export::export_file_name(clock, 1), "metrics-0.json");
}

}  // namespace
}  // namespace overlays_test
