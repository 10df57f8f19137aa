// The hotkeys and the emergency hide in the test process: the hotkey record, validation, the
// registration swap with its restore, the shortcut handler with the recording rule, both forms of
// the emergency hide and the tray items.

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <set>
#include <variant>

#include "modules/emergency/emergency.h"
#include "modules/hotkeys/hotkeys.h"
#include "app/hotkeys_expected.h"
#include "app/page.h"
#include "app/run.h"
#include "app/setup.h"
#include "modules/emergency/emergency.h"
#include "shell/overlay_style.h"
#include "app/modules.h"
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
using hotkeys::HotkeySettings;

// Fills the record by position, in the order its fields are declared: velk, crosshair,
// hideOverlays, fps, quickPanel, fullPanel, replay, screenshot. Only the first six are dispatched
// as shortcuts.
hotkeys::HotkeySettings settings(std::string velk = "", std::string crosshair = "", std::string hide = "",
                                 std::string fps = "", std::string quick = "", std::string full = "",
                                 std::string replay = "", std::string screenshot = "") {
  return {velk, crosshair, hide, fps, quick, full, replay, screenshot};
}

// The record, read from command arguments.

struct ReadCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::string json;
  std::variant<hotkeys::HotkeySettings, std::string> expected;  // the record or the reading error
};

// Ties the cases below to the test body; it needs no set-up because reading a record touches no
// application.
class HotkeyRecord : public ::testing::TestWithParam<ReadCase> {};

// The text must first parse as JSON, so a mistyped case fails there and is not taken for a reading
// error. The alternative held by expected then decides whether a record or an error is required.
TEST_P(HotkeyRecord, ReadsAsDeclared) {
  const ReadCase& c = GetParam();
  auto value = json::parse(c.json);
  ASSERT_TRUE(value) << value.error();
  auto read = hotkeys::hotkey_settings_from_value(*value);
  if (auto* expected = std::get_if<hotkeys::HotkeySettings>(&c.expected)) {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, *expected);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::get<std::string>(c.expected));
  }
}

