// The zoom module in the assembled application: the settings file with its reading rules and the
// kept unreadable file, the capture commands against a scripted engine with the run counter, the
// preflight and the key checks, and the places of the program that stop the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "modules/activity/activity.h"
#include "modules/emergency/emergency.h"
#include "modules/hotkeys/hotkeys.h"
#include "app/launcher.h"
#include "app/metrics_links.h"
#include "app/running.h"
#include "app/modules.h"
#include "shell/asio.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/visual_capture/scripted_engine.h"

namespace zoom_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using visual_capture::CaptureTarget;
using visual_capture::Config;
using visual_capture::default_config;
using app_test::read_file;
using app_test::write_file;

// The texts are compared whole with what the commands answer, so a change of wording in a command
// has to be made here too.
const std::string kMainNeeded = "Главное окно требуется";
const std::string kCancelled = "Включение отменено";
const std::string kPickGame = "Выберите открытое окно игры";
const std::string kNoMainKey = "Выберите клавишу Zoom";


// The default record has the lens off and no effect set, and a start refuses it as having nothing
// to do. Tests that need a start to get past that check begin from this record instead.
Config zoom_on() {
  Config c = default_config();
  c.zoom = true;
  return c;
}

// The application with the scripted engine in place of the native one, and one game window.
struct Zoom : ::testing::Test {
  // Declared before the application, so it is destroyed after it: the application's state holds a
  // plain pointer to this engine between SetUp and TearDown.
  ScriptedEngine engine;
  app_test::Running r;
  fs::path file = r.data / "zoom-visuals.json";
  fs::path backup = r.data / "zoom-visuals.json.bak";
  // The id is a decimal text that the commands look up in the engine's list and then turn into a
  // number, so "4660" reaches the engine as window 4660. The process id 4321 differs from it on
  // purpose of telling the two apart in the assertions.
  const CaptureTarget game{"4660", 4321, "Game", "game.exe"};

  // Another window stands before the game in the list, so a lookup that simply took the first
  // entry would be noticed. The category is "story" because a start with the lens on is refused in
  // the others tried here.
  void SetUp() override {
    visual().engine = &engine;
    engine.set_targets({{"17", 99, "Other", "other.exe"}, game});
    r.set_category(experience::Category::story);
  }
  // The engine is stopped before the pointer to it is cleared, and both happen while the
  // application still exists, since the fixture's members are destroyed only after TearDown.
  void TearDown() override {
    stop_all();
    visual().engine = nullptr;
  }
  void stop_all() { engine.stop(); }

  visual_capture::VisualState& visual() { return r.app.state<visual_capture::VisualState>(); }
  // A start that passes its checks adds one and so does a stop, running engine or not. A start
  // that finds the number moved on after its own step knows that it has been overtaken and answers
  // that it was cancelled.
  std::uint64_t counter() { return visual().run_counter.load(); }

  // A command's task on the runtime's workers, as the dispatcher runs it.
  template <class T>
  std::future<T> run_task(shell::Task<T> task) {
    // The promise is shared with the lambda because run_task returns while the task may still be
    // running, and the result has to be delivered after that.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // The lambda is mutable so that the captured task can be moved out of it; a task is awaited
    // once and its result goes straight into the promise.
    r.app.runtime().spawn([promise, task = std::move(task)]() mutable -> shell::Task<void> {
      promise->set_value(co_await std::move(task));
    });
    return future;
  }
  // Returns while the start may still be in flight, which lets a test stop it, overtake it or
  // change the category halfway. The caller has to take the result from the future before looking
  // at the final state.
  std::future<shell::Result<void>> start_async(const Config& config, std::string target = "4660") {
    return run_task(visual_capture::start_visual_capture(r.app, target, config));
  }
  // Waits for the start and folds the result into one text: empty for success, else the reason.
  // One comparison then covers both outcomes and prints the reason when it fails.
  std::string start(const Config& config, std::string target = "4660") {
    auto started = start_async(config, target).get();
    return started ? "" : started.error();
  }
  shell::Result<visual_capture::PreflightReport> preflight(std::string target = "4660") {
    return run_task(visual_capture::visual_preflight(r.app, target)).get();
  }
  // The command's failure text when the in-game panel's page sends it.
  std::string from_panel(const std::string& command, const json::Value& args = json::Object{}) {
    return r.failure_of(r.call_from("game-panel", command, args));
  }
  // Writes into the held state directly, past set_hotkeys, which would refuse keys that clash with
  // the zoom keys. That is how a test reaches a start with a clash already in place.
  void set_hotkeys_held(const hotkeys::HotkeySettings& settings) {
    **r.app.state<hotkeys::HotkeyState>().settings.lock() = settings;
  }
  // Sets the metrics hold key behind the back of metrics_configure, which would itself refuse a
  // key that meets an active zoom key. Nothing is saved or checked here.
  void set_hold_key(bool hold_only, std::string key) {
    auto data = r.app.state<system_metrics::MetricsState>().data.lock();
    (*data)->active_settings.holdOnly = hold_only;
    (*data)->active_settings.holdKey = std::move(key);
  }
};

// The settings file.

TEST_F(Zoom, NoFileGivesTheDefaultsAndWritesNothing) {
  // A read answers the defaults but must not create the file: a file appears only when something
  // is saved.
  auto got = visual_capture::get_zoom_settings(r.app);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, default_config());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(from_panel("get_zoom_settings"), kMainNeeded);
}

