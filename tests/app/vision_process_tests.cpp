// The Vision filter and the night schedule in the real executable: a kill with a filter on
// screen, the next start, and the exit.

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <random>

#include "app/kill_points.h"
#include "app/launcher.h"
#include "modules/night/night.h"
#include "shell/client.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using platform::host::TestState;

struct VisionProgram {
  VisionProgram(TestState& state, const fs::path& data, const std::string& zone = "UTC")
      : app(state, {"--tray"}, {"PYLARIX_DATA_DIR=" + data.string(), "TZ=" + zone}) {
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

// A local time zone in which a window laid around the present UTC time is not running: a start
// there recovers the display and lays no warmth of its own over it.
constexpr const char* kOutsideTheNight = "PLX+12";

bool neutral(const TestState& state) {
  const auto color = state.display_color();
  return (!color.matrix || *color.matrix == night::identity_matrix()) &&
         (!color.ramp || *color.ramp == night::linear_ramp());
}

// What "vision-night.json" holds: nothing when it is missing; a file that does not read as valid
// settings is torn.
struct SavedSchedule {
  bool present = false;
  std::optional<night::Settings> settings;
};

SavedSchedule saved_schedule(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = night::deserialize_settings(text);
  if (!settings || !night::settings_valid(*settings)) return {true, std::nullopt};
  return {true, *settings};
}

// A night window running now in UTC, with no ramp so the warmth is whole at once.
night::Settings tonight(float strength) {
  const time_t now = ::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  const int minute = utc.tm_hour * 60 + utc.tm_min;
  night::Settings settings;
  settings.enabled = true;
  settings.start = static_cast<std::uint16_t>((minute + 1440 - 1) % 1440);
  settings.end = static_cast<std::uint16_t>((settings.start + 120) % 1440);
  settings.ramp = 0;
  settings.strength = strength;
  return settings;
}

json::Object schedule_argument(const night::Settings& s) {
  return json::Object{{"settings", json::Object{{"enabled", s.enabled}, {"start", int{s.start}}, {"end", int{s.end}},
                                                {"ramp", int{s.ramp}}, {"strength", double{s.strength}}}}};
}

// kill -9 at random moments while Vision changes the display or its schedule: at the recovery
// marker's write and the matrix marker's, during a filter's apply, its reset and the exit's reset,
// at the schedule file's move into place (before and after), and while a schedule lays its warmth.
// The next start puts the colour matrix and the gamma ramp back as they were before the program
// touched them, leaves no marker, and the schedule file is the one from before the change or the
// one after it, whole, and in force.
TEST(VisionProcess, KilledAnywhereInAChangeTheNextStartPutsTheDisplayBack) {
  TestState state;
  VisionFiles files;
  const fs::path schedule_file = files.data / night::kSettingsFileName;
  const fs::path matrix_marker = files.data / night::kMatrixMarkerFileName;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  constexpr int kRounds = 24;
  constexpr int kWays = 9;
  std::optional<night::Settings> saved;  // the schedule in the file, none while there is no file
  int restored = 0;
  ASSERT_TRUE(neutral(state));
  for (int round = 0; round < kRounds; ++round) {
    // Every way comes up in the first rounds, in a random order after that.
    const int way = round < kWays ? round : static_cast<int>(random() % kWays);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", way " + std::to_string(way));
    const auto delay = [&](unsigned most_us) { std::this_thread::sleep_for(std::chrono::microseconds(random() % most_us)); };
    const json::Array filter{80 + static_cast<int>(random() % 50), 60 + static_cast<int>(random() % 90),
                             0.5 + (random() % 150) / 100.0, static_cast<int>(random() % 200),
                             static_cast<int>(random() % 360) - 180, static_cast<int>(random() % 200) - 100};
    const night::Settings attempted = tonight(static_cast<float>(10 + random() % 51));
    {
      // The filter's ways start where no night runs, so that only the apply writes the markers.
      VisionProgram first(state, files.data, way < 5 ? kOutsideTheNight : "UTC");
      auto main = first.main();
      const pid_t pid = first.app.pid();
      std::thread quitting;
      switch (way) {
        case 0:
        case 1:
          state.fail_call(std::string("file.stop_after_flush:") +
                              std::string(way == 0 ? night::kMarkerFileName : night::kMatrixMarkerFileName),
                          0, 1);
          main->invoke("apply_display_filter", json::Object{{"settings", filter}});
          ASSERT_TRUE(stopped_itself(pid)) << first.app.standard_error();
          break;
        case 2:
          main->invoke("apply_display_filter", json::Object{{"settings", filter}});
          delay(5'000);
          break;
        case 3:
          ASSERT_TRUE(main->call("apply_display_filter", json::Object{{"settings", filter}}).ok);
          EXPECT_FALSE(neutral(state)) << "the filter changed nothing";
          main->invoke("reset_display_filter");
          delay(5'000);
          break;
        case 4:
          ASSERT_TRUE(main->call("apply_display_filter", json::Object{{"settings", filter}}).ok);
          quitting = std::thread([&first] {
            try {
              (void)first.app.control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-quit"}});
            } catch (const std::exception&) {  // the program is gone before the request went out
            }
          });
          delay(20'000);
          break;
        case 5:
        case 6:
          stop_at_rename(state, night::kSettingsFileName, way == 5 ? AtRename::before : AtRename::after);
          main->invoke("night_settings", schedule_argument(attempted));
          ASSERT_TRUE(stopped_itself(pid)) << first.app.standard_error();
          break;
        case 7:
          main->invoke("night_settings", schedule_argument(attempted));
          delay(5'000);
          break;
        default:
          ASSERT_TRUE(main->call("night_settings", schedule_argument(attempted)).ok);
          EXPECT_FALSE(neutral(state)) << "the night laid no warmth";
          main->invoke("apply_display_filter", json::Object{{"settings", filter}});
          delay(5'000);
          break;
      }
      ::kill(pid, SIGKILL);
      const bool ended = first.app.wait_exit().has_value();
      if (quitting.joinable()) quitting.join();
      ASSERT_TRUE(ended);
      state.clear_faults();
    }
    const SavedSchedule after_kill = saved_schedule(schedule_file);
    const bool whole = after_kill.present ? after_kill.settings && (after_kill.settings == saved || after_kill.settings == attempted)
                                          : !saved;
    EXPECT_TRUE(whole) << "the schedule file is torn or holds what nobody wrote";
    if (after_kill.settings) saved = after_kill.settings;

    VisionProgram second(state, files.data, kOutsideTheNight);
    const bool display_back = neutral(state);
    const bool markers_gone = !fs::exists(files.marker()) && !fs::exists(matrix_marker);
    EXPECT_TRUE(display_back);
    EXPECT_TRUE(markers_gone);
    auto status = second.main()->call("night_status");
    ASSERT_TRUE(status.ok) << json::write(status.value);
    const auto in_force_settings = night::deserialize_settings(json::write(*status.value.find("settings")));
    const bool in_force = in_force_settings && *in_force_settings == saved.value_or(night::Settings{}) &&
                          *status.value.find("message") == json::Value(std::string(night::kLocalTimeText));
    EXPECT_TRUE(in_force) << json::write(status.value);
    restored += display_back && markers_gone && whole && in_force;
    EXPECT_EQ(second.app.quit(), 0);
    EXPECT_TRUE(neutral(state));
  }
  std::printf("Vision kill campaign: %d/%d rounds restored (seed %u)\n", restored, kRounds, seed);
}

}  // namespace
}  // namespace app_test
