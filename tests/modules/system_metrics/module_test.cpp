// The metrics module's state and commands: the start-up load, metrics_configure with its hold-key
// check, the cloud restore's save, the panel requests and the replies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/system_metrics/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system_metrics::Settings;
using system_metrics_test::DataFolder;
using system_metrics_test::poison;

// Plays the application around the module: a real settings file in a temporary folder, and plain
// fields that the links read on each call. A test sets main_exists, hotkeys or zoom_keys first and
// looks at emitted and refreshes afterwards.
struct Module : ::testing::Test {
  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  DataFolder data;
  system_metrics::MetricsState metrics;
  std::vector<std::string> emitted;
  // Six texts in a fixed order, where an empty one means no hotkey. The position tells which
  // function it belongs to; index 3 is the fps hotkey.
  std::array<std::string, 6> hotkeys{};
  std::vector<std::uint32_t> zoom_keys;
  bool main_exists = true;
  bool hotkeys_busy = false;
  int refreshes = 0;

  fs::path file() const { return data.path / "system-metrics.json"; }
  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Binary mode keeps the bytes exactly as given. The stream is a temporary and closes at the end
  // of the statement, so the file is complete before a load reads it.
  void write_file(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

  // The closures look at the fixture's fields when they are called, not when they are made.
  system_metrics::ConfigureLinks links() {
    system_metrics::ConfigureLinks l;
    l.main_window_exists = [this] { return main_exists; };
    l.zoom_keys = [this]() -> shell::Result<std::vector<std::uint32_t>> { return zoom_keys; };
    l.hotkey_texts = [this]() -> shell::Result<std::array<std::string, 6>> {
      // Takes the place of hotkeys that cannot be read at the moment; configure must pass this
      // text on unchanged.
      if (hotkeys_busy) return shell::Failure{"Клавиши заняты"};
      return hotkeys;
    };
    l.emit_to = [this](std::string_view label, std::string_view event, std::string_view payload) {
      emitted.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload));
    };
    l.refresh_overlays = [this] { ++refreshes; };
    return l;
  }
  shell::Result<Settings> configure(const Settings& settings) {
    return system_metrics::metrics_configure(metrics, host.platform(), settings, links());
  }
  void load() { system_metrics::load_settings(metrics, file()); }
};

TEST_F(Module, StartsWithTheDefaultsAndNoSample) {
  // No load has run yet, so these are the defaults the state is built with.
  EXPECT_EQ(system_metrics::current_settings(metrics), system_metrics::default_settings());
  auto sample = system_metrics::collect_metrics(metrics);
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error(), "Ожидаем измерение");
}

TEST_F(Module, LoadsAValidFileNormalisedWithoutRewritingIt) {
  write_file(R"({"intervalMs":1200,"font":"Arial","pingHost":"9.9.9.9"})");
  load();
  Settings loaded = system_metrics::current_settings(metrics);
  // Normalising works on the record in memory: 1200 becomes 1000 and the font Arial becomes Segoe
  // UI, while a valid host is kept.
  EXPECT_EQ(loaded.intervalMs, 1000u);
  EXPECT_EQ(loaded.font, "Segoe UI");
  EXPECT_EQ(loaded.pingHost, "9.9.9.9");
  EXPECT_EQ(file_text(), R"({"intervalMs":1200,"font":"Arial","pingHost":"9.9.9.9"})") << "the file keeps 1200";
}

