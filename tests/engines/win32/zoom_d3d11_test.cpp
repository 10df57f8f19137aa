// The zoom lens on Direct3D 11: every drawing case of the shader, compiled by D3DCompile, within
// 3/255 of the CPU reference on WARP and on the adapter of the primary monitor; the engine over
// the test frame source presents what the reference draws, and a start, a stop during its set-up
// and a stop while it draws end as they must. Without a test frame source a start answers the
// outcome of a system without capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <future>
#include <string>

#include "engines/win32/game_window.h"
#include "visual_engine/engine.h"
#include "visual_engine/gated_system.h"
#include "visual_engine/reference/shader_reference.h"
#include "visual_engine/settings_buffer.h"
#include "visual_engine/shader_cases.h"
#include "visual_engine/win32/win32_port.h"
#include "visual_engine/worker.h"

namespace {

using namespace visual_engine;
using namespace engines_test;
using win32::Driver;
namespace ref = visual_engine::reference;

const char* name_of(Driver driver) { return driver == Driver::warp ? "warp" : "primary-adapter"; }

// The largest difference of any channel of any pixel, in 1/255.
float worst_difference(const ref::Picture& a, const ref::Picture& b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.texels.size() && i < b.texels.size(); ++i) {
    const auto p = a.texels[i], q = b.texels[i];
    worst = std::max({worst, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b), std::fabs(p.a - q.a)});
  }
  return worst * 255;
}

class ZoomShaderOnD3D11 : public testing::TestWithParam<Driver> {};

