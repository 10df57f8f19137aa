// The local cloud files, the status, the application of a copy through recording modules, and the
// undo of the last restore.
#include <gtest/gtest.h>

#include "app/cloud_links.h"
#include "app/running.h"
#include "app/window_rules.h"
#include "modules/cloud/cloud.h"
#include "modules/cloud/recording_modules.h"
#include "core/data_files/data_files.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/visual_capture/visual_capture.h"

namespace cloud {
namespace {

const std::vector<std::string> kAllSteps = {"stop_zoom",    "restore_profiles",    "store_zoom",  "save_metrics",
                                            "reset_display_filter", "hide_hud", "hide_visual_effects", "hide overlay",
                                            "hide fps-overlay", "crosshair_path"};

std::vector<std::string> steps_until(const std::string& last) {
  auto end = std::find(kAllSteps.begin(), kAllSteps.end(), last);
  return std::vector<std::string>(kAllSteps.begin(), end + 1);
}

struct CloudFiles : ::testing::Test {
  app_test::Running r;
  RecordingModules modules;

  void SetUp() override {
    modules.crosshair = r.data / "pylar-crosshair.json";
    app_test::write_file(modules.crosshair, R"({"active":{"enabled":true,"size":4},"presets":[]})");
    modules.zoom.zoom = true;
    // The upload thread would take the queues these tests write.
    state().uploader.stop();
    state().modules = &modules;
  }
  void TearDown() override { state().modules = state().own_modules.get(); }

  CloudState& state() { return r.app.state<CloudState>(); }
  std::filesystem::path file(std::string_view name) { return r.data / std::string(name); }

