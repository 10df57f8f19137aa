// The hotkeys and the emergency hide of the real executable: set_hotkeys from the page, shortcuts
// pressed and tray items clicked through the control channel, events heard by the main page.

#include <gtest/gtest.h>

#include <set>

#include "app/hotkeys_expected.h"
#include "app/launcher.h"
#include "app/page.h"

namespace app_test {
namespace {

using platform::host::TestState;

// Builds the arguments of set_hotkeys with all eight fields under "settings", because an absent
// velk, for one, is refused before anything is validated. Replay and screenshot stay empty here:
// they are stored but not registered.
json::Value hotkeys(std::string velk = "", std::string crosshair = "", std::string hide = "", std::string fps = "",
                    std::string quick = "", std::string full = "") {
  return json::Object{{"settings", json::Object{{"velk", velk},
                                                {"crosshair", crosshair},
                                                {"hideOverlays", hide},
                                                {"fps", fps},
                                                {"quickPanel", quick},
                                                {"fullPanel", full},
                                                {"replay", ""},
                                                {"screenshot", ""}}}};
}

// Asks the running program which shortcuts it holds. The set drops order and repeats. An answer
// that is not a list gives an empty set, which can never equal with_fixed(...), so a failed
// request fails the comparison.
std::set<std::string> registered(const Pylarix& app) {
  std::set<std::string> out;
  json::Value list = app.control(json::Object{{"op", "shortcuts"}});
  if (!list.as_array()) return out;
  for (const json::Value& s : *list.as_array()) {
    if (s.as_string()) out.insert(*s.as_string());
  }
  return out;
}

// Returns the program's answer, whose "delivered" is false when the shortcut is not registered.
// True says only that the handler was reached, not that it did something.
json::Value press(const Pylarix& app, const std::string& shortcut, const std::string& state = "Pressed") {
  return app.control(json::Object{{"op", "press"}, {"shortcut", shortcut}, {"state", state}});
}

// Clicks an item of the tray icon's menu. The answer is dropped, so a test has to look at what the
// click changed.
void tray_item(const Pylarix& app, const std::string& item) {
  app.control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", item}});
}

TEST(SetHotkeysCommand, ValidatesRegistersTrimmedAndAnswersAnyWindow) {
  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  // The page speaks with the main window's token and listens for no events here.
  Page main(app.port(), token_of(app, "main"), {});

  // The first text is velk, the fourth fps. Both come padded, and " Ctrl+Alt+M " is registered as
  // Ctrl+Alt+M, "alt+ctrl+h\t" as Ctrl+Alt+H.
  auto set = main.call("set_hotkeys", hotkeys(" Ctrl+Alt+M ", "", "", "alt+ctrl+h\t"));
  ASSERT_TRUE(set.ok) << json::write(set.value);
  EXPECT_EQ(set.value, json::Value());
  EXPECT_EQ(registered(app), with_fixed({"Ctrl+Alt+M", "Ctrl+Alt+H"}));

  // Texts are shortcuts: two modifier orders of one key are a duplicate.
  auto duplicate = main.call("set_hotkeys", hotkeys("Shift+Alt+K", "", "", "Alt+Shift+K"));
  // The message names the later of the two texts as it was typed, not in its normal modifier
  // order.
  EXPECT_EQ(duplicate.value, json::Value("Дубликат горячей клавиши: Alt+Shift+K"));
  EXPECT_EQ(registered(app), with_fixed({"Ctrl+Alt+M", "Ctrl+Alt+H"})) << "a refused set changes nothing";

  // A record without velk and no record at all are refused with different texts, both while the
  // arguments are read.
  auto missing = main.call("set_hotkeys", json::Object{{"settings", json::Object{{"crosshair", ""}}}});
  EXPECT_EQ(missing.value, json::Value("invalid args `settings` for command `set_hotkeys`: missing field `velk`"));
  auto absent = main.call("set_hotkeys", json::Object{});
  EXPECT_EQ(absent.value, json::Value("invalid args `settings` for command `set_hotkeys`: command set_hotkeys "
                                      "missing required key settings"));

  // The main window's hotkey works on the stored padded text.
  ASSERT_TRUE(visible(app, "main"));
  // Delivered, because the shortcut is registered, yet the state Released makes the handler ignore
  // it.
  EXPECT_EQ(press(app, "Ctrl+Alt+M", "Released"), json::Value(json::Object{{"delivered", true}}));
  EXPECT_TRUE(visible(app, "main")) << "a released key never acts";
  press(app, "Alt+Ctrl+M");
  EXPECT_FALSE(visible(app, "main"));
  press(app, "Ctrl+Alt+M");
  EXPECT_TRUE(visible(app, "main"));
  EXPECT_TRUE(focused(app, "main"));

  // No caller check: the game panel's settings or any other window may push the hotkeys.
  Page overlay(app.port(), token_of(app, "overlay"), {});
  // Eight empty texts are a valid record that takes the user's shortcuts away and leaves the fixed
  // ones.
  auto cleared = overlay.call("set_hotkeys", hotkeys());
  EXPECT_TRUE(cleared.ok) << json::write(cleared.value);
  EXPECT_EQ(registered(app), with_fixed({}));
  EXPECT_EQ(app.quit(), 0);
}

TEST(SetHotkeysCommand, AFailingFourthRegistrationRollsBack) {
  TestState state;
  // The variable makes Alt+F4 count as held by another program. With --tray the main window starts
  // hidden, so one press of its hotkey must show it.
  Pylarix app(state, {"--tray"}, {"PYLARIX_HELD_SHORTCUTS=Alt+F4"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  ASSERT_TRUE(main.call("set_hotkeys", hotkeys("Alt+1", "Alt+2")).ok);

  // Alt+F1 to Alt+F3 can be registered, Alt+F4 cannot. The three have to go again and Alt+1 and
  // Alt+2 come back; the empty list at the end of the message says that no restore step failed.
  auto failed = main.call("set_hotkeys", hotkeys("Alt+F1", "Alt+F2", "Alt+F3", "Alt+F4", "Alt+F5"));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, json::Value("Не удалось зарегистрировать Alt+F4: Failed to register shortcut Alt+F4: Hot "
                                      "key is already registered. (os error 1409). Восстановление: []"));
  EXPECT_EQ(registered(app), with_fixed({"Alt+1", "Alt+2"}));

  // The previous texts are still the stored ones: they act, the refused ones are not there.
  press(app, "Alt+1");
  EXPECT_TRUE(visible(app, "main"));
  EXPECT_EQ(press(app, "Alt+F1"), json::Value(json::Object{{"delivered", false}}));
  EXPECT_EQ(app.quit(), 0);
}

TEST(EmergencyHideProcess, BothFormsWithTheCrosshairWindowGone) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), kHideEvents);
  // A second listener for the same two events, to prove at the end that neither form of the hide
  // sends them beyond main.
  Page clock(app.port(), token_of(app, "clock-overlay"), kHideEvents);
  // With the crosshair window closed beforehand, both hides have to get past a window they cannot
  // find.
  ASSERT_EQ(app.control(json::Object{{"op", "close"}, {"label", "overlay"}}),
            json::Value(json::Object{{"closed", true}}));