// Only quickPanel and fullPanel may be absent; a null there is still an error, and an unknown
// field such as "other" is ignored. Arrays fill the fields by position: with three elements the
// fourth, fps, is missing, hence length 3. With four, the two panels at positions 4 and 5 are
// passed over and replay at 6 is the first one missed, hence length 6. With seven, screenshot is
// missed, hence length 7.
INSTANTIATE_TEST_SUITE_P(
    Forms, HotkeyRecord,
    ::testing::Values(
        ReadCase{"AllEight",
                 R"({"velk":"Alt+1","crosshair":"Alt+2","hideOverlays":"Alt+3","fps":"Alt+4","quickPanel":"Alt+5",
                     "fullPanel":"Alt+6","replay":"Alt+7","screenshot":"Alt+8","other":1})",
                 settings("Alt+1", "Alt+2", "Alt+3", "Alt+4", "Alt+5", "Alt+6", "Alt+7", "Alt+8")},
        ReadCase{"PanelsAbsent",
                 R"({"velk":"a","crosshair":"","hideOverlays":"","fps":"","replay":"r","screenshot":""})",
                 settings("a", "", "", "", "", "", "r")},
        ReadCase{"PaddedAndLowerCaseKeptAsReceived",
                 R"({"velk":"  ctrl+shift+k ","crosshair":"","hideOverlays":"","fps":"","replay":"","screenshot":""})",
                 settings("  ctrl+shift+k ")},
        ReadCase{
            "NullPanelIsNotAbsent",
            R"({"velk":"","crosshair":"","hideOverlays":"","fps":"","quickPanel":null,"replay":"","screenshot":""})",
            "invalid type: null, expected a string"},
        ReadCase{"WithoutVelk", R"({"crosshair":"","hideOverlays":"","fps":"","replay":"","screenshot":""})",
                 "missing field `velk`"},
        ReadCase{"WithoutReplay", R"({"velk":"","crosshair":"","hideOverlays":"","fps":"","screenshot":""})",
                 "missing field `replay`"},
        ReadCase{"ArrayOfEight", R"(["1","2","3","4","5","6","7","8"])",
                 settings("1", "2", "3", "4", "5", "6", "7", "8")},
        ReadCase{"ArrayOfThree", R"(["1","2","3"])",
                 "invalid length 3, expected struct HotkeySettings with 8 elements"},
        ReadCase{"ArrayOfFour", R"(["1","2","3","4"])",
                 "invalid length 6, expected struct HotkeySettings with 8 elements"},
        ReadCase{"ArrayOfSeven", R"(["1","2","3","4","5","6","7"])",
                 "invalid length 7, expected struct HotkeySettings with 8 elements"},
        ReadCase{"ArrayOfNine", R"(["1","2","3","4","5","6","7","8","9"])",
                 "invalid length 9, expected fewer elements in array"},
        ReadCase{"NotARecord", R"("Alt+1")", "invalid type: string \"Alt+1\", expected struct HotkeySettings"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Validation of the six dispatched texts.

struct ValidationCase {
  std::string name;
  // In field order: velk, crosshair, hideOverlays, fps, quickPanel, fullPanel. The positions
  // decide which fault is reported.
  std::array<std::string, 6> texts;
  // The whole message, or nothing when the six texts are accepted.
  std::optional<std::string> fault;
};

class Validation : public ::testing::TestWithParam<ValidationCase> {};

// Compares the optional as a whole, so an accepted set and a wrong message both fail when a
// certain fault is expected.
TEST_P(Validation, FirstFaultInFieldOrder) {
  const ValidationCase& c = GetParam();
  EXPECT_EQ(hotkeys::validate_app_hotkeys(c.texts), c.fault);
}

// Texts are compared as shortcuts, not as strings: case, modifier order and spaces around the plus
// do not matter, while K with other modifiers is another shortcut. Empty texts are skipped. Faults
// are found field by field: in "Alt+1", "Alt+1", "Ctrl+" the second field already repeats the
// first, so the unreadable third is never reported.
INSTANTIATE_TEST_SUITE_P(
    Texts, Validation,
    ::testing::Values(
        ValidationCase{"AllEmpty", {}, std::nullopt},
        ValidationCase{"EmptyTextsAreNoDuplicates", {"", "Alt+K", "", "", "", ""}, std::nullopt},
        ValidationCase{"ModifierOrderIsOneShortcut",
                       {"Ctrl+Alt+K", "", "", "alt + CTRL + k", "", ""},
                       "Дубликат горячей клавиши: alt + CTRL + k"},
        ValidationCase{"PaddedDuplicateReportedTrimmed",
                       {"", "Shift+F8", "\t shift+f8\u00a0", "", "", ""},
                       "Дубликат горячей клавиши: shift+f8"},
        ValidationCase{"SameKeyOtherModifiers", {"Ctrl+K", "Alt+K", "K", "Ctrl+Alt+K", "", ""}, std::nullopt},
        ValidationCase{"EmptyPart", {"Ctrl+", "", "", "", "", ""}, "Некорректное сочетание: Ctrl+"},
        ValidationCase{"TwoMainKeys", {"", "", "", "", "A+B", ""}, "Некорректное сочетание: A+B"},
        ValidationCase{
            "MouseButtonsAreNoShortcuts", {"", "", "", "", "", " Mouse4 "}, "Некорректное сочетание: Mouse4"},
        ValidationCase{"ModifiersOnly", {"Ctrl+Shift", "", "", "", "", ""}, "Некорректное сочетание: Ctrl+Shift"},
        ValidationCase{
            "TheEarlierFaultWins", {"Alt+1", "Alt+1", "Ctrl+", "", "", ""}, "Дубликат горячей клавиши: Alt+1"},
        ValidationCase{"EveryTextThePageRecords",
                       {"Ctrl+Shift+Alt+F24", "Ctrl+Tab", "Alt+Enter", "Shift+ArrowUp", "Ctrl+PageDown", "Space"},
                       std::nullopt}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return info.param.name; });

// The ideographic space U+3000 and the no-break space U+00A0 go like blanks, tabs and newlines.
// Replay and screenshot are left out, which is why six texts come back from eight.
TEST(HotkeyTexts, TheSixDispatchedTrimmedOfUnicodeWhiteSpace) {
  auto texts = hotkeys::app_hotkey_texts(
      settings(" Alt+1", "Alt+2\t", "\u3000Alt+3\u00a0", "\nAlt+4", "Alt+5 ", "Alt+6", " Alt+7 ", " Alt+8 "));
  EXPECT_EQ(texts, (std::array<std::string, 6>{"Alt+1", "Alt+2", "Alt+3", "Alt+4", "Alt+5", "Alt+6"}));
}

TEST(HotkeyTexts, RestoreErrorsAsABracketedList) {
  EXPECT_EQ(hotkeys::restore_errors_text({}), "[]");
  EXPECT_EQ(hotkeys::restore_errors_text({"Failed to register shortcut Alt+1", "say \"hi\"\\\n\t\x01"}),
            "[\"Failed to register shortcut Alt+1\", \"say \\\"hi\\\"\\\\\\n\\t\\u{1}\"]");
}

TEST(PanelToggles, StartsWithoutWaitingAndJoinsEveryThread) {
  hotkeys::PanelToggles toggles;
  // Keeps every job from finishing until the test lets go, so the check of zero below does not
  // depend on timing.
  std::latch release(1);
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(toggles.start([&] {
      release.wait();
      finished++;
    }));
  }
  EXPECT_EQ(finished, 0) << "the caller does not wait for the panel";
  release.count_down();
  // Closes first and joins after, so no new thread can slip in behind the join. The count is then
  // exactly 3 and stays there, because a later start is refused without running its job.
  toggles.close_and_join();
  EXPECT_EQ(finished, 3) << "every toggle has ended once joined";
  EXPECT_FALSE(toggles.start([&] { finished++; })) << "none starts after the exit";
  EXPECT_EQ(finished, 3);
}

