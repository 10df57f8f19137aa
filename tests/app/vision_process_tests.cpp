// The Vision filter and the night schedule in the real executable: a kill with a filter on
// screen, the next start, and the exit.

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include "app/launcher.h"
#include "modules/night/night.h"
#include "shell/client.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using platform::host::TestState;

struct VisionProgram {
  VisionProgram(TestState& state, const fs::path& data)
      : app(state, {"--tray"}, {"PYLARIX_DATA_DIR=" + data.string(), "TZ=UTC"}) {
    if (!app.wait_ready()) throw std::runtime_error("not ready: " + app.standard_error());
  }
  std::unique_ptr<shell_test::Channel> main() {
    auto channel = std::make_unique<shell_test::Channel>();
    if (!channel->open(app.port(), shell_test::token_of(*member(app.window("main"), "url").as_string()))) {
      throw std::runtime_error("cannot open main");
    }
    return channel;
  }
  Pylarix app;
};

struct VisionFiles {
  VisionFiles() {
    std::string pattern = (fs::temp_directory_path() / "pylarix-vision-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    data = pattern;
  }
  ~VisionFiles() { fs::remove_all(data); }
  fs::path marker() const { return data / night::kMarkerFileName; }
  fs::path data;
};

TEST(VisionProcess, AKilledProgramsFilterIsUndoneAtTheNextStart) {
  TestState state;
  VisionFiles files;
  const night::VisionSettings settings{80, 140, 0.7f, 150, -30, -60};
  {
    VisionProgram first(state, files.data);
    auto applied = first.main()->call("apply_display_filter",
                                      json::Object{{"settings", json::Array{80, 140, 0.7, 150, -30, -60}}});
    ASSERT_TRUE(applied.ok) << json::write(applied.value);
    ASSERT_EQ(state.display_color().matrix, night::color_matrix(settings));
    ::kill(first.app.pid(), SIGKILL);
    ASSERT_TRUE(first.app.wait_exit());
  }
  EXPECT_EQ(state.display_color().matrix, night::color_matrix(settings)) << "the filter outlived the process";
  EXPECT_EQ(state.display_color().ramp, night::gamma_ramp(0.7f));
  EXPECT_TRUE(fs::exists(files.marker()));

  VisionProgram second(state, files.data);
  EXPECT_EQ(state.display_color().matrix, night::identity_matrix());
  EXPECT_EQ(state.display_color().ramp, night::linear_ramp());
  EXPECT_FALSE(fs::exists(files.marker()));
  auto status = second.main()->call("night_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(*status.value.find("message"), json::Value(std::string(night::kLocalTimeText)));
  EXPECT_EQ(second.app.quit(), 0);
}

TEST(VisionProcess, AnUnconfirmedRecoveryBlocksUntilTheUserResets) {
  TestState state;
  VisionFiles files;
  {
    VisionProgram first(state, files.data);
    ASSERT_TRUE(first.main()->call("apply_display_filter",
                                   json::Object{{"settings", json::Array{120, 100, 1, 100, 0, 0}}}).ok);
    ::kill(first.app.pid(), SIGKILL);
    ASSERT_TRUE(first.app.wait_exit());
  }
  state.set_display_color_switch("ramp-refused", true);
  VisionProgram second(state, files.data);
  auto main = second.main();
  auto refused = main->call("apply_display_filter", json::Object{{"settings", json::Array{100, 100, 1, 100, 0, 0}}});
  EXPECT_EQ(refused.value, json::Value(std::string(night::kRecoveryIncompleteText)));
  EXPECT_EQ(*main->call("night_status").value.find("message"), json::Value(std::string(night::kRecoveryIncompleteText)));
  state.set_display_color_switch("ramp-refused", false);
  ASSERT_TRUE(main->call("reset_display_filter").ok);
  EXPECT_FALSE(fs::exists(files.marker()));
  EXPECT_TRUE(main->call("apply_display_filter", json::Object{{"settings", json::Array{100, 100, 1, 100, 0, 0}}}).ok);
  EXPECT_EQ(second.app.quit(), 0);
}

// The schedule thread lays the warmth on within about a second; the exit takes it away.
TEST(VisionProcess, TheNightThreadWarmsTheDisplayAndTheExitResetsIt) {
  TestState state;
  VisionFiles files;
  VisionProgram program(state, files.data);
  const time_t now = ::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  const int minute = utc.tm_hour * 60 + utc.tm_min;
  const int start = (minute + 1440 - 1) % 1440;
  auto status = program.main()->call(
      "night_settings", json::Object{{"settings", json::Object{{"enabled", true}, {"start", start},
                                                               {"end", (start + 120) % 1440}, {"ramp", 0}, {"strength", 40}}}});
  ASSERT_TRUE(status.ok) << json::write(status.value);
  EXPECT_EQ(*status.value.find("active"), json::Value(true));
  const auto warm = night::color_matrix(night::VisionSettings{100, 100, 1, 100, 0, 40});
  EXPECT_TRUE(eventually([&] { return state.display_color().matrix == warm; }));

  // Reset by hand: paused for tonight, and the thread leaves the display neutral.
  ASSERT_TRUE(program.main()->call("reset_display_filter").ok);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(state.display_color().matrix, night::identity_matrix());
  EXPECT_EQ(*program.main()->call("night_status").value.find("paused"), json::Value(true));

  ASSERT_TRUE(program.main()->call("apply_display_filter",
                                   json::Object{{"settings", json::Array{100, 100, 1.3, 100, 0, 0}}}).ok);
  EXPECT_EQ(program.app.quit(), 0);
  EXPECT_EQ(state.display_color().matrix, night::identity_matrix());
  EXPECT_EQ(state.display_color().ramp, night::linear_ramp());
  EXPECT_FALSE(fs::exists(files.marker()));
}

}  // namespace
}  // namespace app_test