  tray_item(app, "velk-hide");
  EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
  EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
  // No third event: the hide announces itself once and the missing window adds nothing.
  EXPECT_EQ(main.next_event(), "none");
  EXPECT_FALSE(visible(app, "main")) << "the tray form does not bring the main window";
  EXPECT_FALSE(visible(app, "fps-overlay"));
  EXPECT_FALSE(visible(app, "clock-overlay"));

  // Everything is hidden already, and the hide still sends both events. Unlike the tray form, this
  // one also shows and focuses the main window.
  EXPECT_EQ(press(app, "Ctrl+Shift+X"), json::Value(json::Object{{"delivered", true}}));
  EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
  EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
  EXPECT_EQ(main.next_event(), "none");
  EXPECT_TRUE(visible(app, "main"));
  EXPECT_TRUE(focused(app, "main"));
  EXPECT_EQ(clock.next_event(), "none") << "the events go to main only";
  EXPECT_EQ(app.quit(), 0);
}

TEST(EmergencyHideProcess, AUserHotkeyOnTheEmergencyCombinationKeepsItWorking) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), kHideEvents);

  // The user's hide key is put on the fixed combination and then moved to Alt+Z. Taking the old
  // user text away must not unregister the fixed shortcut with it.
  auto set = main.call("set_hotkeys", hotkeys("", "", "Ctrl+Shift+X"));
  ASSERT_TRUE(set.ok) << json::write(set.value);
  auto moved = main.call("set_hotkeys", hotkeys("", "", "Alt+Z"));
  ASSERT_TRUE(moved.ok) << json::write(moved.value);
  EXPECT_EQ(registered(app), with_fixed({"Alt+Z"}));

  for (const char* key : {"Ctrl+Shift+X", "Alt+Z"}) {
    SCOPED_TRACE(key);
    // Closed before each key, so that its being visible afterwards can only come from this press.
    app.control(json::Object{{"op", "close"}, {"label", "main"}});
    ASSERT_FALSE(visible(app, "main"));
    EXPECT_EQ(press(app, key), json::Value(json::Object{{"delivered", true}}));
    EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
    EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
    EXPECT_TRUE(visible(app, "main"));
  }
  EXPECT_EQ(app.quit(), 0);
}

TEST(EmergencyHideProcess, DuringAKeyBindingRecordingOnlyTheHideActs) {
  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), kHideEvents);
  ASSERT_TRUE(main.call("set_hotkeys", hotkeys("Alt+V", "", "Alt+Z")).ok);
  // From here on the page counts as waiting for a key, so an ordinary hotkey must not act on the
  // press meant for the recording.
  auto began = main.call("binding_recording", json::Object{{"id", "hotkey-velk"}, {"recording", true}});
  ASSERT_TRUE(began.ok) << json::write(began.value);

  // Started without --tray, the main window is visible, and a working velk hotkey would hide it.
  press(app, "Alt+V");
  EXPECT_TRUE(visible(app, "main")) << "the key the page is recording does not act";
  EXPECT_EQ(main.next_event(), "none");
  for (const char* key : {"Alt+Z", "Ctrl+Shift+X"}) {
    SCOPED_TRACE(key);
    press(app, key);
    EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
    EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
  }

  // The recording is ended under the id it was begun with.
  ASSERT_TRUE(main.call("binding_recording", json::Object{{"id", "hotkey-velk"}, {"recording", false}}).ok);
  press(app, "Alt+V");
  EXPECT_FALSE(visible(app, "main")) << "after the recording every hotkey acts again";
  EXPECT_EQ(app.quit(), 0);
}

TEST(TrayQuit, EndsTheProcessWithCodeZero) {
  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  tray_item(app, "velk-quit");
  // Waits for the exit instead of asking for it with quit(), so the tray item alone has to end the
  // process.
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_EQ(app.standard_error(), "");
}

}  // namespace
}  // namespace app_test