// The application, run on a thread of the test, with its windows' changes written down.

struct TracedRunning {
  // Builds the application, runs its loop on a thread of its own and returns only after the set-up
  // callback has fired, so a test may use the windows at once. Failures throw, because gtest's
  // fatal assertions cannot be used in a constructor.
  explicit TracedRunning(std::vector<std::string> args = {"pylarix"}, shell::HostOptions options = {})
      : host(platform::host::StateFolder(state.folder())), system(host.with_clock(clock)) {
    // The night thread sleeps on this clock: time moves only when the test moves it.
    clock.set_auto_advance(false);
    // Port 0 lets the system pick a free one; the pages ask the handle for the real number.
    options.port = 0;
    // Notes only showing, hiding and focusing, each as "label kind", for example "main hidden".
    // Any other change leaves kind null and is dropped, so the expected traces need not mention
    // it.
    options.on_window_change = [this](const shell::Window& window, shell::WindowChange change) {
      const char* kind = change == shell::WindowChange::Shown     ? "shown"
                         : change == shell::WindowChange::Hidden  ? "hidden"
                         : change == shell::WindowChange::Focused ? "focused"
                                                                  : nullptr;
      if (!kind) return;
      // Changes are reported from the application's side while the test's thread may be taking the
      // trace.
      std::lock_guard lock(mutex);
      trace.push_back(window.label() + " " + kind);
    };
    std::promise<void> setup_done;
    // The callback refers to setup_done, a local of this constructor, which is why the constructor
    // waits for it before it returns.
    auto built = app::build_application(args, system, std::move(options),
                                        [&](const shell::AppHandle&) { setup_done.set_value(); });
    if (!built) throw std::runtime_error(built.error());
    application.emplace(std::move(*built));
    // Taken before the loop starts, so the handle is in place by the time anything runs on the
    // other thread.
    app = application->handle();
    // The exit code is written on this thread and may be read only after joining it.
    loop = std::thread([this] { code = application->run(); });
    if (setup_done.get_future().wait_for(20s) != std::future_status::ready) throw std::runtime_error("no setup");
  }
  // A test that called wait_exit has joined the loop already; then there is nothing left to stop.
  ~TracedRunning() {
    if (loop.joinable()) {
      app.exit(0);
      loop.join();
    }
  }

