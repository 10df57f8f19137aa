// Motion smoothing in the real executable: the native motion engine over a scripted game that
// pans, started from the main window, its frames drawn on Vulkan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/fetched_png.h"
#include "app/launcher.h"
#include "app/main_channel.h"
#include "modules/fps_broker/channel.h"
#include "motion_engine/reference/motion_reference.h"
#include "motion_engine/worker.h"
#include "shell/client.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
namespace ref = motion_engine::reference;
using platform::host::TestState;

// The smallest primary monitor the engine takes, with a borderless game over it.
constexpr std::int32_t kWidth = 640, kHeight = 480;

struct MotionProgram : ProgramWithMain {
  explicit MotionProgram(TestState& state, std::vector<std::string> env = {})
      : ProgramWithMain(state, "pylarix-motion", std::move(env)) {}

  shell_test::Channel::Reply start(platform::WindowHandle game) {
    return main.call("start_frame_generation",
                     json::Object{{"target", std::to_string(game)}, {"sourceFps", 60}, {"multiplier", 2}});
  }
  json::Value status() {
    auto status = main.call("get_generation_status");
    if (!status.ok) throw std::runtime_error(json::write(status.value));
    return status.value;
  }
  std::uint64_t frames() { return *member(status(), "frames").as_unsigned(); }
};

struct MotionProcess : ::testing::Test {
  void SetUp() override {
    platform::host::SimulatedDisplay display;
    display.current = {kWidth, kHeight, 60, 32};
    display.taskbar = {};
    state.set_displays({display});
    game = state.add_game("game.exe", "Game", {0, 0, kWidth, kHeight});
    state.set_foreground(game);
  }
  TestState state;
  platform::WindowHandle game = 0;
};

// The motion blur's last drawn present as the control channel answers it.
struct DrawnMotion {
  Png picture, current, previous;  // previous empty: it was black
  bool with_flow = false;
  std::array<motion_engine::Constants, 5> settings{};  // the four flow passes, then the blur
  ref::Texture flow;                                   // the finest flow, which the blur read
};

std::optional<DrawnMotion> last_motion_present(const Pylarix& app) {
  const json::Value answer = app.control(json::Object{{"op", "motion_last_present"}});
  if (!answer.as_object()) return std::nullopt;
  const auto bytes = [&](const char* key) { return fps_broker::base64_decode(*member(answer, key).as_string()).value(); };
  DrawnMotion present;
  present.picture = decode_png(bytes("picture"));
  present.current = decode_png(bytes("current"));
  if (const std::string previous = bytes("previous"); !previous.empty()) present.previous = decode_png(previous);
  present.with_flow = member(answer, "withFlow") == json::Value(true);
  const std::string settings = bytes("settings");
  if (settings.size() != sizeof present.settings) throw std::runtime_error("settings of " + std::to_string(settings.size()));
  std::memcpy(present.settings.data(), settings.data(), settings.size());
  const std::string flow = bytes("flow");
  const std::uint64_t flow_width = *member(answer, "flowWidth").as_unsigned(),
                      flow_height = *member(answer, "flowHeight").as_unsigned();
  if (flow.size() != static_cast<std::size_t>(flow_width) * flow_height * sizeof(ref::Float4))
    throw std::runtime_error("flow of " + std::to_string(flow.size()));
  std::vector<ref::Float4> texels(flow.size() / sizeof(ref::Float4));
  std::memcpy(texels.data(), flow.data(), flow.size());
  if (!texels.empty())
    present.flow = ref::Texture::from_floats(static_cast<std::int32_t>(flow_width), static_cast<std::int32_t>(flow_height),
                                             std::move(texels));
  return present;
}

// The present's blur drawn again on the CPU reference, from the frames, the settings and the
// flow it was drawn with.
std::vector<std::uint8_t> reference_blur(const DrawnMotion& present) {
  const std::int32_t w = present.current.width, h = present.current.height;
  const std::vector<std::uint8_t> black(static_cast<std::size_t>(w) * h * 4, 0);
  const ref::Texture current = ref::Texture::from_bytes(ref::mip_chain(present.current.bgra.data(), w, h, w));
  const ref::Texture previous = ref::Texture::from_bytes(
      ref::mip_chain(present.previous.bgra.empty() ? black.data() : present.previous.bgra.data(), w, h, w));
  return ref::blur_pass(current, previous, present.flow, motion_engine::unpack(present.settings[4]), w, h);
}

