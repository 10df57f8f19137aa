// The calling-window rules of the command table: every row that names windows refuses every other
// window with its text before its operation runs, after the arguments are read; a row without a
// rule answers every window alike.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "app/commands.h"
#include "app/running.h"
#include "app/window_rules.h"
#include "modules/effects/records.h"
#include "modules/experience/experience.h"
#include "modules/optimizer/records.h"
#include "modules/screenfit/records.h"
#include "modules/startup/startup.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/visual_capture/records.h"
#include "platform/host/scripting.h"
#include "shell/window_labels.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

// Every window the program makes.
const std::vector<std::string_view> kAllWindows = {shell::labels::kMain,  shell::labels::kCrosshair,
                                                   shell::labels::kHud,   shell::labels::kClock,
                                                   shell::labels::kFocus, shell::labels::kGamePanel};

// Turns a record into a json::Value by writing it out and parsing the text again, so the arguments
// below carry the field names and defaults the program itself writes. The parse result is
// dereferenced unchecked, so the record must write valid JSON.
template <class T>
json::Value as_json(const T& record) {
  return *json::parse(json::write(record));
}

// Arguments every reader of the row takes, so that the window rule is what answers.
json::Object arguments_of(std::string_view command) {
  // Read only while the static table below is first filled; on later calls the table stands as it
  // was built.
  const std::string kId = "0123456789abcdef0123456789abcdef";
  // Filled on the first call and kept for the whole run; its keys are views of string literals, so
  // they never dangle. A ruled command with required arguments needs an entry here: without one it
  // gets an empty object, answers with a missing key, and the comparison with the rule's refusal
  // fails.
  static const std::map<std::string_view, json::Object> arguments = {
      {"save_config", {{"config", json::Object{}}}},
      {"experience_set", {{"mode", "story"}}},
      {"binding_recording", {{"id", "hotkey-velk"}, {"recording", true}}},
      {"startup_set", {{"enabled", true}}},
      {"metrics_panel_visibility", {{"visible", true}}},
      {"game_panel_open", {{"full", false}}},
      {"game_panel_focus", {{"config", as_json(effects::EffectsConfig{})}}},
      {"game_panel_crosshair", {{"enabled", true}}},
      {"frame_start", {{"pid", 1}}},
      {"save_zoom_settings", {{"config", as_json(visual_capture::Config{})}}},
      {"start_visual_capture", {{"target", "4660"}, {"config", as_json(visual_capture::Config{})}}},
      {"visual_preflight", {{"target", "4660"}}},
      {"start_frame_generation", {{"target", "4660"}, {"sourceFps", 60}, {"multiplier", 2}}},
      {"set_monitor_vcp", {{"code", 16}, {"value", 50}}},
      {"set_visual_effects", {{"config", as_json(effects::EffectsConfig{})}}},
      {"import_color_lut", {{"text", ""}}},
      {"optimizer_toggle_boost", {{"enabled", true}}},
      {"optimizer_set_config", {{"config", as_json(optimizer::OptimizerConfig{})}}},
      {"optimizer_apply_tweaks", {{"tweaks", as_json(optimizer::TweaksSelection{})}}},
      {"screenfit_modes", {{"device", "\\\\.\\DISPLAY1"}}},
      {"screenfit_auto", {{"enabled", true}}},
      {"screenfit_save_profile", {{"game", "cs2.exe"}}},
      {"screenfit_delete_profile", {{"game", "cs2.exe"}}},
      {"screenfit_apply", {{"config", as_json(screenfit::Config{})}, {"target", ""}}},
      {"cloud_undo_restore", {{"currentStorage", json::Object{}}}},
      {"cloud_backup", {{"storage", json::Object{}}}},
      {"cloud_preview", {{"id", kId}}},
      {"cloud_restore", {{"id", kId}, {"currentStorage", json::Object{}}}},
      {"updater_download", {{"version", "1.5.0"}}},
      {"updater_install", {{"version", "1.5.0"}}},
      {"community_list", {{"sort", "top"}, {"offset", 0}}},
      {"community_publish", {{"preset", json::Object{}}}},
      {"community_action", {{"id", kId}, {"action", "like"}}},
  };
  auto found = arguments.find(command);
  // An unlisted command gets an empty object, which suits rows that read no arguments, such as
  // optimizer_revert_tweaks.
  return found == arguments.end() ? json::Object{} : found->second;
}

// The events a refused command could have sent the main window.
const std::vector<std::string> kMainWindowEvents = {
    "settings-changed",     "crosshair-saved", "experience-changed", "overlay-visibility-changed",
    "open-metrics",         "effects-hidden",  "optimizer-changed",  "hud-edit-mode-changed",
    "updater-progress",     "pylar-panic-hide"};