  // Runs on the UI thread, where the framework delivers shortcuts and tray clicks.
  template <class F>
  void on_ui(F job) {
    // Blocks until the job has run. That keeps the job and the promise, both taken by reference,
    // alive long enough, and lets the test read the job's effects straight after.
    std::promise<void> done;
    app.post([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Parses the text first, so the modifiers may come in any order. When it returns, the handler
  // has returned too, though work it gave to other threads may still be going on.
  void press(const std::string& text, shell::ShortcutState state = shell::ShortcutState::Pressed) {
    auto shortcut = shell::parse_shortcut(text);
    ASSERT_TRUE(shortcut) << shortcut.error();
    on_ui([&] { app.shortcuts().deliver(*shortcut, state); });
  }
  // Clicks through the program's own tray icon id and waits for the menu handler to return.
  void tray(std::string_view item) {
    on_ui([&] { app.tray().deliver_menu_click(emergency::kTrayIconId, item); });
  }
  // Hands over the trace and leaves it empty, so each check sees only the changes since the one
  // before.
  std::vector<std::string> take_trace() {
    std::lock_guard lock(mutex);
    return std::exchange(trace, {});
  }
  // A missing window and one whose state cannot be read both count as not visible.
  bool visible(std::string_view label) {
    auto window = app.window(label);
    return window && window->is_visible().ok() && *window->is_visible();
  }
  // Uses the normal form of each shortcut, so "alt+2 " in the settings is found here as Alt+2.
  std::set<std::string> registered() {
    std::set<std::string> out;
    for (const shell::Shortcut& s : app.shortcuts().registered()) out.insert(s.text());
    return out;
  }
  // For tests in which the application ends by itself. The join comes before code is read, and it
  // tells the destructor that there is nothing left to end.
  int wait_exit() {
    loop.join();
    return code;
  }

  // The order of these members matters: host is built on the state's folder, and system on host
  // and clock, so each has to be declared after what it uses.
  platform::host::TestState state;
  platform::host::HostPlatform host;
  platform::ManualClock clock;
  platform::Platform system;
  std::optional<app::Application> application;
  shell::AppHandle app;
  std::thread loop;
  // Stays -1 until run() returns, so a zero can only be the loop's own result.
  int code = -1;
  std::mutex mutex;
  // In the order the changes happened; touched only with mutex held.
  std::vector<std::string> trace;
};

// Copies the record as stored, white space included. A state that cannot be locked gives the empty
// record, so comparing with an empty one does not prove that the lock worked.
hotkeys::HotkeySettings stored(const shell::AppHandle& app) {
  auto held = app.state<hotkeys::HotkeyState>().settings.lock();
  return held ? **held : hotkeys::HotkeySettings{};
}

TEST(SetHotkeys, SwapsRegistrationsOfTheTrimmedTextsAndStoresThemAsReceived) {
  TracedRunning r;
  EXPECT_EQ(stored(r.app), hotkeys::HotkeySettings{}) << "every text is empty at start";
  // Mixes padding, lower case and an empty field: the stored record must keep all of that, while
  // the registered set holds the trimmed, normal forms.
  const hotkeys::HotkeySettings first =
      settings(" Alt+1", "alt+2 ", "", "Shift+Alt+3", "Alt+4", "Alt+5", "Alt+7", "Alt+8");
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, first));
  EXPECT_EQ(stored(r.app), first);
  EXPECT_EQ(r.registered(), with_fixed({"Alt+1", "Alt+2", "Shift+Alt+3", "Alt+4", "Alt+5"}))
      << "replay and screenshot are only stored";

  // Alt+5 moves from fullPanel to velk and Alt+1 from velk to hideOverlays, so the swap has to
  // cope with keys that are in both the old and the new record.
  const hotkeys::HotkeySettings second = settings("Alt+5", "", "Alt+1");
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, second));
  EXPECT_EQ(stored(r.app), second);
  EXPECT_EQ(r.registered(), with_fixed({"Alt+5", "Alt+1"}));

  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, hotkeys::HotkeySettings{}));
  EXPECT_EQ(r.registered(), kFixedShortcuts);
}