// One file content and its expected fate; the label is printed on failure, since the cases share
// one loop.
struct FileCase {
  const char* what;
  std::string text;
  bool taken;  // the reply is the file's record, else the defaults
};

// A file is taken whole or not at all. For example {"scale":3,"hotkey":null} has a good scale, yet
// the reply is the full default record and not one with scale 3.
TEST(ZoomFile, WhatTheFirstReadTakes) {
  // Every accepted case spells out scale 3 and otherwise only default values, such as width 40, or
  // leaves them out. One expected record therefore serves them all.
  Config scale3 = default_config();
  scale3.scale = 3;
  // The array form gives the leading fields by position and leaves the rest at their defaults.
  // "Two equal keys" is refused because modifiers do not count: Ctrl+F8 for the cycle key has the
  // same main key as the default zoom key F8.
  const FileCase cases[] = {
      {"one key", R"({"scale":3})", true},
      {"keys outside the record", R"({"threshold":{"x":[1]},"version":2,"scale":3})", true},
      {"surrounding white space", " \r\n\t{\"scale\":3}\n ", true},
      {"an integer", R"({"scale":3,"width":40})", true},
      {"the array form", R"([false,"ellipse","center","hold","F8",3])", true},
      {"a key twice", R"({"scale":3,"scale":3})", false},
      {"a text for a number", R"({"scale":"3"})", false},
      {"null for a text", R"({"scale":3,"hotkey":null})", false},
      {"out of range", R"({"scale":6})", false},
      {"two equal keys", R"({"scale":3,"cycleHotkey":"Ctrl+F8"})", false},
      {"trailing characters", R"({"scale":3} x)", false},
      {"bad UTF-8 in a text", "{\"scale\":3,\"mode\":\"\xff\"}", false},
      {"empty", "", false},
  };
  for (const FileCase& c : cases) {
    // Each case needs an application of its own, because the file is read once per application and
    // a second case would be answered from the first one's record.
    app_test::Running r;
    write_file(r.data / "zoom-visuals.json", c.text);
    auto got = visual_capture::get_zoom_settings(r.app);
    // A file that cannot be used is still a successful read; only the content of the reply
    // differs.
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(*got, c.taken ? scale3 : default_config()) << c.what;
    EXPECT_EQ(read_file(r.data / "zoom-visuals.json"), c.text) << c.what << ": the file stays as it was";
  }
}

// The file's scale goes 3, 4, 5 while the reads are watched. The refused call must not count as
// the first read, so the first real one finds 4, and 5 is never seen because the held record
// answers from then on.
TEST_F(Zoom, TheFileIsReadOnceAndAFileReplacedByHandWaitsForARestart) {
  write_file(file, R"({"scale":3})");
  EXPECT_EQ(from_panel("get_zoom_settings"), kMainNeeded) << "no read for a refusal";
  write_file(file, R"({"scale":4})");
  EXPECT_EQ(visual_capture::get_zoom_settings(r.app)->scale, 4.0f);
  write_file(file, R"({"scale":5})");
  EXPECT_EQ(visual_capture::get_zoom_settings(r.app)->scale, 4.0f);
  // The accessor for the main window answers from the same held record, not from the file.
  EXPECT_EQ(visual_capture::main_window_zoom_settings(r.app)->scale, 4.0f);
}

TEST_F(Zoom, ASaveFromMainWritesTheCompactRecordAndAnnouncesItOnce) {
  auto main = r.page("main");
  r.game_panel();
  auto panel = r.page("game-panel");
  // Both events are listened to, so that a later "experience-changed" can serve as a marker:
  // events come in order, and an unwanted "settings-changed" would show up before it.
  ASSERT_NE(main->listen("settings-changed", 1), 0u);
  ASSERT_NE(main->listen("experience-changed", 2), 0u);

  // From the panel: refused, nothing written, nothing announced.
  json::Value config = json::Object{{"scale", 3}, {"width", 41}};
  // The sender decides here: the same arguments succeed from the main window a few lines below.
  auto refused = panel->call("save_zoom_settings", json::Object{{"config", config}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value(kMainNeeded));
  EXPECT_FALSE(fs::exists(file));

  auto saved = main->call("save_zoom_settings", json::Object{{"config", config}});
  ASSERT_TRUE(saved.ok) << json::write(saved.value);
  EXPECT_TRUE(saved.value.is_null());
  Config expected = default_config();
  expected.scale = 3;
  expected.width = 41;
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(expected));
  // The page sent the whole number 41, but the field is a float and is written with a decimal
  // part, so the file holds 41.0.
  EXPECT_NE(read_file(file).find(R"("width":41.0,)"), std::string::npos);

  // An invalid record keeps the file; a store writes without a word.
  auto empty_steps = main->call("save_zoom_settings", json::Object{{"config", json::Object{{"zoomSteps", json::Array{}}}}});
  // An empty list of steps is well formed, so it passes the argument decoding and is refused by
  // the command's own check with its own text.
  EXPECT_EQ(empty_steps.value, json::Value("Нужны 1–5 ступеней Zoom от 1 до 5×"));
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(expected));
  Config stored = expected;
  stored.feather = 7;
  // store_zoom_settings writes the file and replaces the held record as a save does, but announces
  // nothing. The read from the page that follows sees feather 7, so the held record was changed
  // too.
  ASSERT_TRUE(visual_capture::store_zoom_settings(r.app, stored));
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(stored));
  EXPECT_EQ(*main->call("get_zoom_settings").value.find("feather"), json::Value(7.0));

  // One "settings-changed", and the next event is the marker's.
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  // Four writes were tried: a refused save, a good one, an invalid one and a store. Just the good
  // one may have left an event, so the queue must hold one "settings-changed" and then the marker.
  auto first = main->event();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->find("event"), json::Value("settings-changed"));
  auto second = main->event();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second->find("event"), json::Value("experience-changed"));

  // A malformed argument is the framework's.
  auto wrong = main->call("save_zoom_settings", json::Object{{"config", json::Object{{"scale", "3"}}}});
  EXPECT_FALSE(wrong.ok);
  // The text "3" for a number fails while the arguments are decoded, before the command runs. Only
  // the stable part of the message is compared.
  EXPECT_NE(json::write(wrong.value).find("invalid args `config` for command `save_zoom_settings`"),
            std::string::npos)
      << json::write(wrong.value);
}