  // A copy that differs from the modules' present settings in every part.
  Snapshot restored_copy() {
    Snapshot copy;
    copy.app.storage["pylar-ui"] = json::Value(json::Object{{"theme", json::Value("light")}});
    copy.app.storage["pylar-audio-v1"] = json::Value(1);
    copy.app.crosshair = *json::parse(R"({"active":{"autoToggle":true,"size":9},"presets":[1]})");
    copy.app.zoom = visual_capture::default_config();
    copy.app.metrics = system_metrics::default_settings();
    copy.app.metrics->intervalMs = 2000;
    copy.app.screenfit = screenfit::Profiles{};
    copy.app.screenfit->entries["cs2.exe"] = {"\\\\.\\DISPLAY1", 1280, 960, 144, 1};
    return copy;
  }
  json::Object storage() { return json::Object{{"pylar-vision", json::Value(json::Object{})}}; }
  std::string undo_text() {
    auto bytes = read_protected_file(r.host.platform().data_protection, file(kUndoFileName));
    return bytes ? *bytes : bytes.error();
  }
  void write_undo_text(std::string_view text) {
    ASSERT_TRUE(write_protected_file(r.host.platform(), file(kUndoFileName), text));
  }
};

TEST_F(CloudFiles, StatusOfAFreshStartAndFromAnotherWindow) {
  auto status = cloud_status(r.app);
  ASSERT_TRUE(status);
  EXPECT_EQ(serialize_status(*status), R"({"pending":false,"busy":false,"hasRollback":false,"message":""})");
  EXPECT_EQ(r.failure_of(r.call_from("game-panel", "cloud_status")), app::kRequiresMainWindowText);

  ASSERT_TRUE(write_pending_copy(r.app, Pending{"acc", "0123456789abcdef0123456789abcdef", restored_copy()}));
  **state().message.lock() = "Копия отправлена";
  state().busy = true;
  EXPECT_EQ(serialize_status(*cloud_status(r.app)),
            R"({"pending":true,"busy":true,"hasRollback":false,"message":"Копия отправлена"})");
  state().busy = false;
  try {
    auto held = state().message.lock();
    throw std::runtime_error("failed holder");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(cloud_status(r.app)->message, "");
}

TEST_F(CloudFiles, PendingCopyProtectedOnDisk) {
  const Pending pending{"acc", "0123456789abcdef0123456789abcdef", restored_copy()};
  ASSERT_TRUE(write_pending_copy(r.app, pending));
  const std::string raw = app_test::read_file(file(kPendingFileName));
  EXPECT_EQ(raw.find("cs2.exe"), std::string::npos);
  EXPECT_EQ(*read_pending_copy(r.app), pending);

  const std::string queued = serialize_pending(pending);
  ASSERT_TRUE(write_protected_file(r.host.platform(), file(kPendingFileName), queued + " \n"));
  EXPECT_EQ(*read_pending_copy(r.app), pending);
  ASSERT_TRUE(write_protected_file(r.host.platform(), file(kPendingFileName), queued + "x"));
  EXPECT_EQ(read_pending_copy(r.app).error(), kDamagedQueueText);
  ASSERT_TRUE(write_protected_file(r.host.platform(), file(kPendingFileName), R"({"account":"a"})"));
  EXPECT_EQ(read_pending_copy(r.app).error(), kDamagedQueueText);
}

TEST_F(CloudFiles, ApplyRunsEveryStepInOrder) {
  const Snapshot copy = restored_copy();
  auto result = apply_backup_copy(r.app, copy, storage());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(modules.steps, kAllSteps);

  // The page gets the copy's settings, the audio key dropped, the crosshair switched off, and the
  // metrics as the copy holds them.
  EXPECT_EQ(result->storage.size(), 1u);
  EXPECT_EQ(json::write(result->crosshair), R"({"active":{"autoToggle":false,"enabled":false,"size":9},"presets":[1]})");
  EXPECT_EQ(result->metrics, copy.app.metrics);
  EXPECT_EQ(result->battery, LegacyBattery{});
  // The crosshair file is compact; the undo copy holds the settings from before.
  EXPECT_EQ(app_test::read_file(modules.crosshair), json::write(result->crosshair));
  auto undo = deserialize_snapshot(undo_text());
  ASSERT_TRUE(undo);
  EXPECT_EQ(json::write(undo->app.crosshair), R"({"active":{"enabled":true,"size":4},"presets":[]})");
  EXPECT_TRUE(undo->app.zoom->zoom);
  EXPECT_TRUE(undo->app.storage.contains("pylar-vision"));
  EXPECT_EQ(modules.zoom, *copy.app.zoom);
  EXPECT_EQ(modules.profiles, *copy.app.screenfit);
}

// A failing step puts back what the steps before it wrote, and the undo copy stays as it was.
TEST_F(CloudFiles, FailingStepPutsTheSettingsBackAndKeepsTheUndoCopy) {
  write_undo_text(R"({"v":3,"app":{"storage":{},"crosshair":{"old":true}}})");
  const std::string old_undo = undo_text();
  const std::string crosshair_before = app_test::read_file(modules.crosshair);
  const auto zoom_before = modules.zoom;
  const auto profiles_before = modules.profiles;
  for (const std::string step : {"restore_profiles", "store_zoom", "save_metrics", "crosshair_path"}) {
    modules.steps.clear();
    modules.fail_at = step;
    modules.fail_once = true;
    auto result = apply_backup_copy(r.app, restored_copy(), storage());
    EXPECT_EQ(result ? "" : result.error(), "failed: " + step);
    const std::vector<std::string> until = steps_until(step);
    EXPECT_TRUE(std::equal(until.begin(), until.end(), modules.steps.begin())) << step;
    EXPECT_EQ(undo_text(), old_undo) << step;
    EXPECT_FALSE(std::filesystem::exists(file(kNextUndoFileName))) << step;
    EXPECT_EQ(app_test::read_file(modules.crosshair), crosshair_before) << step;
    EXPECT_EQ(modules.zoom, zoom_before) << step;
    EXPECT_EQ(modules.profiles, profiles_before) << step;
  }
  // A crosshair file that cannot be replaced (a folder stands in its place): its system text, the
  // others put back (the crosshair stays as it was since it was never written).
  modules.steps.clear();
  modules.fail_at.clear();
  modules.crosshair_target = r.data / "crosshair-folder";
  std::filesystem::create_directories(*modules.crosshair_target / "inside");
  auto result = apply_backup_copy(r.app, restored_copy(), storage());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  EXPECT_EQ(undo_text(), old_undo);
  EXPECT_EQ(modules.zoom, zoom_before);
  // The way back fails as well: the new undo copy stays, and the next start puts the settings
  // back from it.
  EXPECT_TRUE(std::filesystem::exists(file(kNextUndoFileName)));
  modules.crosshair_target.reset();
  modules.zoom = restored_copy().app.zoom.value();
  finish_interrupted_apply(r.app);
  EXPECT_FALSE(std::filesystem::exists(file(kNextUndoFileName)));
  EXPECT_EQ(modules.zoom, zoom_before);
  EXPECT_EQ(undo_text(), old_undo);
}

// A failing write of the new undo copy or of its move into place changes nothing.
TEST_F(CloudFiles, FailingWriteOfTheUndoCopyChangesNothing) {
  write_undo_text(R"({"v":3,"app":{"storage":{},"crosshair":{"old":true}}})");
  const std::string old_undo = undo_text();
  const std::string crosshair_before = app_test::read_file(modules.crosshair);
  for (const char* call : {"file.create", "file.write", "file.flush", "file.sync_folder"}) {
    modules.steps.clear();
    r.state.fail_call(call, EIO, 1);
    auto result = apply_backup_copy(r.app, restored_copy(), storage());
    EXPECT_EQ(result ? "" : result.error(), "Input/output error (os error 5)") << call;
    EXPECT_TRUE(modules.steps.empty()) << call;
    EXPECT_EQ(undo_text(), old_undo) << call;
    EXPECT_FALSE(std::filesystem::exists(file(kNextUndoFileName))) << call;
    r.state.clear_faults();
  }
  // The move into place is the last step: its failure (a folder stands where the undo copy
  // goes) puts the settings back.
  std::filesystem::remove(file(kUndoFileName));
  std::filesystem::create_directories(file(kUndoFileName) / "inside");
  const auto zoom_before = modules.zoom;
  auto result = apply_backup_copy(r.app, restored_copy(), storage());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  // Every step, then the way back: profiles, zoom, metrics and crosshair.
  std::vector<std::string> steps = kAllSteps;
  for (const char* back : {"restore_profiles", "store_zoom", "save_metrics", "crosshair_path"}) steps.push_back(back);
  EXPECT_EQ(modules.steps, steps);
  EXPECT_EQ(modules.zoom, zoom_before);
  EXPECT_EQ(app_test::read_file(modules.crosshair), crosshair_before);
  EXPECT_TRUE(std::filesystem::is_directory(file(kUndoFileName)));
  EXPECT_FALSE(std::filesystem::exists(file(kNextUndoFileName)));
}

// What a killed apply leaves: the next start puts the settings from before it back, from the new
// undo copy, and keeps the old undo copy; a new undo copy that was not yet whole only goes.
TEST_F(CloudFiles, TheNextStartFinishesAnInterruptedApply) {
  write_undo_text(R"({"v":3,"app":{"storage":{},"crosshair":{"old":true}}})");
  const std::string old_undo = undo_text();
  auto before = build_backup_copy(r.app, {});
  ASSERT_TRUE(before);
  ASSERT_TRUE(write_protected_file(r.host.platform(), file(kNextUndoFileName), serialize_snapshot(*before)));
  // As far as the apply came: the profiles and the zoom written.
  const auto zoom_before = modules.zoom;
  modules.zoom = restored_copy().app.zoom.value();
  modules.profiles = restored_copy().app.screenfit.value();
  app_test::write_file(modules.crosshair, R"({"active":{"enabled":false,"size":9}})");
  finish_interrupted_apply(r.app);
  EXPECT_EQ(modules.zoom, zoom_before);
  EXPECT_TRUE(modules.profiles.entries.empty());
  EXPECT_EQ(app_test::read_file(modules.crosshair), R"({"active":{"enabled":true,"size":4},"presets":[]})");
  EXPECT_EQ(undo_text(), old_undo);
  EXPECT_FALSE(std::filesystem::exists(file(kNextUndoFileName)));

  modules.steps.clear();
  app_test::write_file(file(kNextUndoFileName), "torn");
  finish_interrupted_apply(r.app);
  EXPECT_TRUE(modules.steps.empty());
  EXPECT_FALSE(std::filesystem::exists(file(kNextUndoFileName)));
}

TEST_F(CloudFiles, RefusedBeforeAnythingChanges) {
  Snapshot bad = restored_copy();
  bad.app.storage["pylar-cloud-auto"] = json::Value(true);
  EXPECT_EQ(apply_backup_copy(r.app, bad, storage()).error(), kUnsupportedCopyText);
  // The present preferences must themselves make a copy.
  json::Object present = storage();
  present["pylar-cloud-auto"] = json::Value(true);
  EXPECT_EQ(apply_backup_copy(r.app, restored_copy(), present).error(), kUnsupportedCopyText);
  app_test::write_file(modules.crosshair, "[1,2]");
  EXPECT_EQ(apply_backup_copy(r.app, restored_copy(), storage()).error(), kUnsupportedCopyText);
  EXPECT_TRUE(modules.steps.empty());
  EXPECT_FALSE(std::filesystem::exists(file(kUndoFileName)));
}

TEST_F(CloudFiles, VersionTwoCopyLeavesZoomMetricsAndProfiles) {
  Snapshot copy = restored_copy();
  copy.v = 2;
  copy.app.zoom.reset();
  copy.app.metrics.reset();
  copy.app.screenfit.reset();
  copy.app.crosshair = *json::parse(R"({"active":[1],"x":true})");
  const auto zoom_before = modules.zoom;
  auto result = apply_backup_copy(r.app, copy, storage());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(modules.steps, (std::vector<std::string>{"stop_zoom", "restore_profiles", "reset_display_filter", "hide_hud",
                                                     "hide_visual_effects", "hide overlay", "hide fps-overlay",
                                                     "crosshair_path"}));
  ASSERT_TRUE(modules.restored_profiles.has_value());
  EXPECT_FALSE(modules.restored_profiles->has_value());
  EXPECT_EQ(modules.zoom, zoom_before);
  // A crosshair without an "active" object is written unchanged.
  EXPECT_EQ(app_test::read_file(modules.crosshair), R"({"active":[1],"x":true})");
  EXPECT_FALSE(result->zoom || result->metrics || result->screenfit);
}

// Each undo keeps the settings it replaces, so undos alternate between two states.
TEST_F(CloudFiles, TwoUndosAlternate) {
  const std::string original = app_test::read_file(modules.crosshair);
  ASSERT_TRUE(apply_backup_copy(r.app, restored_copy(), storage()));
  const std::string restored = app_test::read_file(modules.crosshair);
  ASSERT_NE(original, restored);

  // The page has applied the restored preferences by now.
  const json::Object restored_storage{{"pylar-ui", restored_copy().app.storage.at("pylar-ui")}};
  auto first = cloud_undo_restore(r.app, restored_storage);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(app_test::read_file(modules.crosshair), R"({"active":{"autoToggle":false,"enabled":false,"size":4},"presets":[]})");
  EXPECT_TRUE(modules.zoom.zoom);
  EXPECT_TRUE(modules.profiles.entries.empty());
  EXPECT_TRUE(first->storage.contains("pylar-vision"));

  auto second = cloud_undo_restore(r.app, json::Object{});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(app_test::read_file(modules.crosshair), restored);
  EXPECT_FALSE(modules.zoom.zoom);
  EXPECT_TRUE(modules.profiles.entries.contains("cs2.exe"));
  EXPECT_EQ(second->storage.at("pylar-ui"), restored_storage.at("pylar-ui"));
  EXPECT_FALSE(state().busy);
}

// The busy flag is clear after every way out of an undo once it was taken, and untouched before.
TEST_F(CloudFiles, UndoBusyFlagOnEveryWayOut) {
  const json::Object no_storage{{"currentStorage", json::Object{}}};
  EXPECT_EQ(r.failure_of(r.call_from("game-panel", "cloud_undo_restore", no_storage)), app::kRequiresMainWindowText);
  EXPECT_EQ(cloud_undo_restore(r.app, {}).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(state().busy);

  state().busy = true;
  EXPECT_EQ(cloud_undo_restore(r.app, {}).error(), kBusyText);
  EXPECT_TRUE(state().busy);
  state().busy = false;

  write_undo_text(R"({"v":3,"app":{},"extra":1})");
  EXPECT_EQ(cloud_undo_restore(r.app, {}).error(), kDamagedLocalCopyText);
  EXPECT_FALSE(state().busy);

  // Too long to be one: refused unread.
  app_test::write_file(file(kUndoFileName), std::string(kMaxCloudFileBytes + 1, 'x'));
  EXPECT_EQ(cloud_undo_restore(r.app, {}).error(), kDamagedLocalCopyText);
  EXPECT_FALSE(state().busy);

  // Protected by another user of the machine.
  platform::host::HostDataProtection other(r.state.state(), "uid-someone-else");
  const std::string text = serialize_snapshot(restored_copy());
  auto blob = other.protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  app_test::write_file(file(kUndoFileName), std::string(blob->begin(), blob->end()));
  EXPECT_EQ(cloud_undo_restore(r.app, {}).error(), data_files::protection_failed_text);
  EXPECT_FALSE(state().busy);

  write_undo_text(serialize_snapshot(restored_copy()));
  modules.fail_at = "store_zoom";
  EXPECT_EQ(cloud_undo_restore(r.app, {}).error(), "failed: store_zoom");
  EXPECT_FALSE(state().busy);

  modules.fail_at.clear();
  modules.throw_at = "hide_hud";
  EXPECT_THROW((void)cloud_undo_restore(r.app, {}), std::runtime_error);
  EXPECT_FALSE(state().busy);

  modules.throw_at.clear();
  EXPECT_TRUE(cloud_undo_restore(r.app, {}));
  EXPECT_FALSE(state().busy);
}

TEST_F(CloudFiles, BuiltCopyHasEveryPartAndNoAudio) {
  std::map<std::string, json::Value> page{{"pylar-audio-v1", json::Value(1)}, {"pylar-ui", json::Value(2)}};
  auto copy = build_backup_copy(r.app, page);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->v, 3u);
  EXPECT_FALSE(copy->app.storage.contains("pylar-audio-v1"));
  EXPECT_TRUE(copy->app.zoom && copy->app.metrics && copy->app.screenfit);
  EXPECT_EQ(copy->app.battery, LegacyBattery{});
  page["pylar-cloud-auto"] = json::Value(true);
  EXPECT_EQ(build_backup_copy(r.app, page).error(), kUnsupportedCopyText);
  modules.profiles.entries["Bad.exe"] = {};
  EXPECT_EQ(build_backup_copy(r.app, {}).error(), "Некорректное имя процесса в профиле ScreenFit");

  auto id = new_copy_id(r.host.platform().processes);
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_copy_id(*id));
  r.state.fail_call("random.bytes", 5, 1);
  EXPECT_EQ(new_copy_id(r.host.platform().processes).error(), data_files::no_random_text);
}

// The program's own modules, ScreenFit's hooks stood in for in memory: a restore writes the zoom,
// metrics and crosshair files through their modules and hides the overlays; the undo puts the
// files back.
struct WiredModules : app::ModuleSettings {
  screenfit::Profiles profiles;
  std::optional<std::string> validate_profiles(const screenfit::Profiles&) override { return std::nullopt; }
  shell::Result<screenfit::Profiles> profiles_for_backup(const shell::AppHandle&) override { return profiles; }
  shell::Result<void> restore_profiles(const shell::AppHandle&, std::optional<screenfit::Profiles> given) override {
    if (given) profiles = *given;
    return {};
  }
};

TEST(CloudRestore, ThroughTheProgramsModules) {
  app_test::Running r;
  WiredModules modules;
  auto& state = r.app.state<CloudState>();
  state.modules = &modules;
  ASSERT_TRUE(r.app.window("overlay")->show());

  Snapshot copy;
  copy.app.storage["pylar-ui"] = json::Value(1);
  copy.app.crosshair = *json::parse(R"({"active":{"enabled":true}})");
  copy.app.zoom = visual_capture::default_config();
  copy.app.zoom->zoom_steps = {2, 4};
  copy.app.metrics = system_metrics::default_settings();
  copy.app.metrics->pingHost = "8.8.8.8";
  copy.app.screenfit = screenfit::Profiles{};
  auto restored = apply_backup_copy(r.app, copy, json::Object{});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(app_test::read_file(r.data / "pylar-crosshair.json"), R"({"active":{"autoToggle":false,"enabled":false}})");
  EXPECT_NE(app_test::read_file(r.data / "system-metrics.json").find("8.8.8.8"), std::string::npos);
  EXPECT_NE(app_test::read_file(r.data / "zoom-visuals.json").find(R"("zoomSteps":[2.0,4.0])"), std::string::npos);
  EXPECT_FALSE(*r.app.window("overlay")->is_visible());
  EXPECT_EQ(system_metrics::current_settings(r.app.state<system_metrics::MetricsState>()).pingHost, "8.8.8.8");

  auto undone = cloud_undo_restore(r.app, json::Object{});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(system_metrics::current_settings(r.app.state<system_metrics::MetricsState>()).pingHost, "1.1.1.1");
  EXPECT_EQ(visual_capture::main_window_zoom_settings(r.app)->zoom_steps, visual_capture::default_config().zoom_steps);
  state.modules = state.own_modules.get();

  // The program's own modules build a copy that carries ScreenFit's profiles.
  auto built = build_backup_copy(r.app, {});
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(built->app.screenfit.has_value());
}

}  // namespace
}  // namespace cloud