// One running program with a page for each window label, the main window's page listening for the
// events above. A test calls a command as a given window through call() and can then look at what
// reached the main page.
struct EveryWindow : ::testing::Test {
  EveryWindow() {
    // Comes before the loop because kAllWindows includes the game panel, for which a page is asked
    // too.
    r.game_panel();
    for (std::string_view label : kAllWindows) pages.emplace(label, r.page(label));
    // Incremented before use, so the ten events get handler numbers 1 to 10 and none gets 0.
    std::uint64_t handler = 0;
    for (const std::string& event : kMainWindowEvents) {
      // A listener that failed to register would leave the main page's event list empty whatever
      // the program sent, and the check for no events would pass for nothing. Throwing here fails
      // the test instead.
      if (pages.at(shell::labels::kMain)->listen(event, ++handler) == 0) throw std::runtime_error("cannot listen");
    }
  }
  shell_test::Channel::Reply call(std::string_view label, std::string_view command,
                                  const json::Value& args = json::Object{}) {
    // at() throws for a label that has no page, so a mistyped label cannot pass for a refusal.
    return pages.at(label)->call(std::string(command), args);
  }

  Running r;
  // Declared after the Running object, so the channels are destroyed before the program they talk
  // to.
  std::map<std::string_view, std::unique_ptr<shell_test::Channel>> pages;
};

// Walks the real command table, so a newly ruled row is covered without being listed here, apart
// from any arguments it needs in arguments_of.
TEST_F(EveryWindow, EachRowRefusesEveryWindowItDoesNotAcceptWithItsText) {
  std::size_t ruled = 0;
  for (const app::CommandRow& row : app::command_table()) {
    // A row without a rule has nothing to refuse; a selection of those is checked in the next
    // test.
    if (!row.windows) continue;
    ++ruled;
    SCOPED_TRACE(std::string(row.name));
    const app::WindowRule& rule = *row.windows;
    EXPECT_FALSE(rule.refusal.empty());
    for (std::string_view label : rule.accepted) {
      // Guards against a misspelt label in a rule: it would match no window, and the row would
      // quietly refuse the one it was meant for.
      EXPECT_NE(std::find(kAllWindows.begin(), kAllWindows.end(), label), kAllWindows.end()) << label;
    }
    // Labels are compared as they are: no case folding, no trimming.
    for (std::string_view odd : {"Main", "", "main ", "game-panel\n", "GAME-PANEL"}) EXPECT_FALSE(rule.accepts(odd));

    const json::Object args = arguments_of(row.name);
    for (std::string_view label : kAllWindows) {
      // Accepted windows are not called, because the command would then really run, for example
      // updater_install or optimizer_apply_tweaks.
      if (rule.accepts(label)) continue;
      auto reply = call(label, row.name, args);
      EXPECT_FALSE(reply.ok) << label;
      // Compares the whole text, since a failed argument read also gives a reply that is not ok.
      // Only the rule's own words show that the rule answered.
      EXPECT_EQ(reply.value, json::Value(std::string(rule.refusal))) << label;
    }
  }
  // Without this count the test would pass on a table where no row had a rule.
  EXPECT_GT(ruled, 0u);
  // Nothing refused told the main window of a change: its reply comes after whatever was sent it.
  ASSERT_TRUE(call(shell::labels::kMain, "experience_get").ok);
  // The streamed text is evaluated only when the check fails, and then events[0] exists.
  EXPECT_TRUE(pages.at(shell::labels::kMain)->events.empty()) << json::write(pages.at(shell::labels::kMain)->events[0]);
}

// Rows that take no window answer any page as they answer the main window's.
TEST_F(EveryWindow, ARowWithoutARuleAnswersEveryWindowAlike) {
  // These commands must give the same answer when asked repeatedly, as each is called once for
  // reference and then again from each window, the main one included.
  const std::vector<std::pair<std::string_view, json::Object>> rows = {
      {"get_running_games", {{"candidates", json::Array{"game.exe"}}}},
      {"experience_get", {}},
      {"night_status", {}},
      {"get_visual_effects", {}},
      {"metrics_settings", {}},
      {"get_crosshair_config", {}},
      {"get_hud_edit_mode", {}},
  };
  for (const auto& [command, args] : rows) {
    SCOPED_TRACE(std::string(command));
    const app::CommandRow* row = app::find_command(app::command_table(), command);
    // Asserted rather than expected, because the next line dereferences the row.
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->windows);
    auto from_main = call(shell::labels::kMain, command, args);
    ASSERT_TRUE(from_main.ok) << json::write(from_main.value);
    for (std::string_view label : kAllWindows) {
      auto reply = call(label, command, args);
      EXPECT_TRUE(reply.ok) << label << " " << json::write(reply.value);
      EXPECT_EQ(reply.value, from_main.value) << label;
    }
  }
}