TEST_F(Zoom, AnUnreadableFileIsKeptUntilTheUserChangesSomething) {
  // Well-formed JSON that fails as a record because scale 6 is out of range. It still carries the
  // user's sharpness and hotkey, which a silent overwrite would lose.
  const std::string damaged = R"({"scale":6,"sharpness":40,"hotkey":"F7"})";
  write_file(file, damaged);
  auto got = visual_capture::get_zoom_settings(r.app);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, default_config());

  // The page sends back what it was given: the user's file stays, and no copy is made yet.
  ASSERT_TRUE(visual_capture::save_zoom_settings(r.app, *got));
  EXPECT_EQ(read_file(file), damaged);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(*visual_capture::get_zoom_settings(r.app), default_config());

  // A real change: the old file is kept beside, then replaced.
  Config changed = default_config();
  changed.scale = 2.5f;
  ASSERT_TRUE(visual_capture::save_zoom_settings(r.app, changed));
  // The copy must hold the old bytes exactly, so it has to be made before the new record takes the
  // file's place.
  EXPECT_EQ(read_file(backup), damaged);
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(changed));

  // From then on saves are plain: the default record is written, the copy stays.
  ASSERT_TRUE(visual_capture::save_zoom_settings(r.app, default_config()));
  // The same default record was not written earlier in this test, but now it is: the file has been
  // replaced by a good one and no longer needs protection. The copy must not be overwritten with
  // that good file either.
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(default_config()));
  EXPECT_EQ(read_file(backup), damaged);
}

// A successful start stores its record too, so it has to keep the damaged file in the same way as
// a save. The text here is cut off in the middle and is not even JSON.
TEST_F(Zoom, AStartAfterAnUnreadableFileKeepsItBeside) {
  const std::string damaged = "{\"scale\":";
  write_file(file, damaged);
  ASSERT_TRUE(visual_capture::get_zoom_settings(r.app));
  ASSERT_EQ(start(zoom_on()), "");
  EXPECT_EQ(read_file(backup), damaged);
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(zoom_on()));
}

// A missing file also yields the defaults, but there is nothing to protect. Saving the defaults
// must therefore write them at once, unlike after an unreadable file, and must leave no copy.
TEST_F(Zoom, AMissingFileIsNoLoss) {
  ASSERT_TRUE(visual_capture::get_zoom_settings(r.app));
  ASSERT_TRUE(visual_capture::save_zoom_settings(r.app, default_config()));
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(default_config()));
  EXPECT_FALSE(fs::exists(backup));
}

// The write ends in a rename, and that is the step made to fail. The old file must survive whole,
// and the held record may change only after the write has succeeded: the last read still answers
// 3, not 4.
TEST_F(Zoom, AFailedWriteChangesNeitherFileNorRecord) {
  Config first = default_config();
  first.scale = 3;
  ASSERT_TRUE(visual_capture::save_zoom_settings(r.app, first));
  Config second = default_config();
  second.scale = 4;
  // Error 28 is "no space left on device", and the system's text for it is what the save answers.
  r.state.fail_call("file.rename", 28, 1);
  auto saved = visual_capture::save_zoom_settings(r.app, second);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(first));
  EXPECT_EQ(visual_capture::get_zoom_settings(r.app)->scale, 3.0f);
}

// The start's checks, in their order; none of them moves the counter or reaches the engine.

