// The list, the preview and the restore against the loopback HTTPS test service, the settings
// written through recording modules.
#include <gtest/gtest.h>

#include "app/window_rules.h"
#include "modules/cloud/online_fixture.h"
#include "modules/cloud/restore.h"

namespace cloud {
namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";

struct Restore : OnlineCloud {
  // A copy that differs from the modules' present settings.
  Snapshot copy() {
    Snapshot snapshot;
    snapshot.app.storage["pylar-ui"] = json::Value("light");
    snapshot.app.crosshair = *json::parse(R"({"active":{"enabled":true,"size":9}})");
    snapshot.app.zoom = visual_capture::default_config();
    snapshot.app.metrics = system_metrics::default_settings();
    snapshot.app.metrics->intervalMs = 2000;
    snapshot.app.screenfit = screenfit::Profiles{};
    return snapshot;
  }
  void put(const std::string& body, const std::string& id = kId) { service->put_copy(kToken, id, body); }
  shell::Result<json::AsReceived> list() { return await(cloud_list(r.app)); }
  shell::Result<Snapshot> preview(std::string id) {
    return await(cloud_preview(r.app, std::move(id)));
  }
  shell::Result<AppSettings> restore(std::string id = kId) {
    return await(cloud_restore(r.app, std::move(id), json::Object{}));
  }
  // Nothing of the present settings changed, no undo copy written.
  void expect_nothing_written() {
    EXPECT_TRUE(modules.steps.empty());
    EXPECT_FALSE(std::filesystem::exists(file(kUndoFileName)));
    EXPECT_EQ(app_test::read_file(modules.crosshair), R"({"active":{"enabled":true,"size":4},"presets":[]})");
    EXPECT_FALSE(state().busy);
  }
};

// The list is passed on as the JSON value it is, of any kind, its members in the service's order;
// anything else is a damaged list.
TEST_F(Restore, ListAsTheServiceSendsIt) {
  const std::string damaged(kDamagedListText);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "[]"},
      {"{}", "{}"},
      {"42", "42"},
      {"null", "null"},
      {" \n{\"used\":10,\"snapshots\":[{\"size\":10,\"id\":\"" + kId + "\"}]} \r\n",
       "{\"used\":10,\"snapshots\":[{\"size\":10,\"id\":\"" + kId + "\"}]}"},
      {"", damaged},
      {"  ", damaged},
      {"[1] x", damaged},
      {"[1][2]", damaged},
      {"{\"used\":", damaged},
  };
  for (const auto& [body, expected] : cases) {
    service->respond(R"({"method":"GET","path":"/api/cloud/settings","body":)" + json::write(json::Value(body)) + "}");
    auto listed = list();
    EXPECT_EQ(listed ? json::write(*listed) : listed.error(), expected) << body;
  }
  EXPECT_EQ(r.failure_of(r.call_from("game-panel", "cloud_list")), app::kRequiresMainWindowText);
  EXPECT_EQ(requests("GET").size(), cases.size());
  // The service's own list of what it holds.
  put(serialize_snapshot(copy()));
  auto listed = list();
  ASSERT_TRUE(listed) << listed.error();
  const json::Value* snapshots = listed->value.find("snapshots");
  ASSERT_TRUE(snapshots && snapshots->as_array());
  ASSERT_EQ(snapshots->as_array()->size(), 1u);
  EXPECT_EQ(*(*snapshots->as_array())[0].find("id")->as_string(), kId);
  connect("");
  EXPECT_EQ(outcome(list()), kNoAccountText);
}

