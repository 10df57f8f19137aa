// The zoom shader: it compiles and validates, its reflection holds the constant-buffer layout and
// bindings, and what it draws on Vulkan equals the CPU reference of its maths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "visual_engine/default_params.h"
#include "visual_engine/host/vulkan_renderer.h"
#include "visual_engine/reference/shader_reference.h"
#include "visual_engine/settings_buffer.h"
#include "visual_engine/shader_cases.h"
#include "visual_engine/simulated_game.h"
#include "visual_engine/tool_run.h"
#include "build_paths.h"

namespace {

using namespace visual_engine;
namespace ref = visual_engine::reference;

std::filesystem::path shader_file() { return build_paths::zoom_shader_file; }
std::filesystem::path spirv_dir() { return build_paths::zoom_spirv_dir; }
// The drawn pictures, for a person to look at.
std::filesystem::path picture_dir() {
  const std::filesystem::path dir = std::filesystem::path(build_paths::zoom_spirv_dir) / "pictures";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(ZoomShader, EveryEntryPointCompilesAndValidates) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "pylarix-zoom-shader-test.spv";
  for (const auto& [stage, entry] : {std::pair{"vert", "vs"}, {"frag", "effect"}, {"frag", "process"}}) {
    const ToolRun compiled = run("glslangValidator -D -V -S " + std::string(stage) + " -e " + entry +
                             " --hlsl-offsets --target-env vulkan1.0 '" + shader_file().string() + "' -o '" +
                             out.string() + "'");
    EXPECT_EQ(compiled.status, 0) << entry << ": " << compiled.output;
    const ToolRun valid = run("spirv-val '" + out.string() + "'");
    EXPECT_EQ(valid.status, 0) << entry << ": " << valid.output;
  }
  std::filesystem::remove(out);
  for (const char* entry : {"vs", "effect", "process"}) {
    const auto built = spirv_dir() / (std::string("zoom_") + entry + ".spv");
    const ToolRun valid = run("spirv-val '" + built.string() + "'");
    EXPECT_EQ(valid.status, 0) << built << ": " << valid.output;
  }
}

TEST(ZoomShader, ReflectionShowsSettingsAndBindings) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "pylarix-zoom-reflect.spv";
  const ToolRun r = run("glslangValidator -D -V -S frag -e effect --hlsl-offsets --ssb 4 --sub 8 -q '" +
                    shader_file().string() + "' -o '" + out.string() + "'");
  std::filesystem::remove(out);
  ASSERT_EQ(r.status, 0) << r.output;
  const auto field = [&](const std::string& name, const std::string& key) -> long {
    std::smatch m;
    const std::regex line("\\n" + name + ": [^\\n]*\\b" + key + " (-?[0-9a-f]+)");
    if (!std::regex_search(r.output, m, line)) return -999;
    return std::stol(m[1], nullptr, key == "type" ? 16 : 10);
  };
  EXPECT_EQ(field("Settings", "size"), 160);
  EXPECT_EQ(field("Settings", "binding"), 8);  // b0
  const char* slots[] = {"zoom", "lens", "grade", "color", "detail", "domainLo", "domainHi", "border", "style", "extra"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(field(slots[i], "offset"), i * 16) << slots[i];
  EXPECT_EQ(field("picture", "binding"), 0);      // t0
  EXPECT_EQ(field("colorLut", "binding"), 1);     // t1
  EXPECT_EQ(field("linearClamp", "binding"), 4);  // s0
  EXPECT_EQ(field("picture", "type"), 0x8b5e);    // 2D
  EXPECT_EQ(field("colorLut", "type"), 0x8b5f);   // 3D
}

using zoom_cases::H;
using zoom_cases::identity_cube;
using zoom_cases::picture_bytes;
using zoom_cases::W;

struct Drawn {
  ref::Picture gpu;
  ref::Picture cpu;
  ref::Picture input;
};

Drawn draw_both(const VisualParams& params, const FrameSettings& frame, const std::vector<float>& cube_rgba,
                const std::string& name, const char* entry = "effect") {
  const auto bytes = picture_bytes();
  host::VulkanRenderer renderer(entry);
  renderer.create(W, H, host::zoom_shader_spirv("vs"), host::zoom_shader_spirv(entry), params.lutSize, cube_rgba);
  CapturedFrame captured{0, W, H, true, W, H, std::make_shared<std::vector<std::uint8_t>>(bytes)};
  renderer.upload(captured);
  const SettingsSlots slots = pack_settings(params, frame);
  renderer.submit(settings_bytes(slots));
  const auto out = renderer.read_back();
  host::write_png(picture_dir() / ("zoom-shader-" + name + ".png"), W, H, out);

  Drawn d{ref::Picture::from_bgra(W, H, out), {}, ref::Picture::from_bgra(W, H, bytes)};
  ref::Cube cube;
  if (params.lutSize != 0) {
    cube.size = static_cast<std::int32_t>(params.lutSize);
    for (std::size_t i = 0; i < cube_rgba.size(); i += 4) cube.entries.push_back({cube_rgba[i], cube_rgba[i + 1], cube_rgba[i + 2]});
  }
  if (std::string(entry) == "process") {
    d.cpu = {W, H, std::vector<ref::Float4>(std::size_t{W} * H)};
    for (std::int32_t y = 0; y < H; ++y)
      for (std::int32_t x = 0; x < W; ++x)
        d.cpu.texels[std::size_t(y) * W + x] = ref::process(slots, d.input, params.lutSize ? &cube : nullptr,
                                                            (x + 0.5f) / W, (y + 0.5f) / H);
  } else {
    d.cpu = ref::draw(slots, d.input, params.lutSize ? &cube : nullptr, W, H);
  }
  return d;
}

// The drawn 8-bit picture against the reference: every channel of every pixel within 3/255 (8-bit
// storage and the driver's filtering precision), so a pixel drawn wrong at the lens border, the
// marker or a mask edge fails.
void expect_close(const Drawn& d, const std::string& name) {
  int off = 0;
  float worst = 0;
  for (std::size_t i = 0; i < d.gpu.texels.size(); ++i) {
    const ref::Float4 g = d.gpu.texels[i], c = d.cpu.texels[i];
    const float diff = std::max({std::fabs(g.r - c.r), std::fabs(g.g - c.g), std::fabs(g.b - c.b), std::fabs(g.a - c.a)});
    worst = std::max(worst, diff);
    if (diff > 3.0f / 255) ++off;
  }
  EXPECT_EQ(off, 0) << name << ": worst " << worst * 255 << "/255";
}

// A case of the shared table, drawn on Vulkan and on the CPU.
Drawn draw_case(const std::string& name) {
  const zoom_cases::Case c = zoom_cases::find(name);
  EXPECT_EQ(c.name, name) << "no such case";
  return draw_both(c.params, c.frame, c.cube, c.name, c.entry.c_str());
}

TEST(ZoomShaderDraw, FullScreenLensNearTheCornerShowsTheTopLeftQuarter) {
  const Drawn d = draw_case("fullscreen-corner");
  expect_close(d, "fullscreen-corner");
  // The view's centre is clamped to (0.25, 0.25): the output's middle shows the input there.
  const ref::Float4 middle = d.cpu.sample(0.5f, 0.5f), source = d.input.sample(0.25f, 0.25f);
  EXPECT_NEAR(middle.r, source.r, 0.02f);
  EXPECT_NEAR(middle.g, source.g, 0.02f);
  // The bottom-right pixel shows the input's middle, not beyond.
  const ref::Float4 corner = d.gpu.at(W - 1, H - 1), half = d.input.sample((W - 0.5f) / W / 2, (H - 0.5f) / H / 2);
  EXPECT_NEAR(corner.g, half.g, 4.0f / 255);
  EXPECT_EQ(d.gpu.at(0, 0).a, 1.0f);
}

// Alpha along the middle row, right half: where the ellipse's edge softens.
int soft_pixels(const ref::Picture& picture) {
  int soft = 0;
  for (std::int32_t x = W / 2; x < W; ++x) {
    const float a = picture.at(x, H / 2).a;
    if (a > 0.02f && a < 0.98f) ++soft;
  }
  return soft;
}

TEST(ZoomShaderDraw, EllipseEdgeIsSoftEvenWithoutFeather) {
  const Drawn sharp = draw_case("ellipse-feather-0");
  expect_close(sharp, "ellipse-feather-0");
  EXPECT_GE(soft_pixels(sharp.cpu), 1);
  EXPECT_LE(soft_pixels(sharp.cpu), 3);
  const Drawn soft = draw_case("ellipse-feather-12");
  expect_close(soft, "ellipse-feather-12");
  EXPECT_GT(soft_pixels(soft.cpu), soft_pixels(sharp.cpu) + 3);
}

TEST(ZoomShaderDraw, BorderRunsFromTheEdgeInwards) {
  // A green frame round a rectangle, which follows the rows exactly.
  const Drawn none = draw_case("border-0");
  expect_close(none, "border-0");
  const Drawn four = draw_case("border-4");
  expect_close(four, "border-4");
  // The frame is measured in the larger of the two pixel sizes, here the rows: the lens spans rows
  // 9 to 26 in the middle column. Two rows inside its bottom edge: pure frame colour with 4, the
  // picture with 0; eight rows inside: the picture in both.
  const ref::Float4 inside2 = four.gpu.at(W / 2, 25), inside8 = four.gpu.at(W / 2, 19);
  EXPECT_NEAR(inside2.g, 1.0f, 4.0f / 255);
  EXPECT_NEAR(inside2.r, 0.0f, 4.0f / 255);
  EXPECT_LT(none.gpu.at(W / 2, 25).g, 0.9f);
  EXPECT_NEAR(inside8.r, none.gpu.at(W / 2, 19).r, 1.0f / 255);
  EXPECT_NEAR(inside8.g, none.gpu.at(W / 2, 19).g, 1.0f / 255);
}

TEST(ZoomShaderDraw, WhiteCeilingCompressesFromItsShoulder) {
  const Drawn d = draw_case("white-ceiling");  // a ceiling of 0.8
  expect_close(d, "white-ceiling");
  for (std::size_t i = 0; i < d.gpu.texels.size(); ++i) {
    const ref::Float4 out = d.gpu.texels[i], in = d.input.texels[i];
    EXPECT_LE(std::max({out.r, out.g, out.b}), 0.8f + 2.0f / 255);
    if (std::max({in.r, in.g, in.b}) <= 0.5f) {
      EXPECT_NEAR(out.r, in.r, 2.0f / 255);
      EXPECT_NEAR(out.b, in.b, 2.0f / 255);
    }
  }
  // A peak above 0.52 is lowered.
  const ref::Float4 bright = d.cpu.at(60, 2);
  EXPECT_LT(bright.r, d.input.at(60, 2).r - 0.1f);
}

TEST(ZoomShaderDraw, IdentityTableChangesNothing) {
  const Drawn d = draw_case("identity-lut");
  expect_close(d, "identity-lut");
  for (std::size_t i = 0; i < d.gpu.texels.size(); ++i) {
    EXPECT_NEAR(d.gpu.texels[i].r, d.input.texels[i].r, 3.0f / 255);
    EXPECT_NEAR(d.gpu.texels[i].g, d.input.texels[i].g, 3.0f / 255);
    EXPECT_NEAR(d.gpu.texels[i].b, d.input.texels[i].b, 3.0f / 255);
  }
}

TEST(ZoomShaderDraw, VibranceLiftsGreyishColoursAndLeavesSaturatedOnes) {
  const Drawn d = draw_case("vibrance");  // at full strength
  expect_close(d, "vibrance");
  const auto spread = [](ref::Float4 c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); };
  EXPECT_NEAR(spread(d.cpu.at(51, 3)), 2 * spread(d.input.at(51, 3)), 0.02f);  // grey-ish: doubled
  EXPECT_NEAR(d.gpu.at(43, 3).r, 1.0f, 2.0f / 255);                             // saturated red stays
  EXPECT_NEAR(d.gpu.at(43, 3).g, 0.0f, 2.0f / 255);
}