// The largest difference of any colour channel of any pixel, in 1/255.
int worst_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  }
  return worst;
}

TEST_F(MotionProcess, TheRunningProgramDrawsTheMotionBlurAsTheReferenceDoes) {
  MotionProgram program(state);
  EXPECT_EQ(program.app.control(json::Object{{"op", "motion_last_present"}}),
            json::Value("the motion blur has drawn no present"));
  const std::size_t threads_before = program.threads();
  auto started = program.start(game);
  ASSERT_TRUE(started.ok) << json::write(started.value);

  // A present blurred along the pan: drawn from two frames, with the flow.
  std::optional<DrawnMotion> present;
  ASSERT_TRUE(eventually([&] {
    present = last_motion_present(program.app);
    return present && present->with_flow && !present->previous.bgra.empty();
  })) << json::write(program.status());
  EXPECT_EQ(member(program.status(), "visible"), json::Value(true));

  ASSERT_EQ(present->picture.width, kWidth);
  ASSERT_EQ(present->picture.height, kHeight);
  ASSERT_EQ(present->current.width, kWidth);
  ASSERT_EQ(present->current.height, kHeight);
  ASSERT_EQ(present->previous.width, kWidth);
  // The settings the worker sent: its pyramid over this monitor and the preset of multiplier 2.
  const std::int32_t base = motion_engine::pyramid_base(kWidth, kHeight);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(present->settings[static_cast<std::size_t>(k)],
              motion_engine::pack(motion_engine::flow_settings(kWidth, kHeight, base, k)))
        << "flow pass " << k;
  const motion_engine::Preset& preset = motion_engine::preset_for(2);
  EXPECT_EQ(present->settings[4],
            motion_engine::pack(motion_engine::blur_settings(kWidth, kHeight, preset.strength, preset.exposure)));

  // 8-bit storage and the driver's filtering: every channel of every pixel within 3/255.
  EXPECT_LE(worst_difference(present->picture.bgra, reference_blur(*present)), 3);
  // and the blur shows: the picture is not the captured frame
  EXPECT_GT(worst_difference(present->picture.bgra, present->current.bgra), 8);
  // The flow the blur read is the finest level's.
  ASSERT_EQ(present->flow.levels.size(), 1u);
  EXPECT_EQ(present->flow.levels[0].width, kWidth >> base);
  EXPECT_EQ(present->flow.levels[0].height, kHeight >> base);

  ASSERT_TRUE(program.main.call("stop_frame_generation").ok);
  EXPECT_EQ(member(program.status(), "running"), json::Value(false));
  // The device closes behind the stop, and the drawing thread with its driver's threads ends.
  EXPECT_TRUE(eventually([&] { return program.threads() == threads_before; }))
      << program.threads() << " threads against " << threads_before << " before the start";
  EXPECT_TRUE(last_motion_present(program.app)) << "the stop dropped the last picture";
  EXPECT_EQ(program.app.quit(), 0);
}

TEST_F(MotionProcess, WithoutAVulkanDeviceTheBlurRunsUndrawnAndTheLogSaysSoOnce) {
  MotionProgram program(state, {"VK_ICD_FILENAMES=/nonexistent/icd.json", "VK_DRIVER_FILES=/nonexistent/icd.json"});
  const std::string line =
      "the motion blur draws nothing: no Vulkan device could be opened; its frames go on without pictures\n";
  for (int start = 0; start < 2; ++start) {
    auto started = program.start(game);
    ASSERT_TRUE(started.ok) << json::write(started.value);
    EXPECT_TRUE(eventually([&] { return program.frames() > 3; })) << json::write(program.status());
    // The drawing thread tries the device beside the loop: the first run waits until it has said so.
    if (start == 0) {
      EXPECT_TRUE(eventually([&] { return program.app.standard_error().find(line) != std::string::npos; }))
          << program.app.standard_error();
    }
    ASSERT_TRUE(program.main.call("stop_frame_generation").ok);
  }
  const std::string log = program.app.standard_error();
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  EXPECT_EQ(program.app.control(json::Object{{"op", "motion_last_present"}}),
            json::Value("the motion blur has drawn no present"));
  auto from_page = program.main.call("motion_last_present");
  EXPECT_FALSE(from_page.ok);
  EXPECT_EQ(from_page.value, json::Value("Command motion_last_present not found"));
  EXPECT_EQ(program.app.quit(), 0);
}

}  // namespace
}  // namespace app_test
