// The settings backup in the real executable against the loopback HTTPS test service, reached with
// the shipped service address through the simulated platform's name table: back up, change,
// restore and undo; a copy queued when the program is killed goes out once it runs again; and
// requests the service holds keep no other command and no exit waiting.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>

#include "app/kill_points.h"
#include "app/launcher.h"
#include "app/page.h"
#include "modules/cloud/cloud.h"
#include "modules/cloud/connection.h"
#include "core/data_files/data_files.h"
#include "platform/host/host_platform.h"
#include "web_service/web_service.h"

namespace app_test {
namespace {

using platform::host::TestState;

const std::string kToken = "tok-e2e-0123";

struct CloudProgram : ::testing::Test {
  TestState state;
  web_service_test::WebService service{{"api.pylarix.app"}};
  std::filesystem::path data = state.folder() / "data";

  void SetUp() override {
    service.serve(state.state(), "api.pylarix.app");
    // The program's stored connection, as a sign-in would leave it, protected for this user.
    std::filesystem::create_directories(data);
    platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
    const std::string text = json::write(cloud::StoredConnection{std::nullopt, "acc-e2e", kToken});
    auto blob = data_files::dpapi_transform(
        host.platform().data_protection,
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), data_files::Transform::protect);
    ASSERT_TRUE(blob);
    std::ofstream(data / std::string(cloud::kConnectionFileName), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
  }
  std::unique_ptr<Pylarix> start() {
    auto app = std::make_unique<Pylarix>(state, std::vector<std::string>{"--tray"},
                                         std::vector<std::string>{"PYLARIX_DATA_DIR=" + data.string()});
    return app;
  }
  // Whether the service holds `count` requests under `name` at once (at once: timeout 0).
  bool held(const std::string& name, int count, int timeout_s = 60) {
    const json::Value reply = service.command(json::write(
        json::Object{{"op", "wait_held"}, {"name", name}, {"count", count}, {"timeout", timeout_s}}));
    return reply.find("ok") && *reply.find("ok") == json::Value(true);
  }
  std::vector<std::string> put_ids() {
    std::vector<std::string> ids;
    const json::Value log = service.requests();
    for (const json::Value& request : *log.as_array()) {
      if (*request.find("method")->as_string() != "PUT") continue;
      const std::string path = *request.find("path")->as_string();
      ids.push_back(path.substr(path.rfind('/') + 1));
    }
    return ids;
  }
};

// The three settings the test changes, read through the page's commands.
struct Settings {
  json::Value crosshair_size, metrics_interval, zoom;
  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings read_settings(Page& main) {
  const json::Value crosshair = main.call("load_config").value;
  auto metrics = main.call("metrics_settings");
  auto zoom = main.call("get_zoom_settings");
  return {member(member(crosshair, "active"), "size"), member(metrics.value, "intervalMs"), member(zoom.value, "zoom")};
}

void change_settings(Page& main) {
  json::Value crosshair = main.call("load_config").value;
  (*crosshair.as_object())["active"].as_object()->insert_or_assign("size", json::Value(33));
  ASSERT_TRUE(main.call("save_config", json::Object{{"config", crosshair}}).ok);
  json::Value metrics = main.call("metrics_settings").value;
  const bool slow = member(metrics, "intervalMs") == json::Value(std::uint64_t{5000});
  metrics.as_object()->insert_or_assign("intervalMs", json::Value(std::uint64_t{slow ? 500u : 5000u}));
  auto configured = main.call("metrics_configure", json::Object{{"settings", metrics}});
  ASSERT_TRUE(configured.ok) << json::write(configured.value);
  json::Value zoom = main.call("get_zoom_settings").value;
  zoom.as_object()->insert_or_assign("zoom", json::Value(!*member(zoom, "zoom").as_bool()));
  auto saved = main.call("save_zoom_settings", json::Object{{"config", zoom}});
  ASSERT_TRUE(saved.ok) << json::write(saved.value);
}

TEST_F(CloudProgram, BackUpChangeRestoreAndUndo) {
  auto app = start();
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  Page main(app->port(), token_of(*app, "main"), {});
  const json::Object storage{{"pylar-ui", json::Object{{"theme", "dark"}}}};

  const Settings before = read_settings(main);
  auto backed_up = main.call("cloud_backup", json::Object{{"storage", storage}});
  ASSERT_TRUE(backed_up.ok) << json::write(backed_up.value);
  EXPECT_EQ(backed_up.value, json::Value("Настройки загружены в облако"));
  EXPECT_EQ(main.call("cloud_backup", json::Object{{"storage", storage}}).value,
            json::Value("Эти настройки уже сохранены в облаке"));

  change_settings(main);
  const Settings changed = read_settings(main);
  ASSERT_NE(changed.crosshair_size, before.crosshair_size);
  ASSERT_NE(changed.metrics_interval, before.metrics_interval);
  ASSERT_NE(changed.zoom, before.zoom);

  auto listed = main.call("cloud_list");
  ASSERT_TRUE(listed.ok) << json::write(listed.value);
  const json::Value snapshots = member(listed.value, "snapshots");
  ASSERT_EQ(snapshots.as_array()->size(), 1u);
  const json::Value id = member((*snapshots.as_array())[0], "id");
  EXPECT_EQ(member(listed.value, "used"), member((*snapshots.as_array())[0], "size"));

  auto previewed = main.call("cloud_preview", json::Object{{"id", id}});
  ASSERT_TRUE(previewed.ok) << json::write(previewed.value);
  EXPECT_EQ(member(member(member(previewed.value, "app"), "metrics"), "intervalMs"), before.metrics_interval);
  EXPECT_EQ(member(member(previewed.value, "app"), "storage"), json::Value(storage));

  auto restored = main.call("cloud_restore", json::Object{{"id", id}, {"currentStorage", json::Object{}}});
  ASSERT_TRUE(restored.ok) << json::write(restored.value);
  EXPECT_EQ(member(restored.value, "storage"), json::Value(storage));
  EXPECT_EQ(read_settings(main), before);
  // The restored crosshair comes back switched off.
  EXPECT_EQ(member(member(main.call("load_config").value, "active"), "enabled"), json::Value(false));
  EXPECT_EQ(member(main.call("cloud_status").value, "hasRollback"), json::Value(true));

  auto undone = main.call("cloud_undo_restore", json::Object{{"currentStorage", storage}});
  ASSERT_TRUE(undone.ok) << json::write(undone.value);
  EXPECT_EQ(read_settings(main), changed);
  EXPECT_EQ(app->quit(), 0);
}

// Killed while the upload is on its way: the copy is still queued, and the next start sends it
// under the same id, so the service holds it once.
TEST_F(CloudProgram, QueuedCopySurvivesAKill) {
  auto app = start();
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  {
    Page main(app->port(), token_of(*app, "main"), {});
    service.respond(R"({"method":"PUT","hold":"upload"})");
    shell_test::Channel channel;
    ASSERT_TRUE(channel.open(app->port(), token_of(*app, "main")));
    (void)channel.invoke("cloud_backup", json::Object{{"storage", json::Object{}}});
    ASSERT_TRUE(eventually([&] { return put_ids().size() == 1; })) << app->standard_error();
    EXPECT_TRUE(std::filesystem::exists(data / "cloud-pending.bin"));
    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    EXPECT_EQ(app->wait_exit(), 128 + SIGKILL);
    channel.close();
  }
  // The service got the body after all; only its answer was lost.
  (void)service.command(R"({"op":"release","name":"upload"})");
  const std::string id = put_ids().front();

  app = start();
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  Page main(app->port(), token_of(*app, "main"), {});
  // The upload thread removes the queue when the service confirms the copy, then sets the message.
  ASSERT_TRUE(eventually([&] {
    return member(main.call("cloud_status").value, "message") == json::Value("Настройки загружены в облако");
  })) << json::write(main.call("cloud_status").value);
  EXPECT_EQ(member(main.call("cloud_status").value, "pending"), json::Value(false));
  EXPECT_EQ(put_ids(), (std::vector<std::string>{id, id}));
  const json::Value copies = service.copies(kToken);
  EXPECT_EQ(copies.as_object()->size(), 1u);
  EXPECT_TRUE(copies.find(id));
  EXPECT_EQ(app->quit(), 0);
}

// An undo killed at each of its writes: the undo copy written beside the old one, each settings
// file before and after it takes its place, and the undo copy's own move. At the next start the
// settings are wholly those from before the undo or wholly those after it, and the undo copy holds
// the others, so a further undo brings them back.
TEST_F(CloudProgram, AnUndoKilledAtEachWriteLosesNoSettings) {
  Settings a, b;
  const json::Object storage{{"pylar-ui", json::Object{{"theme", "dark"}}}};
  {
    auto app = start();
    ASSERT_TRUE(app->wait_ready()) << app->standard_error();
    Page main(app->port(), token_of(*app, "main"), {});
    ASSERT_TRUE(main.call("cloud_backup", json::Object{{"storage", storage}}).ok);
    change_settings(main);
    b = read_settings(main);
    auto listed = main.call("cloud_list");
    const json::Value id = member((*member(listed.value, "snapshots").as_array())[0], "id");
    ASSERT_TRUE(main.call("cloud_restore", json::Object{{"id", id}, {"currentStorage", storage}}).ok);
    a = read_settings(main);
    ASSERT_NE(a, b);
    EXPECT_EQ(app->quit(), 0);
  }
  struct Point {
    std::string file;
    std::optional<AtRename> when;  // none: once the file is flushed
  };
  std::vector<Point> points = {{std::string(cloud::kNextUndoFileName), std::nullopt}};
  for (const char* file : {"screenfit.json", "zoom-visuals.json", "system-metrics.json", "pylar-crosshair.json",
                           "cloud-before-restore.bin"}) {
    points.push_back({file, AtRename::before});
    points.push_back({file, AtRename::after});
  }
  int kept = 0;
  for (const Point& point : points) {
    SCOPED_TRACE(point.file + (point.when ? point.when == AtRename::before ? " before" : " after" : " flushed"));
    {
      auto app = start();
      ASSERT_TRUE(app->wait_ready()) << app->standard_error();
      shell_test::Channel channel;
      ASSERT_TRUE(channel.open(app->port(), token_of(*app, "main")));
      if (point.when) {
        stop_at_rename(state, point.file, *point.when);
      } else {
        state.fail_call("file.stop_after_flush:" + point.file, 0, 1);
      }
      (void)channel.invoke("cloud_undo_restore", json::Object{{"currentStorage", storage}});
      ASSERT_TRUE(stopped_itself(app->pid())) << app->standard_error();
      ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
      EXPECT_EQ(app->wait_exit(), 128 + SIGKILL);
      channel.close();
      state.clear_faults();
    }
    auto app = start();
    ASSERT_TRUE(app->wait_ready()) << app->standard_error();
    Page main(app->port(), token_of(*app, "main"), {});
    const Settings now = read_settings(main);
    const bool undone = now == b;
    EXPECT_TRUE(now == a || undone);
    EXPECT_EQ(member(main.call("cloud_status").value, "hasRollback"), json::Value(true));
    EXPECT_FALSE(std::filesystem::exists(data / std::string(cloud::kNextUndoFileName)));
    auto again = main.call("cloud_undo_restore", json::Object{{"currentStorage", storage}});
    ASSERT_TRUE(again.ok) << json::write(again.value);
    const Settings other = read_settings(main);
    EXPECT_EQ(other, undone ? a : b);
    kept += (now == a || undone) && other == (undone ? a : b);
    // Back to the settings of the restore, with the undo copy holding the changed ones.
    if (!undone) {
      ASSERT_TRUE(main.call("cloud_undo_restore", json::Object{{"currentStorage", storage}}).ok);
    }
    ASSERT_EQ(read_settings(main), a);
    EXPECT_EQ(app->quit(), 0);
  }
  std::printf("undo kill campaign: %d/%zu kills kept both settings\n", kept, points.size());
}

// More online requests than the command layer has blocking threads, all held by the service: the
// other commands answer while every one of them is still held, and each gets its answer once the
// service lets them go.
TEST_F(CloudProgram, HeldOnlineRequestsKeepNoOtherCommandWaiting) {
  auto app = start();
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  Page main(app->port(), token_of(*app, "main"), {});
  service.respond(R"({"method":"GET","path":"/api/cloud/settings","hold":"slow","times":-1})");
  service.respond(R"({"method":"GET","path":"/api/community/presets","hold":"slow","times":-1})");
  shell_test::Channel channel;
  ASSERT_TRUE(channel.open(app->port(), token_of(*app, "main")));
  std::vector<std::uint64_t> online;
  for (int i = 0; i < 8; ++i) online.push_back(channel.invoke("cloud_list"));
  for (int i = 0; i < 8; ++i) {
    online.push_back(channel.invoke("community_list", json::Object{{"sort", "top"}, {"offset", 0}}));
  }
  ASSERT_TRUE(held("slow", 16)) << app->standard_error();

  auto optimizer = main.call("optimizer_status");
  EXPECT_TRUE(optimizer.ok) << json::write(optimizer.value);
  auto screenfit = main.call("screenfit_status");
  EXPECT_TRUE(screenfit.ok) << json::write(screenfit.value);
  EXPECT_TRUE(held("slow", 16, 0)) << "the other commands answered while all sixteen were held";

  (void)service.command(R"({"op":"release","name":"slow"})");
  // The answers come in the order the service gives them.
  std::set<std::uint64_t> waiting(online.begin(), online.end());
  while (!waiting.empty()) {
    auto frame = channel.read();
    ASSERT_TRUE(frame) << app->standard_error();
    if (frame->find("t") && *frame->find("t") != json::Value("r")) continue;
    const std::uint64_t id = *frame->find("id")->as_unsigned();
    EXPECT_TRUE(frame->find("ok")) << json::write(*frame);
    waiting.erase(id);
  }
  channel.close();
  EXPECT_EQ(app->quit(), 0);
}

// The quit with an upload and library requests in flight, all held by the service: the program
// ends without their answers, the copy stays queued, and the next start sends it.
TEST_F(CloudProgram, TheExitCancelsWhatIsInFlightAndTheQueuedCopyGoesNextTime) {
  auto app = start();
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  service.respond(R"({"method":"PUT","hold":"exit"})");
  service.respond(R"({"method":"GET","path":"/api/community/presets","hold":"exit","times":-1})");
  {
    Page main(app->port(), token_of(*app, "main"), {});
    shell_test::Channel channel;
    ASSERT_TRUE(channel.open(app->port(), token_of(*app, "main")));
    (void)channel.invoke("cloud_backup", json::Object{{"storage", json::Object{}}});
    for (int i = 0; i < 7; ++i) (void)channel.invoke("community_list", json::Object{{"sort", "new"}, {"offset", 0}});
    ASSERT_TRUE(held("exit", 8)) << app->standard_error();
    EXPECT_TRUE(std::filesystem::exists(data / "cloud-pending.bin"));
    EXPECT_EQ(app->quit(), 0) << app->standard_error();
    channel.close();
  }
  EXPECT_TRUE(std::filesystem::exists(data / "cloud-pending.bin"));
  ASSERT_EQ(put_ids().size(), 1u);
  const std::string id = put_ids().front();
  (void)service.command(R"({"op":"release","name":"exit"})");

  app = start();
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  Page main(app->port(), token_of(*app, "main"), {});
  ASSERT_TRUE(eventually([&] {
    return member(main.call("cloud_status").value, "message") == json::Value("Настройки загружены в облако");
  })) << json::write(main.call("cloud_status").value);
  EXPECT_EQ(put_ids(), (std::vector<std::string>{id, id}));
  EXPECT_EQ(app->quit(), 0);
}

}  // namespace
}  // namespace app_test