TEST(ZoomShaderDraw, CentreMarkerSitsMidScreenInFullScreenMode) {
  const Drawn d = draw_case("centre-marker");
  expect_close(d, "centre-marker");
  // White at the centre and along the arms, black just outside an arm.
  for (const auto& [x, y] : {std::pair{32, 18}, {26, 18}, {32, 12}}) {
    EXPECT_NEAR(d.gpu.at(x, y).r, 1.0f, 1.0f / 255) << x << "," << y;
    EXPECT_NEAR(d.gpu.at(x, y).b, 1.0f, 1.0f / 255);
  }
  EXPECT_NEAR(d.gpu.at(30, 16).g, 0.0f, 1.0f / 255);  // outline: 1.5 and 2.5 px off both axes
  EXPECT_NEAR(d.gpu.at(20, 18).r, d.cpu.at(20, 18).r, 3.0f / 255);  // beyond the arm: the picture
}

TEST(ZoomShaderDraw, EdgeGlowFadesOverFivePixels) {
  const VisualParams p = zoom_cases::find("edge-glow").params;
  const Drawn d = draw_case("edge-glow");
  expect_close(d, "edge-glow");
  const float br = p.borderRgb[0], bg = p.borderRgb[1];
  EXPECT_NEAR(d.gpu.at(0, H / 2).r, br, 0.03f);  // half a pixel in: nearly all glow
  EXPECT_NEAR(d.gpu.at(0, H / 2).g, bg, 0.03f);
  // Five pixels in and beyond: the picture itself.
  for (std::int32_t x : {5, 6, 20}) EXPECT_NEAR(d.gpu.at(x, H / 2).g, d.input.at(x, H / 2).g, 2.0f / 255) << x;
  EXPECT_GT(std::fabs(d.gpu.at(2, H / 2).g - d.input.at(2, H / 2).g), 0.05f);
}