TEST(SetHotkeys, ValidationFaultsChangeNothing) {
  TracedRunning r;
  const hotkeys::HotkeySettings kept = settings("Alt+1");
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, kept));
  auto duplicate = hotkeys::set_hotkeys(r.app, settings("Ctrl+Alt+D", "", "", "Alt+Ctrl+D"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "Дубликат горячей клавиши: Alt+Ctrl+D");
  // Alt+2 is a good text, but the second one names no key. Alt+2 must not turn up among the
  // registered ones, because all texts are validated before the first registration changes.
  auto unreadable = hotkeys::set_hotkeys(r.app, settings("Alt+2", "Ctrl+Nothing"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Некорректное сочетание: Ctrl+Nothing");
  EXPECT_EQ(stored(r.app), kept);
  EXPECT_EQ(r.registered(), with_fixed({"Alt+1"}));
}

// Registration, unregistering and matching use one form of a text: one padded with white space
// the parser does not skip is registered, found again and taken away like any other.
TEST(SetHotkeys, APaddedTextIsRegisteredMatchedAndUnregisteredAlike) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("\u3000Alt+V\u00a0")));
  EXPECT_EQ(r.registered(), with_fixed({"Alt+V"}));
  ASSERT_TRUE(r.visible("main"));
  r.press("Alt+V");
  EXPECT_FALSE(r.visible("main")) << "the press matches the stored padded text";

  // The same key, now without padding, replaces the padded one. This works only if the old text is
  // taken away in the form it was registered in.
  auto again = hotkeys::set_hotkeys(r.app, settings("Alt+V"));
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, hotkeys::HotkeySettings{}));
  EXPECT_EQ(r.registered(), kFixedShortcuts);
}

TEST(SetHotkeys, AFailingFourthRegistrationRestoresThePreviousOnes) {
  shell::HostOptions options;
  // Alt+D counts as taken by another program from the start, so registering it fails with the
  // system's error 1409.
  options.shortcuts_held_elsewhere = {"Alt+D"};
  TracedRunning r({"pylarix"}, options);
  // Alt+9 is the replay text. It is stored but never registered, so the restore must not bring it
  // up as a shortcut either.
  const hotkeys::HotkeySettings previous = settings("Alt+1", "Alt+2", "", "", "", "", "Alt+9");
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, previous));

  // Alt+A to Alt+C can be registered before Alt+D is refused; they have to go again before the old
  // two return. The message shows the trimmed text, not " Alt+D ".
  auto failed = hotkeys::set_hotkeys(r.app, settings("Alt+A", "Alt+B", " Alt+C ", " Alt+D ", "Alt+E"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Не удалось зарегистрировать Alt+D: Failed to register shortcut Alt+D: Hot key is already registered. "
            "(os error 1409). Восстановление: []");
  EXPECT_EQ(r.registered(), with_fixed({"Alt+1", "Alt+2"}));
  EXPECT_EQ(stored(r.app), previous);
}

TEST(SetHotkeys, RestoreStepsThatFailAreListed) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Alt+1", "Alt+2")));
  // Another program takes the first previous key while it is free, and holds the new second one.
  r.app.shortcuts().hold_elsewhere(*shell::parse_shortcut("Alt+1"));
  r.app.shortcuts().hold_elsewhere(*shell::parse_shortcut("Alt+B"));

  // Alt+1 and Alt+2 are given up, Alt+A is registered and Alt+B refused. On the way back Alt+A is
  // dropped, Alt+1 fails because it has been taken meanwhile, and Alt+2 returns. The failed step
  // is listed and does not stop the ones after it.
  auto failed = hotkeys::set_hotkeys(r.app, settings("Alt+A", "Alt+B"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Не удалось зарегистрировать Alt+B: Failed to register shortcut Alt+B: Hot key is already registered. "
            "(os error 1409). Восстановление: [\"Failed to register shortcut Alt+1: Hot key is already registered. "
            "(os error 1409)\"]");
  EXPECT_EQ(r.registered(), with_fixed({"Alt+2"}));
  // The record stays the previous one even though its Alt+1 could not be registered again.
  EXPECT_EQ(stored(r.app), settings("Alt+1", "Alt+2"));
}

TEST(SetHotkeys, FixedShortcutsStayRegisteredWhateverTheSettingsHold) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(
      r.app, settings("Ctrl+Shift+C", "", "Ctrl+Shift+X", "shift+ctrl+space", "", "", "Ctrl+Shift+Tab")));
  // Texts equal to fixed shortcuts add nothing to the set, whatever their case or modifier order.
  EXPECT_EQ(r.registered(), kFixedShortcuts);
  // Replacing and then clearing the settings must leave the fixed shortcuts alone, although the
  // record being replaced named four of them.
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Alt+1")));
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, hotkeys::HotkeySettings{}));
  EXPECT_EQ(r.registered(), kFixedShortcuts);
}