TEST_F(Zoom, StartRefusals) {
  // Each refusal differs from a good record in the named fields alone, so the text answered can be
  // traced to them.
  auto with = [](const std::function<void(Config&)>& change) {
    Config c = zoom_on();
    change(c);
    return c;
  };
  EXPECT_EQ(from_panel("start_visual_capture",
                       json::Object{{"target", "4660"}, {"config", *json::parse(json::write(zoom_on()))}}),
            kMainNeeded);
  r.set_category(experience::Category::all);
  EXPECT_EQ(start(zoom_on()), "Crosshair и Zoom доступны в разделе «Сюжетные игры»");
  // With the lens off, the lens crosshair alone still ties the start to the "story" category. The
  // sharpness gives it an effect, so the answer is not that there is nothing to do.
  EXPECT_EQ(start(with([](Config& c) { c.zoom = false; c.lens_crosshair = true; c.sharpness = 5; })),
            "Crosshair и Zoom доступны в разделе «Сюжетные игры»");
  r.set_category(experience::Category::competitive);
  // Here neither lens nor crosshair is on; "competitive" refuses plain image effects as well, with
  // a text of its own.
  EXPECT_EQ(start(with([](Config& c) { c.zoom = false; c.sharpness = 5; })),
            "В соревновательном разделе используйте системный Vision без захвата и LUT");
  r.set_category(experience::Category::story);
  EXPECT_EQ(start(with([](Config& c) { c.scale = 9; c.mode = "circle"; })),
            "Параметры Zoom и фильтров вне допустимого диапазона");
  // The record is valid, but lens and effects are all off, so there is nothing to start.
  EXPECT_EQ(start(default_config()), "Включите Zoom или настройте фильтры изображения");
  EXPECT_EQ(start(zoom_on(), "4661"), kPickGame) << "a window that has closed";
  EXPECT_EQ(start(zoom_on(), ""), kPickGame);
  // Looked at after all the refusals together: a check made after the counter step would leave a
  // number here, and would cancel a start already in flight for nothing.
  EXPECT_EQ(counter(), 0u);
  EXPECT_TRUE(engine.starts().empty());

  // Effects without the lens are for any category but "competitive".
  r.set_category(experience::Category::all);
  // A single changed image value, the white limit, is enough to count as an effect. This start is
  // the first to move the counter.
  EXPECT_EQ(start(with([](Config& c) { c.zoom = false; c.white_limit = 99; })), "");
  EXPECT_EQ(counter(), 1u);
}

// Keys are compared by their main key, without modifiers. The default record uses F8 for the lens,
// F9 for the cycle and F10 for the comparison, so Ctrl+F8 clashes with F8.
TEST_F(Zoom, StartKeyChecks) {
  const std::string taken = "Эта основная клавиша уже используется другой функцией Pylarix";
  hotkeys::HotkeySettings hotkeys;
  hotkeys.fps = "Ctrl+F8";
  hotkeys.velk = "Tab";  // not in the zoom grammar: never a clash
  set_hotkeys_held(hotkeys);
  EXPECT_EQ(start(zoom_on()), taken);
  Config effects = default_config();
  effects.sharpness = 10;
  EXPECT_EQ(start(effects), "") << "with the lens off only the compare key counts";
  // F10 is the compare key, which counts even with the lens off. The spaces around the text must
  // not hide the clash.
  hotkeys.full_panel = " Alt+F10 ";
  set_hotkeys_held(hotkeys);
  EXPECT_EQ(start(effects), taken);
  // The hotkeys are emptied so that the answers below can come from the metrics hold key alone.
  set_hotkeys_held({});

  const std::string hold = "Zoom или сравнение пересекается с клавишей удержания метрик";
  // F9 is the cycle key, but a hold key that is not in use takes no part in the check. The same
  // key with holdOnly set is refused next, Shift notwithstanding.
  set_hold_key(false, "F9");
  EXPECT_EQ(start(zoom_on()), "");
  set_hold_key(true, "Shift+F9");
  EXPECT_EQ(start(zoom_on()), hold);
  EXPECT_EQ(start(effects), "") << "the cycle key is the lens's only";
  // F10 alone would clash with the compare key. Two main keys in one text do not parse, and such a
  // hold key is treated as absent instead of failing the start.
  set_hold_key(true, "F10+F11");
  EXPECT_EQ(start(zoom_on()), "") << "a hold key that does not parse";
}

TEST_F(Zoom, AnIdThatIsNoNumberIsNoWindow) {
  // These ids are in the list, so the lookup finds them and the conversion to a number decides.
  // 18446744073709551616 is 2 to the power of 64, one more than a 64-bit unsigned number holds; a
  // leading plus is accepted.
  engine.set_targets({{"12a", 5, "Odd", ""}, {"18446744073709551616", 6, "Big", ""}, {"+4660", 4321, "Plus", ""}});
  EXPECT_EQ(start(zoom_on(), "12a"), "Окно игры недоступно");
  EXPECT_EQ(start(zoom_on(), "18446744073709551616"), "Окно игры недоступно");
  EXPECT_EQ(counter(), 0u);
  ASSERT_EQ(start(zoom_on(), "+4660"), "");
  EXPECT_EQ(engine.starts().back().window, 4660u);
  // The preflight makes the same conversion but answers with its own text. An id missing from the
  // list gets the same text as in a start.
  auto probed = preflight("12a");
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "Некорректное окно");
  EXPECT_EQ(preflight("4661").error(), kPickGame);
}

// A start that goes through.