TEST_F(Restore, PreviewChecksTheIdTheBodyAndTheCopy) {
  put(serialize_snapshot(copy()));
  auto shown = preview(kId);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, copy());
  EXPECT_EQ(path_of(requests("GET").back()), "/api/cloud/settings/" + kId);

  // No request for an id this program cannot have made.
  service->clear_log();
  for (const std::string& id :
       std::vector<std::string>{"0123456789ABCDEF0123456789ABCDEF", kId.substr(1), kId + "0", "../" + kId.substr(3), ""}) {
    EXPECT_EQ(outcome(preview(id)), kBadCopyIdText) << id;
  }
  EXPECT_TRUE(service->requests().as_array()->empty());
  EXPECT_EQ(r.failure_of(r.call_from("game-panel", "cloud_preview", json::Object{{"id", kId}})),
            app::kRequiresMainWindowText);

  Snapshot unsupported = copy();
  unsupported.app.storage["pylar-cloud-auto"] = json::Value(true);
  Snapshot no_zoom = copy();
  no_zoom.app.zoom.reset();
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {serialize_snapshot(copy()) + " \n", "ok"},
      {serialize_snapshot(copy()) + "x", std::string(kDamagedCopyText)},
      {R"({"v":3,"app":{},"extra":1})", std::string(kDamagedCopyText)},
      {"", std::string(kDamagedCopyText)},
      {serialize_snapshot(unsupported), std::string(kUnsupportedCopyText)},
      {serialize_snapshot(no_zoom), std::string(kNoZoomText)},
  };
  for (const auto& [body, expected] : bodies) {
    put(body);
    EXPECT_EQ(outcome(preview(kId)), expected) << body;
  }
  EXPECT_EQ(outcome(preview("fedcba9876543210fedcba9876543210")), kCloudNotEnabledText);
  EXPECT_TRUE(modules.steps.empty());
}

TEST_F(Restore, RestoreAppliesTheFetchedCopy) {
  put(serialize_snapshot(copy()));
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(modules.steps.front(), "stop_zoom");
  EXPECT_EQ(modules.steps.back(), "crosshair_path");
  EXPECT_EQ(modules.metrics.intervalMs, 2000u);
  EXPECT_EQ(json::write(restored->crosshair), R"({"active":{"autoToggle":false,"enabled":false,"size":9}})");
  EXPECT_EQ(app_test::read_file(modules.crosshair), json::write(restored->crosshair));
  EXPECT_TRUE(std::filesystem::exists(file(kUndoFileName)));
  EXPECT_FALSE(state().busy);
}

// Every way a restore ends before the apply leaves the settings as they were and the flag clear,
// so the next restore is not refused as busy.
TEST_F(Restore, FailuresBeforeTheApplyChangeNothing) {
  EXPECT_EQ(outcome(restore("0123456789ABCDEF0123456789ABCDEF")), kBadCopyIdText);
  put("{}");
  EXPECT_EQ(outcome(restore()), kDamagedCopyText);
  service->respond(R"({"method":"GET","status":503})");
  EXPECT_EQ(outcome(restore()), kCloudNotEnabledText);
  Snapshot version_one = copy();
  version_one.v = 1;
  put(serialize_snapshot(version_one));
  EXPECT_EQ(outcome(restore()), kUnsupportedCopyText);
  expect_nothing_written();

  // No connection: refused before anything is sent.
  service->clear_log();
  connect("");
  EXPECT_EQ(outcome(restore()), kNoAccountText);
  EXPECT_TRUE(service->requests().as_array()->empty());
  expect_nothing_written();

  // Refused before the flag: it stays as its holder left it.
  connect("acc-1");
  state().busy = true;
  EXPECT_EQ(r.failure_of(r.call_from("game-panel", "cloud_restore",
                                      json::Object{{"id", kId}, {"currentStorage", json::Object{}}})),
            app::kRequiresMainWindowText);
  EXPECT_EQ(outcome(restore()), kBusyText);
  EXPECT_TRUE(state().busy);
  state().busy = false;

  put(serialize_snapshot(copy()));
  EXPECT_EQ(outcome(restore()), "ok");
}

// The account changes while the copy is on its way: the copy is dropped and nothing is written.
TEST_F(Restore, AccountChangedDuringTheFetch) {
  put(serialize_snapshot(copy()));
  service->respond(R"({"method":"GET","path":"/)" + kId + R"(","hold":"fetch"})");
  auto running = start(cloud_restore(r.app, kId, json::Object{}));
  ASSERT_TRUE(arrived("GET"));
  connect("acc-2");
  release("fetch");
  EXPECT_EQ(outcome(running.get()), kAccountChangedRestoreText);
  expect_nothing_written();

  // A restore that fails in the apply puts back what the apply wrote, keeps the undo copy as it
  // was (none), and clears the flag.
  connect("acc-1");
  modules.fail_at = "store_zoom";
  modules.fail_once = true;
  EXPECT_EQ(outcome(restore()), "failed: store_zoom");
  EXPECT_FALSE(std::filesystem::exists(file(kUndoFileName)));
  EXPECT_FALSE(std::filesystem::exists(file(kNextUndoFileName)));
  EXPECT_FALSE(state().busy);
}

}  // namespace
}  // namespace cloud