TEST(SetHotkeys, ReplayEqualToADispatchedTextIsTakenAwayOnce) {
  TracedRunning r;
  // Accepted although three fields hold the same shortcut: only the six dispatched texts are
  // checked for duplicates, and two of the three are replay and screenshot.
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Alt+R", "", "", "", "", "", "alt+r", "Alt+R ")));
  // Taking the old record away must not stumble over the repeated Alt+R, which was registered a
  // single time.
  auto next = hotkeys::set_hotkeys(r.app, settings("Alt+Q"));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(r.registered(), with_fixed({"Alt+Q"}));
}

TEST(SetHotkeys, APoisonedStateIsBusy) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Alt+1")));
  // The exception leaves the block while the lock is held, and that marks the state as poisoned
  // for whoever locks it next.
  try {
    auto held = r.app.state<hotkeys::HotkeyState>().settings.lock();
    throw std::runtime_error("a thread failed while holding the hotkeys");
  } catch (const std::runtime_error&) {
  }
  auto busy = hotkeys::set_hotkeys(r.app, settings("Alt+2"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Hotkey state занят");
  // The refused call stops before it touches a registration, so Alt+1 is still held by the program
  // even though its text can no longer be read.
  EXPECT_EQ(r.registered(), with_fixed({"Alt+1"}));

  // The handler reads eight empty texts: Alt+1 no longer toggles the main window, the emergency
  // combination still hides everything.
  ASSERT_TRUE(r.visible("main"));
  r.press("Alt+1");
  EXPECT_TRUE(r.visible("main"));
  r.press("Ctrl+Shift+X");
  EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden);
}

TEST(Handler, VelkTogglesTheMainWindowOnPressOnly) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Ctrl+Alt+P")));
  ASSERT_TRUE(r.visible("main"));
  r.press("Alt+Ctrl+P", shell::ShortcutState::Released);
  EXPECT_TRUE(r.visible("main")) << "a released key never acts";
  // Drops what was noted during the start, so the trace below holds the two presses alone.
  r.take_trace();
  r.press("Alt+Ctrl+P");
  EXPECT_FALSE(r.visible("main"));
  r.press("Ctrl+Alt+P");
  // One press hides; the next shows and then focuses, in that order.
  EXPECT_EQ(r.take_trace(), (std::vector<std::string>{"main hidden", "main shown", "main focused"}));

  // A fixed shortcut acts only when it is a dispatched text.
  r.press("Ctrl+Shift+C");
  EXPECT_TRUE(r.visible("main"));
  // The same combination acts once it is the velk text, so being registered is not enough for a
  // fixed shortcut.
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Ctrl+Shift+C")));
  r.press("Ctrl+Shift+C");
  EXPECT_FALSE(r.visible("main"));
}

TEST(Handler, CrosshairTogglesTheOverlayInTheStoryCategory) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("", "Alt+H")));
  Page main(r.app.port(), r.app.window("main")->token(), kHideEvents);

  r.press("Alt+H");
  EXPECT_FALSE(r.visible("overlay")) << "outside \"story\" the overlay cannot be shown";
  // Category 1 is the one in which the overlay may be shown. It is set directly in the state,
  // without the command a page would use.
  r.app.state<experience::ExperienceState>().category = 1;
  r.press("Alt+H");
  EXPECT_TRUE(r.visible("overlay"));
  r.press("Alt+H");
  EXPECT_FALSE(r.visible("overlay"));
  // The events are read only now, in order. Had the refused press announced anything, that would
  // be the first one found here.
  EXPECT_EQ(main.next_event(), "overlay-visibility-changed true") << "nothing was announced for the refused show";
  EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
}

TEST(Handler, DuringARecordingOnlyTheEmergencyHideActs) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Alt+V", "", "Alt+Z")));
  // Begun at the manual clock's present time, from which the limit further down is counted.
  ASSERT_TRUE(experience::binding_recording(r.app, "settings-velk", true));

  r.press("Alt+V");
  EXPECT_TRUE(r.visible("main")) << "the key being recorded does not act";
  r.press("Alt+Z");
  EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden) << "hideOverlays acts";
  // Cleared by hand, so that the next check proves the second key and not the first.
  r.app.state<activity::ActivityState>().hud_hidden = false;
  r.press("Ctrl+Shift+X");
  EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden) << "the emergency combination acts";

  // The recording counts for 90 s; then every hotkey acts again.
  r.clock.advance(89s);
  r.press("Alt+V");
  EXPECT_TRUE(r.visible("main"));
  // Reaches exactly 90 s after the start, and the recording no longer counts: the limit itself is
  // already outside.
  r.clock.advance(1s);
  r.press("Alt+V");
  EXPECT_FALSE(r.visible("main"));
}