TEST_F(Zoom, ASuccessfulStartStoresTheRecordWithoutAnnouncingIt) {
  auto main = r.page("main");
  ASSERT_NE(main->listen("settings-changed", 1), 0u);
  ASSERT_NE(main->listen("experience-changed", 2), 0u);
  Config config = zoom_on();
  config.scale = 3;
  config.lut = color_lut::Lut{"t", 2, {0, 0, 0}, {1, 1, 1}, {}};
  // The eight entries of a table of size 2, with the first channel changing fastest: i = 1 gives
  // {1,0,0}, i = 2 gives {0,1,0}, i = 4 gives {0,0,1}. The table is thus the identity.
  for (int i = 0; i < 8; ++i) config.lut->values.push_back({float(i & 1), float(i >> 1 & 1), float(i >> 2)});
  config.lut_strength = 50;

  auto started = main->call("start_visual_capture",
                            json::Object{{"target", "4660"}, {"config", json::parse(visual_capture::serialize_config(config)).value()}});
  ASSERT_TRUE(started.ok) << json::write(started.value);
  EXPECT_TRUE(started.value.is_null());

  ASSERT_EQ(engine.starts().size(), 1u);
  const ScriptedEngine::Start call = engine.starts()[0];
  EXPECT_EQ(call.window, 4660u);
  EXPECT_EQ(call.pid, 4321u) << "the list's process, not the page's";
  EXPECT_EQ(call.params.scale, 3.0f);
  EXPECT_EQ(call.params.lutSize, 2u);
  // Eight entries of three floats arrive as one flat array. Index 3 is the first channel of the
  // second entry, which is 1; a wrong order of entries or channels would show there.
  ASSERT_EQ(call.lut.size(), 24u);
  EXPECT_EQ(call.lut[3], 1.0f);
  EXPECT_TRUE(engine.active());
  EXPECT_EQ(engine.activations(), 1);
  EXPECT_EQ(counter(), 1u);
  // The start saves the record it ran with, table included, and puts it in force as the held
  // record.
  EXPECT_EQ(read_file(file), visual_capture::serialize_config(config));
  EXPECT_EQ(**visual().record.lock(), config);

  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  auto event = main->event();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event->find("event"), json::Value("experience-changed")) << "no settings-changed for a start";
}

// Even a start that failed is followed by one engine stop. The record is stored only after the
// engine has started, so a failure leaves no file.
TEST_F(Zoom, AFailedEngineStartAnswersTheEnginesReason) {
  engine.fail_start(-1, "Use a borderless game on the primary monitor");
  // Compared as a difference, so the test does not depend on how many stops came before.
  const int stops = engine.stops();
  EXPECT_EQ(start(zoom_on()), "Use a borderless game on the primary monitor");
  EXPECT_EQ(engine.stops(), stops + 1);
  EXPECT_EQ(engine.activations(), 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Zoom, AStartThatOutlastsItsWaitAnswersATextOfItsOwn) {
  // The engine's last message may be a cheerful "Ready" or nothing at all. Neither would explain
  // the failure, so the answer must be the command's own text in both cases.
  for (std::string_view last : {"Ready: switch to the selected borderless game", ""}) {
    engine.time_out_start(last);
    const int stops = engine.stops();
    EXPECT_EQ(start(zoom_on()), "Zoom не запустился вовремя") << last;
    EXPECT_EQ(engine.stops(), stops + 1) << "the engine is stopped";
    EXPECT_EQ(engine.activations(), 0);
    EXPECT_FALSE(engine.running());
    EXPECT_FALSE(fs::exists(file));
  }
}

// Stops while a start is in flight.

TEST_F(Zoom, AStopBeforeTheBlockingStartCancelsWithoutTheEngine) {
  std::future<shell::Result<void>> pending;
  {
    // Holding this lock freezes the start between its counter step and its call of the engine. The
    // counter reaching 1 shows that the checks are over; the stop must get through without this
    // lock, or its call would never return.
    auto held = visual().start.lock();  // the blocking part waits for this
    pending = start_async(zoom_on());
    ASSERT_TRUE(app_test::eventually([&] { return counter() == 1; }));
    auto stopped = r.page("main")->call("stop_visual_capture");
    ASSERT_TRUE(stopped.ok);
    EXPECT_TRUE(stopped.value.is_null());
  }
  // Once the lock is free, the start finds the counter at 2 where its own step gave 1, and gives
  // up before it calls the engine.
  auto answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCancelled);
  EXPECT_TRUE(engine.starts().empty());
  EXPECT_EQ(counter(), 2u);
}

TEST_F(Zoom, AStopDuringTheEngineStartLeavesItStopped) {
  engine.park_next_start();
  auto pending = start_async(zoom_on());
  ASSERT_TRUE(engine.wait_parked());
  // The stop needs its own thread: it waits for the engine's start to end, and this thread has to
  // release that start.
  std::thread stopper([&] { ASSERT_TRUE(visual_capture::stop_visual_capture(r.app)); });
  // The counter must have moved before the engine is released, or the start could finish first and
  // the test would no longer cover a stop in the middle.
  ASSERT_TRUE(app_test::eventually([&] { return counter() == 2; }));
  engine.release();
  stopper.join();
  auto answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCancelled);
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(engine.activations(), 0);
}

TEST_F(Zoom, TheExitStopEndsAStartParkedBeforeTheEngineLowersItsFlag) {
  // The start has passed its own look at the counter and sits inside the engine's start, which
  // is about to lower the stop flag. The exit's stop raises the flag now and then waits for the
  // engine; without the counter moving, the start would switch the engine on afterwards and the
  // exit would wait for a worker that never ends.
  engine.park_next_start();
  auto pending = start_async(zoom_on());
  ASSERT_TRUE(engine.wait_parked());
  // Taken before the exit begins, so that one more stop can only be the exit's own.
  const int stops = engine.stops();
  auto exit_stop = std::async(std::launch::async, [&] { app::shutdown_modules(r.app); });
  // The exit's engine stop has raised the flag and waits for the engine's start to end.
  ASSERT_TRUE(app_test::eventually([&] { return engine.stops() == stops + 1; }));
  engine.release();
  // The wait is bounded so that a hang becomes a failed assertion. The future from std::async
  // waits for its thread when it is destroyed, so without the extra engine stop a failing test
  // would itself never return.
  const bool ended = exit_stop.wait_for(10s) == std::future_status::ready;
  if (!ended) engine.stop();  // so that the test itself can end
  ASSERT_TRUE(ended) << "the exit waits for ever";
  auto answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCancelled);
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(engine.activations(), 0);
}

