// The zoom in pylarix.exe under wine, as the Linux program's process tests drive it: started on
// the test frame source (PYLARIX_TEST_FRAMES=1) over this test's game window, the lens started by
// the main window's commands and the zoom key held through SendInput, its last present read back
// through the control channel and checked against the CPU reference.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/win32/program.h"
#include "engines/win32/game_window.h"
#include "visual_engine/reference/shader_reference.h"
#include "visual_engine/settings_buffer.h"

namespace app_win32_test {
namespace {

namespace ref = visual_engine::reference;

// The zoom key held down or let go, as a keyboard would: the program reads it with GetAsyncKeyState.
void set_key(WORD vk, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ::SendInput(1, &input, sizeof input);
  engines_test::GameWindow::pump();
}

struct ZoomProgram : Program {
  ZoomProgram() : Program(std::vector<std::pair<std::wstring, std::wstring>>{{L"PYLARIX_TEST_FRAMES", L"1"}}) {}

  shell_test::Channel::Reply call(const std::string& command, const json::Value& args = json::Object{}) {
    return main.call(command, args);
  }
  // The stored settings with the lens switched on.
  json::Value zoom_settings() {
    auto stored = call("get_zoom_settings");
    if (!stored.ok) throw std::runtime_error(json::write(stored.value));
    json::Object config = *stored.value.as_object();
    config["zoom"] = true;
    return config;
  }
  json::Value status() {
    auto status = call("get_visual_capture_status");
    if (!status.ok) throw std::runtime_error(json::write(status.value));
    return status.value;
  }
};

// The lens's last drawn present as the control channel answers it.
struct DrawnLens {
  Png picture, source;
  visual_engine::SettingsSlots settings{};
};

std::optional<DrawnLens> last_lens_present(const Program& program) {
  const json::Value answer = program.control(json::Object{{"op", "zoom_last_present"}});
  if (!answer.as_object()) return std::nullopt;
  const auto bytes = [&](const char* key) { return platform::from_base64(*member(answer, key).as_string()).value(); };
  DrawnLens present{decode_stored_png(bytes("picture")), decode_stored_png(bytes("source")), {}};
  const auto settings = bytes("settings");
  if (settings.size() != sizeof present.settings) throw std::runtime_error("settings of " + std::to_string(settings.size()));
  std::memcpy(present.settings.data(), settings.data(), settings.size());
  return present;
}

// The largest difference of any channel of any pixel, in 1/255.
float worst_difference(const ref::Picture& a, const ref::Picture& b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.texels.size() && i < b.texels.size(); ++i) {
    const auto p = a.texels[i], q = b.texels[i];
    worst = std::max({worst, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b), std::fabs(p.a - q.a)});
  }
  return worst * 255;
}

TEST(ZoomProgramUnderWine, TheRunningProgramDrawsTheLensAsTheReferenceDoes) {
  engines_test::GameWindow game;
  ZoomProgram program;
  ASSERT_TRUE(program.call("experience_set", json::Object{{"mode", "story"}}).ok);
  const json::Value config = program.zoom_settings();
  const double scale = member(config, "scale").to_double();
  ASSERT_GT(scale, 1.0);

  // the game window is among the targets, named by its process
  auto targets = program.call("get_visual_capture_targets");
  ASSERT_TRUE(targets.ok) << json::write(targets.value);
  const std::string id = std::to_string(game.id());
  const json::Array& listed = *targets.value.as_array();
  const auto target = std::find_if(listed.begin(), listed.end(), [&](const json::Value& t) { return member(t, "id") == json::Value(id); });
  ASSERT_NE(target, listed.end()) << json::write(targets.value);
  EXPECT_EQ(member(*target, "process"), json::Value("program_win32_tests.exe"));

  auto started = program.call("start_visual_capture", json::Object{{"target", id}, {"config", config}});
  ASSERT_TRUE(started.ok) << json::write(started.value);
  // Under a loaded wine the desktop may take the foreground back for a moment after the game
  // window took it: the game is brought to the front again until the lens is ready for its key.
  const HWND window = reinterpret_cast<HWND>(game.id());
  ASSERT_TRUE(engines_test::eventually([&] {
    if (!game.in_front()) ::SetForegroundWindow(window);
    engines_test::GameWindow::pump();
    return member(program.status(), "message") == json::Value("Zoom ready: use the assigned key");
  })) << json::write(program.status());
  EXPECT_FALSE(last_lens_present(program)) << "a picture before the lens showed";

  // The key held until a present is drawn with the lens grown to its scale.
  set_key(VK_F8, true);
  std::optional<DrawnLens> present;
  const bool grown = engines_test::eventually([&] {
    engines_test::GameWindow::pump();
    present = last_lens_present(program);
    return present && std::fabs(present->settings[0] - scale) < 1e-4;
  });
  set_key(VK_F8, false);
  ASSERT_TRUE(grown) << json::write(program.status());

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const std::int32_t width = monitor.rcMonitor.right - monitor.rcMonitor.left;
  const std::int32_t height = monitor.rcMonitor.bottom - monitor.rcMonitor.top;
  ASSERT_EQ(present->picture.width, width);
  ASSERT_EQ(present->picture.height, height);
  ASSERT_EQ(present->source.width, width);
  ASSERT_EQ(present->source.height, height);
  const ref::Picture drawn = ref::Picture::from_bgra(width, height, present->picture.bgra);
  const ref::Picture source = ref::Picture::from_bgra(width, height, present->source.bgra);
  const ref::Picture expected = ref::draw(present->settings, source, nullptr, width, height);
  const float worst = worst_difference(drawn, expected);
  std::printf("the lens of pylarix.exe at %dx%d: worst %.2f/255 from the reference\n", width, height, worst);
  // 8-bit storage and the driver's filtering: every channel of every pixel within 3/255.
  EXPECT_LE(worst, 3.0f);
  // and the lens shows: the picture is not the captured frame
  EXPECT_GT(worst_difference(drawn, source), 40.0f);

  ASSERT_TRUE(program.call("stop_visual_capture").ok);
  EXPECT_EQ(member(program.status(), "running"), json::Value(false));
  EXPECT_EQ(program.quit(), 0) << program.standard_error();
}

}  // namespace
}  // namespace app_win32_test