TEST_P(ZoomShaderOnD3D11, EveryCaseDrawsAsTheReference) {
  using zoom_cases::H;
  using zoom_cases::W;
  const auto bytes = zoom_cases::picture_bytes();
  const ref::Picture input = ref::Picture::from_bgra(W, H, bytes);
  win32::D3DCompiler compiler;
  const auto vs = compiler.compile(zoom_shader_source, "vs", "vs_5_0");
  for (const zoom_cases::Case& c : zoom_cases::all()) {
    SCOPED_TRACE(c.name);
    win32::D3D11Presenter gpu(GetParam());
    gpu.create_device();
    gpu.create_swap_chain(W, H);
    if (c.params.lutSize != 0) gpu.create_lut(c.params.lutSize, c.cube);
    gpu.create_picture(W, H);
    gpu.create_pipeline(vs, compiler.compile(zoom_shader_source, c.entry, "ps_5_0"));
    gpu.copy_frame(CapturedFrame{0, W, H, true, W, H, std::make_shared<std::vector<std::uint8_t>>(bytes)});
    const SettingsSlots slots = pack_settings(c.params, c.frame);
    gpu.draw(settings_bytes(slots));
    ASSERT_TRUE(eventually([&] { return gpu.draw_finished(); }));
    ASSERT_EQ(gpu.present(), s_ok);
    const auto shown = gpu.last_present();
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->width, W);
    ASSERT_EQ(shown->height, H);

    ref::Cube cube;
    if (c.params.lutSize != 0) {
      cube.size = static_cast<std::int32_t>(c.params.lutSize);
      for (std::size_t i = 0; i < c.cube.size(); i += 4) cube.entries.push_back({c.cube[i], c.cube[i + 1], c.cube[i + 2]});
    }
    ref::Picture expected;
    if (c.entry == "process") {
      expected = {W, H, std::vector<ref::Float4>(std::size_t{W} * H)};
      for (std::int32_t y = 0; y < H; ++y)
        for (std::int32_t x = 0; x < W; ++x)
          expected.texels[std::size_t(y) * W + x] =
              ref::process(slots, input, c.params.lutSize ? &cube : nullptr, (x + 0.5f) / W, (y + 0.5f) / H);
    } else {
      expected = ref::draw(slots, input, c.params.lutSize ? &cube : nullptr, W, H);
    }
    const float worst = worst_difference(ref::Picture::from_bgra(W, H, shown->picture), expected);
    std::printf("zoom shader on %s (%s), %s: worst %.2f/255\n", name_of(GetParam()), gpu.adapter().c_str(),
                c.name.c_str(), worst);
    // 8-bit storage and the driver's filtering: every channel of every pixel within 3/255.
    EXPECT_LE(worst, 3.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ZoomShaderOnD3D11, testing::Values(Driver::warp, Driver::primary_adapter),
                         [](const auto& info) { return info.param == Driver::warp ? "Warp" : "PrimaryAdapter"; });

// The lens settings that present without a key: effects over the whole picture.
VisualParams effects_only() {
  VisualParams p = default_visual_params();
  p.zoom = 0;
  p.sharpness = 0.5f;
  p.shadows = 0.3f;
  return p;
}

class ZoomEngineOnD3D11 : public testing::TestWithParam<Driver> {
 protected:
  win32::Win32Port port{win32::Win32PortOptions{true, GetParam(), nullptr}};
  GameWindow game;
};

TEST_P(ZoomEngineOnD3D11, AStartPresentsWhatTheReferenceDrawsAndAStopWhileDrawingEndsIt) {
  ASSERT_TRUE(game.in_front());
  Engine engine(&port.port());
  const VisualParams p = effects_only();
  ASSERT_EQ(engine.start(game.id(), game.pid(), &p, nullptr), 0) << engine.status().message;
  // Under a loaded wine the desktop may take the foreground back for a moment after the game
  // window took it; the engine then waits for the game, which is its outcome for that too.
  const std::string ready = engine.status().message;
  EXPECT_TRUE(ready == "Ready: switch to the selected borderless game" ||
              ready == "Waiting for the selected borderless game")
      << ready;
  EXPECT_EQ(engine.status().running, 1);
  engine.activate();
  ASSERT_TRUE(eventually([&] { return engine.status().frames >= 3; })) << engine.status().message;
  EXPECT_STREQ(engine.status().message, "Sharpness and shadows active");
  EXPECT_EQ(engine.status().visible, 1);

  const auto shown = port.presenter().last_present();
  ASSERT_TRUE(shown.has_value());
  ASSERT_TRUE(shown->source);
  const auto monitor = win32::Win32System(true).primary_monitor();
  ASSERT_TRUE(monitor.has_value());
  ASSERT_EQ(shown->width, monitor->width());
  ASSERT_EQ(shown->height, monitor->height());
  SettingsSlots slots;
  std::memcpy(slots.data(), shown->constants.data(), sizeof slots);
  EXPECT_EQ(slots[11], 1.0f);  // the whole picture processed
  const ref::Picture source = ref::Picture::from_bgra(shown->source_width, shown->source_height, *shown->source);
  const ref::Picture drawn = ref::Picture::from_bgra(shown->width, shown->height, shown->picture);
  const float worst = worst_difference(drawn, ref::draw(slots, source, nullptr, shown->width, shown->height));
  std::printf("zoom engine on %s: worst %.2f/255 over %dx%d\n", name_of(GetParam()), worst, shown->width, shown->height);
  EXPECT_LE(worst, 3.0f);
  EXPECT_GT(worst_difference(drawn, source), 10.0f);  // and it is not the frame as captured

  // A stop from another thread while frames are drawn: it returns once the worker has cleaned up.
  auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
  ASSERT_EQ(stopped.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_EQ(engine.status().visible, 0);
  EXPECT_FALSE(port.presenter().overlay_visible());
}

TEST_P(ZoomEngineOnD3D11, AStopDuringTheSetUpEndsTheWorkerItStarts) {
  GatedSystem system(port.port().system);
  Port gated = gated_port(port.port(), system);
  Engine engine(&gated);
  const VisualParams p = effects_only();
  auto started = std::async(std::launch::async, [&] { return engine.start(game.id(), game.pid(), &p, nullptr); });
  ASSERT_TRUE(system.wait_entered(patience));
  auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
  ASSERT_TRUE(eventually([&] { return engine.stop_flag().load(); }));
  system.open();
  // The worker comes up, finds the stop at its first pass and ends; the stop joins it.
  ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(started.get(), 0);
  ASSERT_EQ(stopped.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(engine.status().running, 0);
  EXPECT_EQ(engine.status().frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ZoomEngineOnD3D11, testing::Values(Driver::warp, Driver::primary_adapter),
                         [](const auto& info) { return info.param == Driver::warp ? "Warp" : "PrimaryAdapter"; });

TEST(ZoomEngineOnWindows, WithoutCaptureAStartAnswersNotImplemented) {
  win32::Win32Port port{win32::Win32PortOptions{}};
  GameWindow game;
  Engine engine(&port.port());
  const VisualParams p = effects_only();
  EXPECT_EQ(engine.start(game.id(), game.pid(), &p, nullptr), static_cast<HResult>(0x80004001u));
  EXPECT_STREQ(engine.status().message, "Visual capture stopped (0x80004001)");
  EXPECT_EQ(engine.status().code, static_cast<std::int32_t>(0x80004001u));
  EXPECT_EQ(engine.status().running, 0);
  engine.stop();
}

TEST(ZoomEngineOnWindows, AWindowSmallerThanTheMonitorIsRefused) {
  win32::Win32Port port{win32::Win32PortOptions{true, Driver::warp, nullptr}};
  GameWindow game;
  ::SetWindowPos(reinterpret_cast<HWND>(game.id()), nullptr, 10, 10, 200, 120, SWP_NOZORDER | SWP_NOACTIVATE);
  GameWindow::pump();
  Engine engine(&port.port());
  const VisualParams p = effects_only();
  EXPECT_EQ(engine.start(game.id(), game.pid(), &p, nullptr), -1);
  EXPECT_STREQ(engine.status().message, "Use a borderless game on the primary monitor");
  engine.stop();
}

}  // namespace