TEST_F(Zoom, TwoStartsInQuickSuccessionLeaveTheLaterOne) {
  engine.park_next_start();
  auto first = start_async(zoom_on());
  ASSERT_TRUE(engine.wait_parked());
  Config later = zoom_on();
  later.scale = 4;
  auto second = start_async(later);
  // The second start takes its number while the first is still inside the engine. The first then
  // finds 2 instead of its own 1 and answers that it was cancelled.
  ASSERT_TRUE(app_test::eventually([&] { return counter() == 2; }));
  engine.release();
  EXPECT_EQ(first.get().error(), kCancelled);
  EXPECT_TRUE(second.get());
  ASSERT_EQ(engine.starts().size(), 2u);
  EXPECT_EQ(engine.starts()[1].params.scale, 4.0f);
  // The cancelled first start must clean up without taking down the one that replaced it; the
  // engine, the file's record and the scale all belong to the later start.
  EXPECT_TRUE(engine.running());
  EXPECT_TRUE(engine.active());
  EXPECT_EQ(visual_capture::serialize_config(**visual().record.lock()), visual_capture::serialize_config(later));
}

TEST_F(Zoom, ACategoryChangeDuringTheStartCancelsIt) {
  engine.park_next_start();
  auto pending = start_async(zoom_on());
  ASSERT_TRUE(engine.wait_parked());
  // Changed behind the start's back, without the stop the category command makes.
  r.set_category(experience::Category::all);
  engine.release();
  EXPECT_EQ(pending.get().error(), kCancelled);
  EXPECT_FALSE(engine.running());
  EXPECT_FALSE(fs::exists(file)) << "refused at the first look, before the file";
}

// Each round adds two, one for the start and one for the stop, so the counter reads 2, 4 and 6;
// the final stop with nothing running makes it 7.
TEST_F(Zoom, EveryStopOfTheProgramMovesTheCounterAndStopsTheEngine) {
  ASSERT_EQ(start(zoom_on()), "");
  ASSERT_TRUE(engine.running());
  auto main = r.page("main");
  // The category is already "story", yet setting it again stops the engine all the same.
  ASSERT_TRUE(main->call("experience_set", json::Object{{"mode", "story"}}).ok);
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(counter(), 2u);

  ASSERT_EQ(start(zoom_on()), "");
  emergency::emergency_hide_tray_form(r.app);
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(counter(), 4u);

  ASSERT_EQ(start(zoom_on()), "");
  emergency::emergency_hide_shortcut_form(r.app);
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(counter(), 6u);

  // From any window, with nothing running too.
  r.game_panel();
  // The panel may stop the capture although it is refused a start, the settings and the status.
  EXPECT_TRUE(r.page("game-panel")->call("stop_visual_capture").ok);
  EXPECT_EQ(counter(), 7u);
}

// Status, targets, preflight.

TEST_F(Zoom, StatusFromTheEnginesRecord) {
  // The record says it is running, but the expected reply says false: no start was made in this
  // test, and the record's flag alone does not decide.
  VisualStatusRecord record{};
  record.running = 1;
  record.visible = 1;
  record.zooming = 0;
  record.frames = 1234567890123ull;
  record.fps = 59.5;
  record.ageMs = 7.25;
  record.scale = 2.5f;
  record.code = -2147467259;
  // The whole field is filled, so the reader has to stop at its size. The byte 0xFF is not valid
  // UTF-8 and becomes the three-byte replacement character: 3 letters, the replacement and 156
  // more letters account for all 160 bytes.
  std::memset(record.message, 'a', sizeof record.message);  // no zero byte at all
  record.message[3] = '\xff';
  engine.set_status(record);
  auto main = r.page("main");
  auto status = main->call("get_visual_capture_status");
  ASSERT_TRUE(status.ok) << json::write(status.value);
  EXPECT_EQ(*status.value.find("frames"), json::Value(std::uint64_t(1234567890123ull)));
  EXPECT_EQ(visual_capture::serialize_status(visual_capture::read_status(r.app)),
            R"({"running":false,"visible":true,"zooming":false,"frames":1234567890123,"fps":59.5,"ageMs":7.25,)"
            R"("scale":2.5,"error":-2147467259,"message":"aaa)" "\xef\xbf\xbd" + std::string(156, 'a') + "\"}");

  record.message[3] = 'a';
  // The letters from before remain after the terminating zero, so this also shows that the text
  // ends at the zero and not at the end of the field.
  std::strcpy(record.message, "Visual capture stopped safely");
  engine.set_status(record);
  EXPECT_EQ(visual_capture::read_status(r.app).message, "Visual capture stopped safely");

  r.game_panel();
  EXPECT_EQ(r.page("game-panel")->call("get_visual_capture_status").value, json::Value(kMainNeeded));
  EXPECT_EQ(r.page("game-panel")->call("get_visual_capture_targets").value, json::Value(kMainNeeded));
}