TEST(ZoomShaderDraw, EveryEffectAtOnceInsideAnEllipse) {
  const Drawn d = draw_case("all-effects");
  expect_close(d, "all-effects");
}

// The worker on Vulkan: the presented picture is the shader's output for the frame.
TEST(ZoomShaderDraw, WorkerPresentsThePictureTheShaderDraws) {
  // Real time: the driver really draws, and a late draw is not presented.
  SimulatedGame game(std::make_unique<host::VulkanRenderer>(), std::make_unique<host::SteadyClock>());
  const auto bytes = picture_bytes();
  game.host.capture().set_painter([&](std::uint64_t, std::int32_t, std::int32_t) { return bytes; });
  VisualParams p = default_visual_params();
  p.duration = 0;
  p.sharpness = 0.5f;
  Engine engine;
  VisualWorker worker(engine, game.host.port(), game.args(p));
  ASSERT_TRUE(worker.set_up());
  engine.activate();
  game.host.windows().set_key(0x77, true);
  for (int i = 0; i < 20000 && engine.status().frames < 3; ++i) ASSERT_TRUE(worker.pass());
  worker.clean_up();
  ASSERT_GE(engine.status().frames, 3u);
  const auto picture = game.host.presenter().last_picture();
  ASSERT_TRUE(picture.has_value());
  ASSERT_TRUE(game.host.presenter().write_last_picture(picture_dir() / "zoom-worker-last.png"));
  SettingsSlots slots;
  std::memcpy(slots.data(), game.host.presenter().presents().back().constants.data(), 160);
  Drawn d{ref::Picture::from_bgra(W, H, *picture), ref::draw(slots, ref::Picture::from_bgra(W, H, bytes), nullptr, W, H), {}};
  expect_close(d, "worker");
  EXPECT_EQ(slots[0], 2.0f);
  EXPECT_EQ(slots[3], 1.0f);
}

}  // namespace