TEST(Handler, TheEmergencyCombinationActsWhateverTheSettingsHold) {
  TracedRunning r;
  // The main window's hotkey on the emergency combination does not take the hide away.
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Ctrl+Shift+X", "", "Alt+Z")));
  // Hidden first, so the hide has to show it. If the hotkey's toggle ran after the hide as well,
  // the window would be hidden again.
  r.on_ui([&] { (void)r.app.window("main")->hide(); });
  r.press("Ctrl+Shift+X");
  EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden);
  EXPECT_TRUE(r.visible("main")) << "shown by the hide, not toggled";

  // The user's text on the combination is taken away here, and the fixed registration has to
  // outlive it.
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, hotkeys::HotkeySettings{}));
  r.app.state<activity::ActivityState>().hud_hidden = false;
  r.press("Ctrl+Shift+X");
  EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden) << "still registered after the user's key went";
}

TEST(Handler, PanelTogglesRunOffTheUiThread) {
  TracedRunning r;
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("", "", "", "", "Alt+Q", "Alt+F")));
  // press returns when the handler does, while the panel toggles run on threads of their own.
  r.press("Alt+Q");
  r.press("Alt+F");
  EXPECT_TRUE(r.visible("main")) << "no other action ran";
  // The exit joins them; a press afterwards starts none.
  r.on_ui([&] { app::shutdown_modules(r.app); });
  // The shutdown has closed the toggles, so start refuses the job and reports false.
  EXPECT_FALSE(r.app.state<hotkeys::HotkeyState>().panel_toggles.start([] {}));
}

// Both forms of the emergency hide, with every overlay shown first.

// The crosshair shown, the HUD switched on and the clock enabled, so the overlay refresh keeps them.
void show_overlays(TracedRunning& r) {
  (*r.app.state<system_metrics::MetricsState>().data.lock())->active_settings.clockEnabled = true;
  // Switching the HUD on also clears the hidden flag left by an earlier hide, so this can be
  // called again within one test. Both calls run on the UI thread, and their results are not
  // checked.
  r.on_ui([&] {
    (void)r.app.window("overlay")->show();
    (void)game_overlay::set_fps_overlay_visible(r.app, true);
  });
  // The showing itself is not part of what the tests compare.
  r.take_trace();
}

TEST(EmergencyHide, TrayFormStepsInOrder) {
  TracedRunning r({"pylarix", "--tray"});
  Page main(r.app.port(), r.app.window("main")->token(), kHideEvents);
  // Listens for the same events in another window, to prove that only main gets them.
  Page crosshair(r.app.port(), r.app.window("overlay")->token(), kHideEvents);
  show_overlays(r);
  // Switched on so that the hide can be seen to end the editing.
  r.app.state<activity::ActivityState>().edit_mode = true;

  r.tray(emergency::kMenuHide);
  // The overlay refresh goes first and hides the clock and the HUD; the crosshair follows.
  EXPECT_EQ(r.take_trace(), (std::vector<std::string>{"clock-overlay hidden", "fps-overlay hidden", "overlay hidden"}));
  EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
  EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
  EXPECT_EQ(crosshair.next_event(), "none") << "both events go to main only";
  EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden);
  EXPECT_FALSE(r.app.state<activity::ActivityState>().edit_mode);
  EXPECT_FALSE(r.visible("main")) << "the tray form leaves the main window alone";
  // Still at its starting value: the tray form does not step the counter, while the shortcut form
  // adds one each time.
  EXPECT_EQ(r.app.state<generation::GenerationState>().run_counter, 0u) << "and motion smoothing";
}

