// The metrics stream of the real executable: the main page's metrics view asks to see metrics and
// hears "metrics-update" with this machine's processor and memory figures and a scripted ping.

#include <gtest/gtest.h>

#include "app/launcher.h"
#include "app/page.h"
#include "app/scripted_game.h"
#include "platform/host/host_platform.h"
#include "presentmon/script.h"
#include "system_programs/script.h"

namespace app_test {
namespace {

using platform::host::TestState;

TEST(MetricsStream, AMetricsViewInMainReceivesLiveSamples) {
  TestState state;
  system_programs::ping_replies(platform::host::StateFolder(state.folder()), "1.1.1.1", "17");
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {"metrics-update"});

  auto early = main.call("collect_metrics");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, json::Value("Ожидаем измерение"));

  // The view asks every second while it is shown, as the page does.
  std::vector<json::Value> samples;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (samples.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    auto asked = main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    ASSERT_TRUE(asked.ok) << json::write(asked.value);
    for (std::string event = main.next_event(); event != "none"; event = main.next_event()) {
      ASSERT_TRUE(event.starts_with("metrics-update ")) << event;
      auto payload = json::parse(event.substr(15));
      ASSERT_TRUE(payload);
      samples.push_back(*payload);
    }
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_GE(samples.size(), 2u) << app.standard_error();
  const json::Value& second = samples[1];
  EXPECT_EQ(member(second, "ping"), json::Value(17.0));
  EXPECT_EQ(member(second, "packetLoss"), json::Value(0.0));
  EXPECT_EQ(member(second, "pingMessage"), json::Value(""));
  ASSERT_TRUE(member(second, "ram").is_number());
  EXPECT_GT(member(second, "ram").to_double(), 0.0);
  EXPECT_LE(member(second, "ram").to_double(), 100.0);
  EXPECT_TRUE(member(second, "cpu").is_number()) << "the system times advanced between two samples";
  EXPECT_TRUE(member(second, "ownCpu").is_number()) << json::write(second);
  EXPECT_EQ(member(member(second, "settings"), "pingHost"), json::Value("1.1.1.1"));
  EXPECT_TRUE(member(samples[0], "ownCpu").is_null()) << "the first sample of a collector";
  EXPECT_EQ(system_programs::calls(platform::host::StateFolder(state.folder()), system_programs::kPingCalls).front(),
            (std::vector<std::string>{"-n", "1", "-w", "450", "1.1.1.1"}));

  auto collected = main.call("collect_metrics");
  ASSERT_TRUE(collected.ok) << json::write(collected.value);

  auto refused = Page(app.port(), token_of(app, "fps-overlay"), {}).call("metrics_panel_visibility",
                                                                          json::Object{{"visible", true}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value("Требуется окно панели"));
  EXPECT_EQ(app.quit(), 0);
}

// A game in front, measured while the metrics view of "main" asks and no longer once it stops.
TEST(MetricsStream, AutomaticFrameCollectionLastsAsLongAsAConsumer) {
  TestState state;
  const std::uint32_t pid = add_scripted_game(state, "Game", "16.667").pid;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {"metrics-update"});

  ASSERT_TRUE(main.call("metrics_panel_visibility", json::Object{{"visible", true}}).ok);
  json::Value status;
  ASSERT_TRUE(eventually([&] {
    // asked again, as the page does every second: a loaded machine may take the 3 s for the start
    main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    status = main.call("frame_status").value;
    return member(status, "running") == json::Value(true) && member(status, "autoMode") == json::Value(true);
  })) << json::write(status);

  // The samples carry the frame status of the game in front.
  json::Value frames;
  ASSERT_TRUE(eventually([&] {
    main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    for (std::string event = main.next_event(); event != "none"; event = main.next_event()) {
      auto payload = json::parse(event.substr(std::string_view("metrics-update ").size()));
      if (payload) frames = member(*payload, "frames");
    }
    return member(frames, "pid") == json::Value(static_cast<std::uint64_t>(pid));
  })) << json::write(frames);
  EXPECT_EQ(member(frames, "autoMode"), json::Value(true));
  EXPECT_EQ(member(frames, "running"), json::Value(true));

  // The request lapses after 3 s; with nothing else needing metrics the automatic run ends.
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "running") == json::Value(false); }));
  EXPECT_TRUE(eventually([&] { return presentmon_script::open_sessions(state.state()).empty(); }));

  // A run started by hand outlives the consumers. The metrics thread forgets its last sample in the
  // pass that finds no consumer, the same pass that ends an automatic run; a sample of a later
  // pass, asked for afterwards, shows what that pass left running.
  ASSERT_TRUE(main.call("frame_start", json::Object{{"pid", static_cast<std::uint64_t>(pid)}}).ok);
  ASSERT_TRUE(eventually([&] {
    main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    return main.call("collect_metrics").ok;
  }));
  ASSERT_TRUE(main.call("metrics_panel_visibility", json::Object{{"visible", false}}).ok);
  ASSERT_TRUE(eventually([&] { return !main.call("collect_metrics").ok; })) << "no pass without a consumer";
  while (main.next_event() != "none") {
  }
  json::Value later;
  ASSERT_TRUE(eventually([&] {
    main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    for (std::string event = main.next_event(); event != "none"; event = main.next_event()) {
      auto payload = json::parse(event.substr(std::string_view("metrics-update ").size()));
      if (payload) later = member(*payload, "frames");
    }
    return !later.is_null();
  }));
  EXPECT_EQ(member(later, "running"), json::Value(true)) << json::write(later);
  EXPECT_EQ(member(later, "autoMode"), json::Value(false));
  EXPECT_EQ(app.quit(), 0);
}

// The program ends automatic collection once the view's request lapses (a busy page, a heartbeat
// late by more than 3 s); the view's next heartbeat starts it again.
TEST(MetricsStream, AViewThatKeepsShowingGetsBackTheCollectionTheProgramEnded) {
  TestState state;
  add_scripted_game(state, "Game", "16.667");
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  const auto automatic_runs = [&] {
    const json::Value status = main.call("frame_status").value;
    return member(status, "running") == json::Value(true) && member(status, "autoMode") == json::Value(true);
  };
  ASSERT_TRUE(eventually([&] {
    main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    return automatic_runs();
  }));
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "running") == json::Value(false); }));
  EXPECT_TRUE(eventually([&] {
    main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    return automatic_runs();
  })) << "the view never said false, so it counts as still showing, and yet nothing measures for it";
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace app_test