// An argument that cannot be read answers before the window rule: the page learns what it sent
// wrong whichever window it is.
TEST_F(EveryWindow, AnArgumentFailureAnswersBeforeTheRule) {
  // A case shows the order only if its row refuses the window in label; from an accepted window
  // the argument text would come back whichever check ran first.
  struct Case {
    std::string_view label;
    std::string_view command;
    json::Object args;
    std::string reply;
  };
  // Values are either missing or out of range: 300 is above the 255 a u8 holds, and -1 is below
  // the range of a u32. The cloud_restore case also sends the id "x", yet the reply names only the
  // missing currentStorage.
  const std::vector<Case> cases = {
      {shell::labels::kGamePanel, "screenfit_modes", {},
       "invalid args `device` for command `screenfit_modes`: command screenfit_modes missing required key device"},
      {shell::labels::kCrosshair, "set_monitor_vcp", {{"code", 300}, {"value", 1}},
       "invalid args `code` for command `set_monitor_vcp`: invalid value: integer `300`, expected u8"},
      {shell::labels::kHud, "save_config", {},
       "invalid args `config` for command `save_config`: command save_config missing required key config"},
      {shell::labels::kClock, "cloud_restore", {{"id", "x"}},
       "invalid args `currentStorage` for command `cloud_restore`: command cloud_restore missing required key "
       "currentStorage"},
      {shell::labels::kFocus, "community_list", {{"sort", "top"}, {"offset", -1}},
       "invalid args `offset` for command `community_list`: invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) {
    auto reply = call(c.label, c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value, json::Value(c.reply)) << c.command;
  }
}

// A request from a web view without its window (one closed meanwhile) is answered with the
// window reader's text where the row reads the window: before the keys that follow it.
TEST(WindowRules, TheWindowIsReadWhereTheRowNamesIt) {
  // Requests are built by hand and given to dispatch, because a page's channel belongs to a window
  // and could not send one without it.
  Running r;
  struct Case {
    std::string command;
    const char* args;
    std::string_view label;  // empty: no window
    std::string reply;
  };
  // Together the screenfit_modes cases show three stages. With no window the window text answers,
  // though device is missing; from the crosshair, device 1 gives the type error; device "x" can be
  // read, and then the rule refuses. Likewise code 300 without a window is never reported.
  const std::vector<Case> cases = {
      {"screenfit_modes", "{}", "", "current webview is not a WebviewWindow"},
      {"set_monitor_vcp", R"({"code":300})", "", "current webview is not a WebviewWindow"},
      {"save_config", "{}", "", "current webview is not a WebviewWindow"},
      {"frame_status", "{}", "", "current webview is not a WebviewWindow"},
      {"cloud_list", "{}", "", "current webview is not a WebviewWindow"},  // a task row
      {"screenfit_modes", R"({"device":1})", shell::labels::kCrosshair,
       "invalid args `device` for command `screenfit_modes`: invalid type: integer `1`, expected a string"},
      {"screenfit_modes", R"({"device":"x"})", shell::labels::kCrosshair, std::string(app::kRequiresMainWindowText)},
      {"cloud_list", "{}", shell::labels::kGamePanel, std::string(app::kRequiresMainWindowText)},
  };
  r.game_panel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args + " from '" + std::string(c.label) + "'");
    // Shared with the reply callback, which holds its own copy, so the promise lives as long as
    // the callback may still answer.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto got = answer->get_future();
    // The closure refers to this iteration's variables, so the loop waits for the answer before
    // moving on.
    r.app.post([&] {
      shell::CommandRequest request;
      request.command = c.command;
      request.payload = *json::parse(c.args);
      request.app = r.app;
      request.reply = shell::ReplyHandle(c.command, [answer](bool ok, std::string text) {
        answer->set_value({ok, std::move(text)});
      });
      // An empty label leaves request.webview as constructed, which stands for the web view whose
      // window is gone.
      if (!c.label.empty()) {
        request.webview.label = std::string(c.label);
        request.webview.window = r.app.window(c.label);
      }
      // True is expected although these requests fail: the failure travels through the reply
      // handle, not the return value.
      EXPECT_TRUE(app::dispatch(app::command_table(), request));
    });
    // A reply that never comes fails the test after 30 seconds; get() alone would block forever.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The handle receives JSON text, so the plain reply is encoded as a JSON string before the two
    // are compared.
    std::string expected;
    json::append_string(expected, c.reply);
    EXPECT_EQ(got.get(), (std::pair<bool, std::string>{false, expected}));
  }
}

// What a refused window would have changed stays as it was.