TEST_F(Module, AFileThatDoesNotReadOrPassLeavesTheDefaultsAndStaysOnDisk) {
  // In order: no JSON, a number given as text, a repeated key, text after the object, bytes that
  // are not UTF-8, an unknown corner, a refused host, an array instead of an object, and an empty
  // file. One bad field rejects the whole file; nothing is taken over in part.
  const std::string files[] = {
      "not json",
      R"({"intervalMs":"1000"})",
      R"({"intervalMs":1000,"intervalMs":2000})",
      R"({"intervalMs":1000} trailing)",
      "{\"pingHost\":\"\xff\xfe\"}",
      R"({"corner":"centre"})",
      R"({"pingHost":"host:8080"})",
      R"([1000])",
      "",
  };
  // One state serves all the texts, because a rejected load leaves it at the defaults for the next
  // one.
  for (const std::string& text : files) {
    write_file(text);
    load();
    EXPECT_EQ(system_metrics::current_settings(metrics), system_metrics::default_settings()) << text;
    EXPECT_EQ(file_text(), text);
  }
  fs::remove(file());
  load();
  EXPECT_EQ(system_metrics::current_settings(metrics), system_metrics::default_settings()) << "missing file";
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Module, ALoadIntoAPoisonedStateIsDropped) {
  write_file(R"({"intervalMs":2000})");
  poison(metrics);
  // The load returns no error, so a caller cannot tell from it that the file was dropped.
  load();
  EXPECT_EQ(system_metrics::current_settings(metrics), system_metrics::default_settings());
}

TEST_F(Module, ConfigureStoresWritesAndAnnouncesTheNormalisedRecord) {
  Settings settings;
  settings.intervalMs = 100000;
  settings.font = "Consolas";
  settings.customX = 0.25f;
  auto stored = configure(settings);
  ASSERT_TRUE(stored) << stored.error();
  // 100000 ms is brought down to 5000 instead of being refused. What configure returns, keeps,
  // writes and later answers is this same normalised record.
  EXPECT_EQ(stored->intervalMs, 5000u);
  EXPECT_EQ(stored->font, "Segoe UI");
  EXPECT_EQ(system_metrics::current_settings(metrics), *stored);
  EXPECT_EQ(file_text(), system_metrics::serialize_settings(*stored));
  // The event carries null and not the record, so the main window has to ask for the new settings
  // itself.
  EXPECT_EQ(emitted, std::vector<std::string>{"main settings-changed null"});
  EXPECT_EQ(refreshes, 1);
  auto reply = system_metrics::metrics_settings(metrics);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, *stored);
}

TEST_F(Module, ConfigureForgetsTheLastSample) {
  {
    // The lock is held for this block alone, since collect_metrics and configure below need the
    // same state.
    auto held = metrics.data.lock();
    (*held)->last_sample = system_metrics::Sample{};
    (*held)->last_collected = std::chrono::steady_clock::now();
  }
  // Shows that the planted sample is really answered, so its absence afterwards can be put down to
  // configure.
  ASSERT_TRUE(system_metrics::collect_metrics(metrics));
  ASSERT_TRUE(configure(Settings{}));
  auto sample = system_metrics::collect_metrics(metrics);
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error(), "Ожидаем измерение");
  EXPECT_FALSE((*metrics.data.lock())->last_collected);
}