TEST(EmergencyHide, ShortcutFormStepsInOrder) {
  TracedRunning r({"pylarix", "--tray"});
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("", "", "Alt+Z")));
  Page main(r.app.port(), r.app.window("main")->token(), kHideEvents);
  // Both keys must run the same steps, the user's own and the fixed one. The second round also
  // shows that a hide works again after the overlays have come back.
  for (const char* key : {"Alt+Z", "Ctrl+Shift+X"}) {
    SCOPED_TRACE(key);
    show_overlays(r);
    // With the main window hidden, its showing at the end of the hide leaves an entry in the
    // trace.
    r.on_ui([&] { (void)r.app.window("main")->hide(); });
    r.take_trace();
    // Read anew in each round, because the hide of the round before has already added one.
    const auto counter = r.app.state<generation::GenerationState>().run_counter.load();

    r.press(key);
    // Here the crosshair and the HUD go before the refresh, which then finds only the clock to
    // hide; in the tray form the refresh comes first. The main window follows last.
    EXPECT_EQ(r.take_trace(),
              (std::vector<std::string>{"overlay hidden", "fps-overlay hidden", "clock-overlay hidden", "main shown",
                                        "main focused"}))
        << "the overlay refresh hides the clock with the HUD";
    EXPECT_EQ(r.app.state<generation::GenerationState>().run_counter, counter + 1);
    EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden);
    EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
    EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
  }
}

TEST(EmergencyHide, MissingAndFailingWindowsAreSkipped) {
  TracedRunning r({"pylarix", "--tray"});
  Page main(r.app.port(), r.app.window("main")->token(), kHideEvents);
  show_overlays(r);
  // One window is gone and another refuses to hide: two ways for a step to fail, and neither may
  // stop the steps after it.
  r.on_ui([&] { (void)r.app.window("overlay")->destroy(); });
  r.app.window_manager().fail_operation("fps-overlay", "hide", "Отказ окна");
  r.take_trace();

  r.tray(emergency::kMenuHide);
  // Only the clock leaves an entry. The failed hide of the HUD window is not noted, and both
  // events are still sent.
  EXPECT_EQ(r.take_trace(), (std::vector<std::string>{"clock-overlay hidden"}));
  EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
  EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");

  r.press("Ctrl+Shift+X");
  // The clock is hidden already and the other two cannot be, so only the main window changes.
  EXPECT_EQ(r.take_trace(), (std::vector<std::string>{"main shown", "main focused"}));
  EXPECT_EQ(main.next_event(), "pylar-panic-hide null");
  EXPECT_EQ(main.next_event(), "overlay-visibility-changed false");
}

// Nothing but switching the HUD on clears the flag; a later hide and the page's next push of its
// hotkeys (as on every load of the main view) leave it set.
TEST(EmergencyHide, TheHudStaysHidden) {
  TracedRunning r;
  // Sets the flag; each of the three steps after it could wrongly clear or flip it, which the
  // single check at the end would show.
  r.tray(emergency::kMenuHide);
  ASSERT_TRUE(hotkeys::set_hotkeys(r.app, settings("Alt+1")));
  r.press("Ctrl+Shift+X");
  r.tray(emergency::kMenuHide);
  EXPECT_TRUE(r.app.state<activity::ActivityState>().hud_hidden);
}

TEST(Tray, OpenShowsAndAnUnknownItemDoesNothing) {
  TracedRunning r({"pylarix", "--tray"});
  // The id begins like the one of the hide item, so ids have to be matched whole.
  r.on_ui([&] { emergency::on_tray_menu_event(r.app, "velk-hide-all"); });
  EXPECT_FALSE(r.app.state<activity::ActivityState>().hud_hidden);
  // A known item with another purpose, which must not bring the main window up as the open item
  // does.
  r.tray(emergency::kMenuNightPause);
  EXPECT_FALSE(r.visible("main"));
  r.tray(emergency::kMenuOpen);
  EXPECT_TRUE(r.visible("main"));
}

TEST(Tray, QuitRunsTheExitOnceWithCodeZero) {
  TracedRunning r({"pylarix", "--tray"});
  // Both clicks go in one job, so the second arrives before the loop gets on to anything else. The
  // handle is copied into the job because nothing here waits for it to finish.
  r.app.post([app = r.app] {
    app.tray().deliver_menu_click(emergency::kTrayIconId, emergency::kMenuQuit);
    app.tray().deliver_menu_click(emergency::kTrayIconId, emergency::kMenuQuit);
  });
  EXPECT_EQ(r.wait_exit(), 0);
  EXPECT_TRUE(r.app.state<night::NightState>().stop);
  // The shutdown adds one to this counter, so a second run of it would leave 2.
  EXPECT_EQ(r.app.state<generation::GenerationState>().run_counter, 1u) << "the exit step ran once";
}

}  // namespace
}  // namespace app_test