TEST(WindowRules, BrightnessFromAnotherWindowReachesNoMonitorWhateverItAsks) {
  // The monitor is added so that a call let through by mistake would have something to reach and
  // leave a trace in ddc_calls.
  Running r;
  r.state.add_physical_monitor("\\\\.\\DISPLAY1", "Monitor", true);
  const std::vector<std::pair<std::string_view, json::Object>> refused = {
      {shell::labels::kCrosshair, {{"code", 16}, {"value", 50}}},
      {shell::labels::kHud, {{"code", 16}, {"value", 50}}},
      {shell::labels::kClock, {{"code", 16}, {"value", 50}}},
      {shell::labels::kFocus, {{"code", 16}, {"value", 50}}},
      {shell::labels::kFocus, {{"code", 0xD6}, {"value", 5}}},  // the window before the code
  };
  for (const auto& [label, args] : refused) {
    EXPECT_EQ(r.failure_of(r.call_from(label, "set_monitor_vcp", args)), app::kBrightnessOnlyFromMainOrGamePanelText)
        << label;
  }
  EXPECT_TRUE(r.state.ddc_calls().empty()) << "no monitor was touched";
  // The counterpart to the refusals: the same arguments from the game panel do reach the monitor,
  // so the empty list above was not due to a monitor that cannot be reached. failure_of gives "ok"
  // for a call that succeeded.
  EXPECT_EQ(r.failure_of(r.call_from(shell::labels::kGamePanel, "set_monitor_vcp",
                                     json::Object{{"code", 16}, {"value", 50}})),
            "ok");
  EXPECT_EQ(r.state.ddc_calls().size(), 2u) << "one write and its clean-up";
}

// Spoils the recording lock first, then tells the two checks apart by their texts: the crosshair
// gets the window refusal, while the main window passes the rule and meets the lock.
TEST(WindowRules, ABindingFromAnotherWindowIsRefusedBeforeTheLock) {
  Running r;
  auto& binding = r.app.state<experience::BindingState>();
  try {
    // The exception must leave while held is in scope, so that the lock is released by unwinding;
    // the busy text expected below depends on that.
    auto held = binding.recording.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  const json::Object args{{"id", "a"}, {"recording", true}};
  EXPECT_EQ(r.failure_of(r.call_from(shell::labels::kCrosshair, "binding_recording", args)),
            experience::kBindingWindowUnavailableText);
  EXPECT_EQ(r.failure_of(r.call_from(shell::labels::kMain, "binding_recording", args)), experience::kBindingBusyText);
}

TEST(WindowRules, RefusedTweaksWriteNothing) {
  Running r;
  const fs::path registry = r.state.folder() / "registry";
  // A registry file that does not exist counts as empty text, here and in the comparison after the
  // calls.
  const std::string before = platform::host::read_text_file(registry).value_or("");
  // All four tweaks are switched on, so a call let through would have something to write.
  const json::Object all{{"tweaks", as_json(optimizer::TweaksSelection{true, true, true, true})}};
  EXPECT_EQ(r.failure_of(r.call_from(shell::labels::kGamePanel, "optimizer_apply_tweaks", all)),
            app::kOptimizerControlOnlyInMainWindowText);
  EXPECT_EQ(r.failure_of(r.call_from(shell::labels::kHud, "optimizer_revert_tweaks")),
            app::kOptimizerControlOnlyInMainWindowText);
  EXPECT_EQ(platform::host::read_text_file(registry).value_or(""), before);
  // The backup is looked for as well, since a change could leave it behind even with the registry
  // text unchanged.
  EXPECT_FALSE(fs::exists(r.data / "optimizer_tweaks_backup.json"));
}

TEST(WindowRules, StartWithWindowsIsAskedOnlyFromTheMainWindow) {
  Running r;
  for (std::string_view label : {shell::labels::kGamePanel, shell::labels::kCrosshair}) {
    EXPECT_EQ(r.failure_of(r.call_from(label, "startup_status")), app::kOpenPylarixSettingsText) << label;
    EXPECT_EQ(r.failure_of(r.call_from(label, "startup_set", json::Object{{"enabled", true}})),
              app::kOpenPylarixSettingsText)
        << label;
  }
  // The key is opened for reading only, so the check does not create what it looks for; a failed
  // open means the refused startup_set left no run key.
  EXPECT_FALSE(r.host.platform().registry.open_key(startup::run_key, platform::RegistryAccess::read).ok())
      << "nothing was created";
}

TEST(WindowRules, AMetricsViewOfAnotherWindowIsNotCounted) {
  Running r;
  EXPECT_EQ(r.failure_of(r.call_from(shell::labels::kHud, "metrics_panel_visibility", json::Object{{"visible", true}})),
            app::kRequiresPanelWindowText);
  // The request asked for visible true, so had it been accepted it would have been the one to add
  // an entry. The lock is held by a temporary and released at the end of this statement.
  EXPECT_TRUE((*r.app.state<system_metrics::MetricsState>().data.lock())->panel_requests.empty());
}

}  // namespace
}  // namespace app_test