TEST_F(Module, ARefusedConfigureChangesNothing) {
  // Writes a valid file first, so there is something on disk that a refused call could spoil. The
  // announcement of this call is cleared before the real check.
  ASSERT_TRUE(configure(Settings{}));
  const std::string before = file_text();
  emitted.clear();
  Settings bad;
  // The critical threshold may not lie above the warning one. The interval is valid and changed as
  // well, to catch a record that is applied in part before the refusal.
  bad.fpsWarning = 60;
  bad.fpsCritical = 61;
  bad.intervalMs = 2000;
  auto refused = configure(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Проверьте оформление и пороги метрик");
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(system_metrics::current_settings(metrics).intervalMs, 1000u);
  EXPECT_TRUE(emitted.empty());
}

TEST_F(Module, TheHoldKeyIsCheckedOnlyWhileTheHudShowsOnlyWhileHeld) {
  hotkeys = {"", "", "", "Ctrl+F12", "", ""};  // fps
  Settings settings;
  settings.holdKey = "F12";
  settings.holdOnly = false;
  EXPECT_TRUE(configure(settings)) << "no check while holdOnly is off";

  settings.holdOnly = true;
  auto refused = configure(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Клавиша удержания метрик конфликтует с другой функцией Pylarix")
      << "the modifiers play no part";
  // The refused record leaves the earlier one in force, in which holdOnly was off.
  EXPECT_FALSE(system_metrics::current_settings(metrics).holdOnly);

  // F11 with modifiers is another key than F12, so neither of the two hotkeys stands in the way.
  hotkeys = {"not a key+", "Ctrl+Shift+F11", "", "", "", ""};
  EXPECT_TRUE(configure(settings)) << "an unparsable hotkey is skipped";

  // Zoom keys come as virtual key codes and not as texts, so the hold key is compared in that form
  // too.
  zoom_keys = {0x7B};  // F12
  refused = configure(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Клавиша удержания метрик конфликтует с другой функцией Pylarix");
  settings.holdOnly = false;
  EXPECT_TRUE(configure(settings)) << "a zoom key is only a conflict with holdOnly on";
}

TEST_F(Module, TheHoldKeyCheckNeedsTheMainWindowAndTheHotkeys) {
  Settings settings;
  settings.holdOnly = true;
  main_exists = false;
  auto refused = configure(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Главное окно требуется");
  main_exists = true;
  hotkeys_busy = true;
  refused = configure(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Клавиши заняты");
  // The check comes before the write, so neither refusal has created a file.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Module, APoisonedStateAnswersBusyAndTheFileIsNotTouched) {
  // A valid file with known content, to show that neither way of saving writes before it has the
  // state.
  write_file("{}");
  poison(metrics);
  for (auto outcome : {configure(Settings{}).ok(), system_metrics::save_settings(metrics, host.platform(), Settings{}).ok()}) {
    EXPECT_FALSE(outcome);
  }
  EXPECT_EQ(configure(Settings{}).error(), "Метрики заняты");
  auto saved = system_metrics::save_settings(metrics, host.platform(), Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Метрики заняты");
  EXPECT_EQ(file_text(), "{}") << "a busy module reports failure with the file as it was";
  EXPECT_EQ(system_metrics::collect_metrics(metrics).error(), "Метрики заняты");
  EXPECT_EQ(system_metrics::metrics_settings(metrics).error(), "Метрики заняты");
  // This call has no way to report an error, so it falls back to the defaults, unlike the two
  // calls above.
  EXPECT_EQ(system_metrics::current_settings(metrics), system_metrics::default_settings());
}

// save_settings takes no links, so it has nothing to announce through or to check hotkeys with.
// Normalising still applies, with 1500 stored as 1000, and so do the value checks: a clock scale
// of 2 lies above 1.6.
TEST_F(Module, SaveSettingsStoresWithoutAnnouncingOrCheckingTheHoldKey) {
  hotkeys = {"F12", "", "", "", "", ""};
  Settings settings;
  settings.holdOnly = true;
  settings.intervalMs = 1500;
  ASSERT_TRUE(system_metrics::save_settings(metrics, host.platform(), settings));
  EXPECT_EQ(system_metrics::current_settings(metrics).intervalMs, 1000u);
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(refreshes, 0);
  EXPECT_NE(file_text().find("\"intervalMs\":1000"), std::string::npos);
  settings.clockScale = 2;
  auto refused = system_metrics::save_settings(metrics, host.platform(), settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Некорректный масштаб часов (0.75–1.6)");
}

TEST_F(Module, AFailedWriteKeepsTheSettingsInForce) {
  // Error 13 is the host's "Permission denied". Without a count it lasts for the whole test.
  state.fail_call("file.create", 13);
  Settings settings;
  settings.intervalMs = 2000;
  auto refused = configure(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  // The new interval of 2000 must not take effect when it could not be written; otherwise memory
  // and disk would differ after a restart.
  EXPECT_EQ(system_metrics::current_settings(metrics).intervalMs, 1000u);
  EXPECT_TRUE(emitted.empty());
}

TEST_F(Module, OnlyAChangedHostEmptiesThePingHistory) {
  {
    // Puts a collector with three attempts into the state by hand, the middle one failed, so no
    // real collection is needed.
    auto held = metrics.data.lock();
    (*held)->collector_state = std::make_unique<system_metrics::MetricsCollector>(host.platform().system_info);
    (*held)->collector_state->ping_history = {1.0f, std::nullopt, 3.0f};
  }
  // Takes the lock for a single expression and gives it back, which lets configure take it between
  // the checks.
  auto history = [&] { return (*metrics.data.lock())->collector_state->ping_history.size(); };
  ASSERT_TRUE(configure(Settings{}));
  EXPECT_EQ(history(), 3u) << "the same host again";
  Settings other;
  other.pingHost = "9.9.9.9";
  ASSERT_TRUE(configure(other));
  EXPECT_EQ(history(), 0u);
}

// Only "main" and "game-panel" may send them: the command table's rule, tested with the table.
TEST_F(Module, PanelRequestsOfMainAndTheGamePanel) {
  platform::ManualClock clock;
  int ensured = 0;
  auto ensure = [&](bool) { ++ensured; };
  EXPECT_TRUE(system_metrics::metrics_panel_visibility(metrics, clock, "main", false, ensure))
      << "false without an earlier true";
  EXPECT_EQ(ensured, 0);
  ASSERT_TRUE(system_metrics::metrics_panel_visibility(metrics, clock, "main", true, ensure));
  // Moves the clock so that the request of the game panel has another time than that of the main
  // window, and the check of the stored time below can tell them apart.
  clock.advance(1s);
  ASSERT_TRUE(system_metrics::metrics_panel_visibility(metrics, clock, "game-panel", true, ensure));
  EXPECT_EQ(ensured, 2) << "each true asks for automatic frame collection";
  {
    auto held = metrics.data.lock();
    ASSERT_EQ((*held)->panel_requests.size(), 2u);
    EXPECT_EQ((*held)->panel_requests.at("game-panel"), clock.now());
  }
  // Withdraws the request under its own label and leaves frame collection running for any other
  // window.
  ASSERT_TRUE(system_metrics::metrics_panel_visibility(metrics, clock, "main", false, ensure));
  EXPECT_EQ((*metrics.data.lock())->panel_requests.count("main"), 0u);
  EXPECT_EQ(ensured, 2) << "false leaves frame collection alone";
  poison(metrics);
  EXPECT_EQ(system_metrics::metrics_panel_visibility(metrics, clock, "main", true, ensure).error(), "Метрики заняты");
}

// Every heartbeat asks for automatic collection, so that one the program stopped (no consumer
// left, a failed start) starts again; it says whether the window begins to show metrics, which
// lifts a stop the user asked for, or keeps showing them, which does not.
TEST_F(Module, EachHeartbeatAsksForAutomaticFrameCollectionAndSaysWhetherTheWindowArrives) {
  platform::ManualClock clock;
  std::vector<bool> asked;
  auto ask = [&](bool arriving) { asked.push_back(arriving); };
  // An ASSERT inside this lambda ends the lambda and not the test, so a failed beat shows up in
  // the checks that follow as well.
  const auto beat = [&](bool visible) { ASSERT_TRUE(system_metrics::metrics_panel_visibility(metrics, clock, "main", visible, ask)); };
  beat(true);
  EXPECT_EQ(asked, (std::vector<bool>{true})) << "the first request";
  // Emptied between the stages, so each comparison sees the answers of its own stage alone.
  asked.clear();
  for (int i = 0; i < 5; ++i) {
    clock.advance(1s);
    beat(true);
  }
  EXPECT_EQ(asked, std::vector<bool>(5, false)) << "the heartbeat of a page that stays on screen";
  asked.clear();
  beat(false);
  EXPECT_TRUE(asked.empty()) << "false leaves frame collection alone";
  // The clock stands at 5 s here. The withdrawal just before makes this beat an arrival; the one
  // at 9 s, after a gap of 4 s, still continues the same presence; the one at 19 s, after a gap of
  // 10 s, counts as an arrival again although no false came in between.
  beat(true);
  clock.advance(4s);
  beat(true);
  clock.advance(10s);
  beat(true);
  EXPECT_EQ(asked, (std::vector<bool>{true, false, true}))
      << "back on the page; a late heartbeat of a busy page; a window silent long enough to have gone";
}

}  // namespace