TEST_F(Zoom, TargetsAsTheEngineListsThem) {
  auto listed = r.page("main")->call("get_visual_capture_targets");
  ASSERT_TRUE(listed.ok);
  ASSERT_TRUE(listed.value.as_array());
  ASSERT_EQ(listed.value.as_array()->size(), 2u);
  EXPECT_EQ(*(*listed.value.as_array())[1].find("id"), json::Value("4660"));
  auto targets = visual_capture::get_visual_capture_targets(r.app);
  ASSERT_TRUE(targets);
  // Compared as text to fix the order of the fields and their names, and that the id stays a
  // string while the process id is a number.
  EXPECT_EQ(json::write(*targets),
            R"([{"id":"17","pid":99,"title":"Other","process":"other.exe"},)"
            R"({"id":"4660","pid":4321,"title":"Game","process":"game.exe"}])");
}

// A report with nothing to complain about. Tests change one part of it, so that each warning can
// be put down to that part; fields not set here are zero.
VisualProbeReport passing_probe() {
  VisualProbeReport p{};
  p.supported = p.primary = p.sdr = p.borderless = p.focused = 1;
  p.width = 2560;
  p.height = 1440;
  std::strcpy(p.gpu, "Simulated GPU");
  return p;
}

// Expected in every report, a clean one included, and always after the specific warnings.
const std::string kGeneral =
    "Геометрия окна не подтверждает отсутствие эксклюзивного fullscreen. Используйте режим без рамки. "
    "Обработка добавляет задержку захвата и композиции.";

TEST_F(Zoom, PreflightReports) {
  engine.set_probe(0, passing_probe());
  auto report = preflight();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(visual_capture::serialize_preflight(*report),
            R"({"canStart":true,"supported":true,"primary":true,"sdr":true,"borderless":true,"focused":true,)"
            R"("width":2560,"height":1440,"gpu":"Simulated GPU","warnings":[")" + kGeneral + "\"]}");
  EXPECT_EQ(engine.probed(), std::vector<std::uint64_t>{4660});

  VisualProbeReport unfocused = passing_probe();
  // Lost focus is only a warning: the user comes from the application's own window, so the start
  // stays allowed.
  unfocused.focused = 0;
  engine.set_probe(0, unfocused);
  report = preflight();
  EXPECT_TRUE(report->can_start);
  EXPECT_EQ(report->warnings,
            (std::vector<std::string>{"Игра сейчас не в фокусе. После запуска переключитесь в неё.", kGeneral}));

  // The flags all pass, so only the failed call itself is reported; the other warnings follow the
  // flags and not the return code.
  engine.set_probe(-1, passing_probe());
  report = preflight();
  EXPECT_FALSE(report->can_start) << "a failed probe blocks whatever it filled";
  EXPECT_EQ(report->warnings,
            (std::vector<std::string>{"Не удалось проверить монитор и GPU. Запуск обработки заблокирован.", kGeneral}));

  // With every flag at zero all the warnings appear at once, which fixes their order as well as
  // their wording.
  VisualProbeReport none{};
  engine.set_probe(-1, none);
  report = preflight();
  EXPECT_EQ(report->warnings, (std::vector<std::string>{
                                  "Не удалось проверить монитор и GPU. Запуск обработки заблокирован.",
                                  "Захват Windows Graphics Capture недоступен.",
                                  "Игра должна находиться на основном мониторе.",
                                  "Нужен основной SDR-монитор без поворота. Выключите HDR; неизвестный цветовой "
                                  "режим не поддерживается.",
                                  "Размер окна игры должен совпадать с основным экраном. Выберите полноэкранное окно "
                                  "без рамки.",
                                  "Игра сейчас не в фокусе. После запуска переключитесь в неё.",
                                  kGeneral,
                              }));

  VisualProbeReport long_name = passing_probe();
  // The name fills its 128 bytes without a terminating zero. The marker in the field behind it
  // would turn up as a 129th character if the reader ran on.
  std::memset(long_name.gpu, 'G', sizeof long_name.gpu);
  long_name.reserved[0] = 'X';  // beyond the field: never read
  engine.set_probe(0, long_name);
  EXPECT_EQ(preflight()->gpu, std::string(128, 'G'));

  EXPECT_EQ(from_panel("visual_preflight", json::Object{{"target", "4660"}}), kMainNeeded);
}

TEST_F(Zoom, PreflightOverThePage) {
  engine.set_probe(0, passing_probe());
  auto reply = r.page("main")->call("visual_preflight", json::Object{{"target", "4660"}});
  ASSERT_TRUE(reply.ok) << json::write(reply.value);
  EXPECT_EQ(*reply.value.find("canStart"), json::Value(true));
  EXPECT_EQ(counter(), 0u) << "a preflight starts nothing";
  EXPECT_TRUE(engine.starts().empty());
}

// The zoom keys against the hotkeys.

TEST_F(Zoom, HotkeyConflicts) {
  // Returns an empty text when no key clashes, else the reason, like start().
  const auto conflict = [&](std::vector<std::string> texts) {
    auto checked = visual_capture::check_hotkey_conflicts(r.app, texts);
    return checked ? std::string() : checked.error();
  };
  // The stored record is the defaults: zoom off, no effect, no keys.
  EXPECT_EQ(conflict({"F8", "F9", "F10"}), "");
  // Storing is enough to put the zoom keys in force; no capture has to run for the check to count
  // them.
  ASSERT_TRUE(visual_capture::store_zoom_settings(r.app, zoom_on()));
  // The empty text and Ctrl+Shift+Tab, which the zoom grammar does not know, are passed over
  // without an error. Ctrl+F8 meets the lens key F8 and is named as the user wrote it.
  EXPECT_EQ(conflict({"", "Ctrl+Shift+Tab", "Ctrl+F8"}), "Клавиша Ctrl+F8 пересекается с Zoom, сравнением или удержанием HUD");
  EXPECT_EQ(conflict({"Ctrl+Shift+Tab", "F11"}), "");

  set_hold_key(false, "F11");
  EXPECT_EQ(conflict({"Alt+F11"}), "");
  set_hold_key(true, "F11");
  EXPECT_EQ(conflict({"F1", "Alt+F11"}), "Клавиша Alt+F11 пересекается с Zoom, сравнением или удержанием HUD");
  // As in the start, a hold key that does not parse blocks nothing, although F11 is part of it.
  set_hold_key(true, "F11+F12");
  EXPECT_EQ(conflict({"Alt+F11"}), "");

  // Through set_hotkeys: refused, nothing registered.
  hotkeys::HotkeySettings hotkeys;
  // The main key F9 is the cycle key. The check comes before registration, so a refused set leaves
  // no shortcut behind.
  hotkeys.crosshair = "Ctrl+Alt+F9";
  auto set = hotkeys::set_hotkeys(r.app, hotkeys);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Клавиша Ctrl+Alt+F9 пересекается с Zoom, сравнением или удержанием HUD");
  EXPECT_FALSE(r.app.shortcuts().is_registered("Ctrl+Alt+F9"));
}

// The metrics side of the same check: the HUD hold key against the zoom keys of the stored record.
TEST_F(Zoom, TheMetricsHoldKeyMeetsTheZoomKeysInForce) {
  // Goes through the real command with the application's links, unlike set_hold_key, because the
  // links are what bring the zoom keys into the check.
  const auto configure = [&](bool hold_only, std::string key) {
    system_metrics::Settings settings = system_metrics::default_settings();
    settings.holdOnly = hold_only;
    settings.holdKey = std::move(key);
    auto saved = system_metrics::metrics_configure(r.app.state<system_metrics::MetricsState>(),
                                                   r.app.state<platform::Platform>(), settings,
                                                   app::metrics_configure_links(r.app));
    return saved ? std::string() : saved.error();
  };
  const std::string clash = std::string(system_metrics::kHoldKeyConflictText);
  EXPECT_EQ(configure(true, "F8"), "") << "zoom off: no zoom keys";
  ASSERT_TRUE(visual_capture::store_zoom_settings(r.app, zoom_on()));
  EXPECT_EQ(configure(true, "F8"), clash);
  EXPECT_EQ(configure(true, "Shift+F8"), clash) << "compared by virtual-key code";
  EXPECT_EQ(configure(false, "F8"), "") << "only a hold key in use can clash";
  EXPECT_EQ(configure(true, "F7"), "");
  // What the zoom start then reads is the saved record.
  EXPECT_EQ(visual().neighbours.hud_hold_key(r.app).hold_key, "F7");
}

// The HUD set to give way to the lens: hidden only while the lens is shown and magnifies.
TEST_F(Zoom, TheHudGivesWayToAMagnifyingLens) {
  r.state.set_foreground(r.state.add_game("game.exe", "Game"));
  (*r.app.state<system_metrics::MetricsState>().data.lock())->active_settings.hideZoom = true;
  ASSERT_TRUE(game_overlay::set_fps_overlay_visible(r.app, true));
  auto hud_shows = [&] { return *r.app.window("fps-overlay")->is_visible(); };
  ASSERT_TRUE(hud_shows());
  ASSERT_EQ(start(zoom_on()), "");
  // The lens counts as magnifying when it is zooming or its scale is above 1. Shown at 1.0 and not
  // zooming, it leaves the HUD; shown at 1.5, or zooming at 1.0, it hides it; when not shown, even
  // 1.5 and zooming do not matter.
  struct Case {
    int visible, zooming;
    float scale;
    bool hud;
  } cases[] = {{1, 0, 1.0f, true}, {1, 0, 1.5f, false}, {1, 1, 1.0f, false}, {0, 1, 1.5f, true}};
  for (const Case& c : cases) {
    VisualStatusRecord status{};
    status.visible = c.visible;
    status.zooming = c.zooming;
    status.scale = c.scale;
    engine.set_status(status);
    // The overlays are refreshed by hand, so the result of each status can be read at once instead
    // of waiting for a later update.
    ASSERT_TRUE(activity::refresh_overlays(r.app));
    EXPECT_EQ(hud_shows(), c.hud) << c.visible << c.zooming << c.scale;
  }
  (*r.app.state<system_metrics::MetricsState>().data.lock())->active_settings.hideZoom = false;
  ASSERT_TRUE(activity::refresh_overlays(r.app));
  EXPECT_TRUE(hud_shows()) << "without hideZoom the lens changes nothing";
}

// Modifiers without a main key can never be pressed as a zoom key. Start, save and store each
// refuse the record with the same text, and none of them leaves a file.
TEST_F(Zoom, ABadKeyInTheRecordIsRefusedBeforeAnything) {
  Config c = zoom_on();
  c.hotkey = "Ctrl+Shift";
  EXPECT_EQ(start(c), kNoMainKey);
  EXPECT_EQ(visual_capture::save_zoom_settings(r.app, c).error(), kNoMainKey);
  EXPECT_EQ(visual_capture::store_zoom_settings(r.app, c).error(), kNoMainKey);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace zoom_test
