// The motion shaders: they compile and validate, the reflection holds the 32-byte `Settings`, and
// on lavapipe every pass draws what the CPU reference computes, including the cases that matter:
// a still picture and a static crosshair are never blurred.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "motion_engine/host/vulkan_renderer.h"
#include "motion_engine/shader_cases.h"
#include "motion_engine/simulated_game.h"
#include "visual_engine/host/presenter.h"
#include "visual_engine/tool_run.h"
#include "build_paths.h"

namespace {

using namespace motion_engine;
using reference::ByteLevel;
using reference::Float4;
using reference::Texture;
using namespace motion_cases;


const std::string shader_file = build_paths::motion_shader_file;
const std::filesystem::path spirv_dir = build_paths::motion_spirv_dir;

TEST(MotionShader, EveryEntryPointCompilesAndValidates) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "pylarix-motion-shader-test.spv";
  // One source file holds all three entry points, so stage and entry are named for each run. -D
  // reads the source as HLSL and --hlsl-offsets lays out its buffers by HLSL's packing rules.
  for (const auto& [stage, entry] : {std::pair{"vert", "vs"}, {"frag", "flow"}, {"frag", "blur"}}) {
    const ToolRun compiled = run("glslangValidator -D -V -S " + std::string(stage) + " -e " + entry +
                                 " --hlsl-offsets --target-env vulkan1.0 '" + shader_file + "' -o '" + out.string() + "'");
    EXPECT_EQ(compiled.status, 0) << entry << ": " << compiled.output;
    const ToolRun valid = run("spirv-val '" + out.string() + "'");
    EXPECT_EQ(valid.status, 0) << entry << ": " << valid.output;
  }
  std::filesystem::remove(out);
  // The modules in the build's directory are separate files from the scratch ones compiled above,
  // so they are validated on their own.
  for (const char* entry : {"vs", "flow", "blur"}) {
    const auto built = spirv_dir / (std::string("motion_") + entry + ".spv");
    const ToolRun valid = run("spirv-val '" + built.string() + "'");
    EXPECT_EQ(valid.status, 0) << built << ": " << valid.output;
  }
}

TEST(MotionShader, ReflectionShowsTheSettingsLayoutAndBindings) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "pylarix-motion-reflect.spv";
  // --ssb 4 and --sub 8 move the sampler and uniform buffer registers up, so s0 becomes binding 4
  // and b0 binding 8, while the textures keep their register numbers. Without the shifts t0, s0
  // and b0 would all land on binding 0.
  const ToolRun r = run("glslangValidator -D -V -S frag -e blur --hlsl-offsets --ssb 4 --sub 8 -q "
                        "--reflect-all-block-variables '" + shader_file + "' -o '" + out.string() + "'");
  // Removed before the assertion, which may leave the test early. Only the printed reflection is
  // needed from here on.
  std::filesystem::remove(out);
  ASSERT_EQ(r.status, 0) << r.output;
  // Finds the reflection line that starts with the name and reads the number after the key. A
  // missing line gives -999, which cannot be mistaken for the -1 the tool prints where a property
  // does not apply.
  const auto field = [&](const std::string& name, const std::string& key) -> long {
    std::smatch m;
    const std::regex line("\\n" + name + ": [^\\n]*\\b" + key + " (-?[0-9a-f]+)");
    if (!std::regex_search(r.output, m, line)) return -999;
    return std::stol(m[1], nullptr, key == "type" ? 16 : 10);
  };
  EXPECT_EQ(field("Settings", "size"), 32);
  EXPECT_EQ(field("Settings", "binding"), 8);  // b0
  // pixelSize takes two floats, bytes 0 to 7, and the six single floats follow 4 bytes apart. The
  // last starts at 28 and ends at 32, the size checked above.
  const std::pair<const char*, long> offsets[] = {{"pixelSize", 0},  {"level", 8},      {"strength", 12},
                                                  {"prediction", 16}, {"exposure", 20}, {"freshness", 24},
                                                  {"padding", 28}};
  for (const auto& [name, offset] : offsets) EXPECT_EQ(field(name, "offset"), offset) << name;
  EXPECT_EQ(field("currentFrame", "binding"), 0);   // t0
  EXPECT_EQ(field("previousFrame", "binding"), 1);  // t1
  EXPECT_EQ(field("coarseFlow", "binding"), 2);     // t2
  EXPECT_EQ(field("linearClamp", "binding"), 4);    // s0
  // The packing the worker writes matches.
  Settings s;
  // Eight different values in the order of the shader's offsets, so two swapped fields in pack
  // would show. The float at byte i * 4 must be i + 1.
  s.pixel_size[0] = 1;
  s.pixel_size[1] = 2;
  s.level = 3;
  s.strength = 4;
  s.prediction = 5;
  s.exposure = 6;
  s.freshness = 7;
  s.padding = 8;
  const Constants bytes = pack(s);
  for (int i = 0; i < 8; ++i) {
    float v;
    std::memcpy(&v, bytes.data() + i * 4, 4);
    EXPECT_EQ(v, static_cast<float>(i + 1));
  }
}

// The result rises with the colour difference: 0.0029, less than one 8-bit step of about 0.0039,
// counts as no change, 0.0105 as about half and 0.018 as full. The second case lowers green
// instead of raising red, so neither the sign nor the channel matters there.
TEST(MotionReference, ChangedThresholds) {
  const Float4 a{0.5f, 0.5f, 0.5f, 1};
  EXPECT_EQ(reference::changed(a, {0.5029f, 0.5f, 0.5f, 1}), 0.0f);
  EXPECT_EQ(reference::changed(a, {0.5f, 0.4971f, 0.5f, 1}), 0.0f);
  EXPECT_EQ(reference::changed(a, {0.5f, 0.5f, 0.518f, 1}), 1.0f);
  const float mid = reference::changed(a, {0.5105f, 0.5f, 0.5f, 1});
  EXPECT_NEAR(mid, 0.5f, 0.01f);
  EXPECT_EQ(reference::changed(a, {0.5f, 0.5f, 0.5f, 0}), 0.0f);  // alpha is not looked at
}

TEST(MotionReference, TheMipChainAveragesBlocks) {
  const std::vector<std::uint8_t> bgra = {0, 0, 0, 255, 4, 8, 12, 255, 8, 16, 24, 255, 13, 0, 0, 255};  // 2 x 2
  const auto chain = reference::mip_chain(bgra.data(), 2, 2, 2);
  ASSERT_EQ(chain.size(), 2u);
  // Each channel is the mean of its four bytes, with the fraction dropped: blue (0 + 4 + 8 + 13) /
  // 4 = 6.25 gives 6, green 24 / 4 = 6 and red 36 / 4 = 9.
  const std::vector<std::uint8_t> top = {6, 6, 9, 255};
  EXPECT_EQ(chain[1].bgra, top);
  // Odd sizes halve downwards to one texel.
  std::vector<std::uint8_t> row(5 * 4, 10);
  // The widths go 5, 2, 1 while the height stays at 1, which makes three levels.
  const auto odd = reference::mip_chain(row.data(), 5, 1, 5);
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd[1].width, 2);
  EXPECT_EQ(odd[2].width, 1);
}

// Opened on first use and then shared by the tests that draw a single pass, so the device is set
// up once for all of them.
std::shared_ptr<gpu::Device> device() {
  static const std::shared_ptr<gpu::Device> opened = gpu::Device::open();
  return opened;
}

// Draws one blur pass into a target of its own and reads it back as BGRA bytes. A null flow draws
// with no flow texture bound.
std::vector<std::uint8_t> gpu_blur(const std::vector<ByteLevel>& cur, const std::vector<ByteLevel>& prev,
                                   const Texture* flow, const Settings& s, std::int32_t w, std::int32_t h) {
  host::MotionPass pass(device(), "blur", w, h);
  pass.draw(cur, prev, flow, pack(s));
  return pass.read_picture();
}

// Draws one flow pass and reads its texels as floats. Elements 0 and 1 are the vector as a
// fraction of the picture's width and height, and element 3 is the confidence.
std::vector<Float4> gpu_flow(const std::vector<ByteLevel>& cur, const std::vector<ByteLevel>& prev,
                             const Texture* coarse, const Settings& s, std::int32_t w, std::int32_t h) {
  host::MotionPass pass(device(), "flow", w, h);
  pass.draw(cur, prev, coarse, pack(s));
  return pass.read_vectors();
}

// One blur pass: every channel of every pixel within 4/255 of the reference (the 8-bit taps are
// summed in another order on the GPU, which moves a few sums one step past 3/255), so a pixel
// drawn wrong fails.
void expect_pass_close(const std::vector<std::uint8_t>& gpu, const std::vector<std::uint8_t>& cpu) {
  // compare stops at the end of the shorter picture, so without this check a truncated one could
  // pass. The assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(gpu.size(), cpu.size());
  const Difference d = compare(gpu, cpu, 4);
  EXPECT_EQ(d.off, 0u) << d.off << " pixels off, worst " << d.worst << "/255";
}

// The whole pipeline through the worker: every channel within 3/255, except at most 3 % of the
// pixels, where a near tie in a coarse flow level moves the blur of the pixels over it.
void expect_pipeline_close(const std::vector<std::uint8_t>& gpu, const std::vector<std::uint8_t>& cpu) {
  ASSERT_EQ(gpu.size(), cpu.size());
  const Difference d = compare(gpu, cpu, 3);
  // Compared in whole numbers: a 640 x 480 picture has 307200 pixels, so at most 9216 may be off.
  EXPECT_LE(d.off * 100, gpu.size() / 4 * 3) << d.off << " pixels off, worst " << d.worst << "/255";
}

// Vectors within 0.05 full-resolution pixels and confidences within 0.02, except at most 1 % of
// texels where a near tie in the search went the other way.
void expect_flows_close(const std::vector<Float4>& gpu, const std::vector<Float4>& cpu, std::int32_t w, std::int32_t h,
                        std::int32_t from_x = 0) {
  ASSERT_EQ(gpu.size(), cpu.size());
  std::size_t off = 0, compared = 0;
  for (std::size_t i = 0; i < gpu.size(); ++i) {
    // Columns left of from_x count neither as compared nor as off, so the 1 % applies only to the
    // texels that are looked at.
    if (static_cast<std::int32_t>(i % w) < from_x) continue;
    ++compared;
    // The vectors are fractions of the picture, so they are scaled by its size before the pixel
    // tolerance applies. Element 2 is not compared.
    const bool close = std::fabs(gpu[i][0] - cpu[i][0]) * w <= 0.05f && std::fabs(gpu[i][1] - cpu[i][1]) * h <= 0.05f &&
                       std::fabs(gpu[i][3] - cpu[i][3]) <= 0.02f;
    if (!close) ++off;
  }
  EXPECT_LE(off * 100, compared) << off << " of " << compared << " texels off";
}

// The width leaves room for the largest shift used below: with 100 pixels moved and 104 columns
// skipped, 152 columns are still compared.
constexpr std::int32_t W = 256, H = 64;

Settings blur_with(float strength, float exposure) { return blur_settings(W, H, strength, exposure); }

TEST(MotionShaderOnVulkan, StrengthZeroPassesTheFrameThrough) {
  const auto cur = chain_of(scene(W, H, 5), W, H), prev = chain_of(scene(W, H, 0), W, H);
  // The flow points from a pixel to where its content was in the previous frame. The scene moved 5
  // pixels to the right, so the vector is -5; the tests below use the same sign.
  const Texture flow = uniform_flow(W, H, -5, 0, 1);
  const auto drawn = gpu_blur(cur, prev, &flow, blur_with(0, 0.8f), W, H);
  // Compared byte for byte, since an unblurred pixel must come through without even a rounding
  // step.
  EXPECT_EQ(drawn, cur[0].bgra);
  EXPECT_EQ(reference::blur_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), flow, blur_with(0, 0.8f), W, H),
            cur[0].bgra);
  // The first frame of a run: no flow bound at all.
  EXPECT_EQ(gpu_blur(cur, prev, nullptr, blur_with(0, 0), W, H), cur[0].bgra);
}

TEST(MotionShaderOnVulkan, AStillPictureIsNeverBlurredWhateverTheFlowSays) {
  const auto still = chain_of(scene(W, H, 0), W, H);
  for (float px : {3.0f, 20.0f, 90.0f}) {
    // The flow claims motion with full confidence, so only the equality of the two frames can keep
    // the picture sharp.
    const Texture flow = uniform_flow(W, H, px, -px / 3, 1);
    EXPECT_EQ(gpu_blur(still, still, &flow, blur_with(1, 1), W, H), still[0].bgra) << px;
  }
}

TEST(MotionShaderOnVulkan, MotionOfThreeQuartersOfAPixelGivesNoBlur) {
  const auto cur = chain_of(scene(W, H, 1), W, H), prev = chain_of(scene(W, H, 0), W, H);
  // The frames do differ by a one-pixel move, so here it is the short vector, not an unchanged
  // picture, that must prevent the blur. The 2.5 pixel vector over the same frames shows that the
  // blur is otherwise active.
  const Texture small = uniform_flow(W, H, -0.75f, 0, 1);
  EXPECT_EQ(gpu_blur(cur, prev, &small, blur_with(1, 1), W, H), cur[0].bgra);
  const Texture larger = uniform_flow(W, H, -2.5f, 0, 1);
  const auto blurred = gpu_blur(cur, prev, &larger, blur_with(1, 1), W, H);
  EXPECT_NE(blurred, cur[0].bgra);
  expect_pass_close(blurred, reference::blur_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), larger,
                                                      blur_with(1, 1), W, H));
}

TEST(MotionShaderOnVulkan, TheBlurIsAtMostFortyEightPixelsLong) {
  const auto cur = chain_of(scene(W, H, 3), W, H), prev = chain_of(scene(W, H, 0), W, H);
  // At full strength the blur's length is the vector times the exposure: 200 pixels at exposure 1,
  // which the limit cuts to 48. Exposure 0.24 gives 200 * 0.24 = 48 and must match, while 0.2
  // gives 40 and must differ.
  const Texture fast = uniform_flow(W, H, -200, 0, 1);
  const auto capped = gpu_blur(cur, prev, &fast, blur_with(1, 1), W, H);
  // An exposure that asks for exactly 48 pixels draws the same.
  EXPECT_EQ(capped, gpu_blur(cur, prev, &fast, blur_with(1, 0.24f), W, H));
  EXPECT_NE(capped, gpu_blur(cur, prev, &fast, blur_with(1, 0.2f), W, H));
  expect_pass_close(capped, reference::blur_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), fast,
                                                     blur_with(1, 1), W, H));
}

TEST(MotionShaderOnVulkan, FlowFindsAOnePixelMoveAsTheReferenceDoes) {
  const auto cur = chain_of(scene(W, H, 1), W, H), prev = chain_of(scene(W, H, 0), W, H);
  const Settings s = flow_settings(W, H, 0, 3);  // level 0, a refining pass
  ASSERT_EQ(s.level, 0.0f);
  // An empty texture goes to both the shader and the reference, so neither is given a first guess
  // from a coarser level.
  const Texture none;
  const auto drawn = gpu_flow(cur, prev, &none, s, W, H);
  const auto expected = reference::flow_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), none, s, W, H);
  expect_flows_close(drawn, expected.levels[0].texels, W, H);
  std::size_t found = 0;
  // Four texels along each edge are left out, which leaves 248 x 56 = 13888. At least 12500 of
  // them must hold the move.
  for (int y = 4; y < H - 4; ++y)
    for (int x = 4; x < W - 4; ++x) {
      const Float4& t = drawn[static_cast<std::size_t>(y) * W + x];
      // A move of one pixel to the right is stored as -1 / W, so scaling by W and adding 1 gives
      // about zero.
      if (std::fabs(t[0] * W + 1) < 0.01f && std::fabs(t[1] * H) < 0.01f && t[3] > 0.5f) ++found;
    }
  EXPECT_GE(found * 10, std::size_t(W - 8) * (H - 8) * 9);  // nine in ten interior texels
}

TEST(MotionShaderOnVulkan, TheFirstFlowPassStartsFromZeroWhateverTheCoarseFlowHolds) {
  const auto cur = chain_of(scene(W, H, 1), W, H), prev = chain_of(scene(W, H, 0), W, H);
  Settings first = flow_settings(W, H, 0, 3);
  // This strength is the only setting that differs from the refining pass above, and with it the
  // coarse texture must have no influence.
  first.strength = -0.25f;
  const Texture garbage = uniform_flow(W, H, 30, -12, 1);
  const Texture none;
  const auto from_garbage = gpu_flow(cur, prev, &garbage, first, W, H);
  // Compared bit for bit between two draws on the same device, because a tolerance could hide a
  // small influence of the coarse texture.
  EXPECT_EQ(0, std::memcmp(from_garbage.data(), gpu_flow(cur, prev, &none, first, W, H).data(),
                           from_garbage.size() * sizeof(Float4)));
  expect_flows_close(from_garbage,
                     reference::flow_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), garbage, first, W, H)
                         .levels[0]
                         .texels,
                     W, H);
}

TEST(MotionShaderOnVulkan, AVectorOverNinetySixPixelsIsDropped) {
  const Texture none;
  // One shift on either side of the 96 pixel limit, so the same code path is seen to keep a vector
  // and to drop one.
  for (const int shift : {90, 100}) {
    SCOPED_TRACE(shift);
    const auto cur = chain_of(scene(W, H, shift), W, H), prev = chain_of(scene(W, H, 0), W, H);
    // No coarser pass runs before this one, so the guess supplies the whole move that those passes
    // would have found.
    const Texture guess = uniform_flow(W, H, -static_cast<float>(shift), 0, 1);
    const Settings s = flow_settings(W, H, 0, 3);
    const auto drawn = gpu_flow(cur, prev, &guess, s, W, H);
    expect_flows_close(drawn,
                       reference::flow_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), guess, s, W, H)
                           .levels[0]
                           .texels,
                       W, H, shift + 4);  // left of it the guess points off the picture
    // Where the guess matched (right of the shift, away from the clamped edge).
    const Float4& t = drawn[static_cast<std::size_t>(H / 2) * W + W - 30];
    // The texel read is at column 226, whose source lies at 136 or 126, well inside the previous
    // frame. Over the limit the vector becomes zero with zero confidence; it is not shortened to
    // 96.
    if (shift > 96) {
      EXPECT_EQ(t[0], 0.0f);
      EXPECT_EQ(t[1], 0.0f);
      EXPECT_EQ(t[3], 0.0f);
    } else {
      EXPECT_NEAR(t[0] * W, -shift, 0.3);
      EXPECT_GT(t[3], 0.5f);
    }
  }
}

// The worker itself, drawing on Vulkan and on the CPU reference, frame by frame on the simulated clock.
struct Drawn {
  std::vector<std::uint8_t> picture;
  std::vector<std::uint8_t> frame;  // the captured frame it was made from
};

// Runs the worker's passes on the test's own thread until the wanted number of presents. With no
// second thread and a simulated clock, two renderers given the same painter can be compared frame
// for frame.
Drawn draw_through_worker(std::unique_ptr<host::MotionRenderer> renderer,
                          visual_engine::host::SimulatedCapture::Painter painter, int presents) {
  MotionGame game(640, 480, std::move(renderer));
  // Set before the worker is set up, so the frames it captures come from the test's painter.
  game.host.capture().set_painter(std::move(painter));
  Engine engine;
  MotionWorker worker(engine, game.host.port(), game.args(4));
  EXPECT_TRUE(worker.set_up());
  // A run that is not activated takes frames without showing them, so the loop below would get no
  // presents.
  engine.activate();
  // A pass need not present anything, so presents are counted, not passes. The limit of 20000
  // turns a run that stops presenting into a failure instead of an endless loop.
  for (int i = 0; i < 20000 && game.gpu().snapshot().presents < static_cast<std::uint64_t>(presents); ++i)
    if (!worker.pass()) {
      // The fatal assertions cannot be used in a function that returns a value, so the failure is
      // recorded and the loop left by hand.
      ADD_FAILURE() << "pass " << i << ": " << engine.status().message << " code " << engine.status().code;
      break;
    }
  const auto snap = game.gpu().snapshot();
  EXPECT_EQ(snap.presents, static_cast<std::uint64_t>(presents));
  // The pointer to the last copied frame is null when nothing was copied; the frame is then
  // returned empty.
  return {game.gpu().back_buffer(), snap.last_copied ? *snap.last_copied : std::vector<std::uint8_t>{}};
}

// Writes a picture for looking at; the tests do not read it back. The size is fixed, so it takes
// only 640 x 480 pictures such as draw_through_worker returns.
void save(const std::string& name, const std::vector<std::uint8_t>& bgra) {
  const auto folder = std::filesystem::path(build_paths::motion_pictures_dir);
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(visual_engine::host::write_png(folder / name, 640, 480, bgra));
}

TEST(MotionWorkerOnVulkan, AStillPictureStaysExactlyAsCaptured) {
  auto still = [](std::uint64_t, std::int32_t w, std::int32_t h) { return scene(w, h, 0); };
  // The first present has no previous frame to blur with, so more than one is needed to show that
  // a still scene stays sharp once there is flow.
  const Drawn drawn = draw_through_worker(std::make_unique<host::VulkanMotionRenderer>(), still, 3);
  EXPECT_EQ(drawn.picture, scene(640, 480, 0));
}

TEST(MotionWorkerOnVulkan, AStaticCrosshairStaysSharpOverAMovingBackground) {
  // The background moves 4 pixels a frame to the right; a white crosshair stays in the middle.
  auto crosshair = [](std::int32_t x, std::int32_t y) {
    // Two bars, each 3 pixels wide and 25 long, crossing at (320, 240). They share 9 pixels, so
    // the crosshair has 75 + 75 - 9 = 141.
    const int dx = std::abs(x - 320), dy = std::abs(y - 240);
    return (dx <= 1 && dy <= 12) || (dy <= 1 && dx <= 12);
  };
  auto painter = [crosshair](std::uint64_t index, std::int32_t w, std::int32_t h) {
    // The shift comes from the frame's index alone, so both renderers' runs get identical pictures
    // for the same index.
    auto bgra = scene(w, h, static_cast<int>(index) * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (crosshair(x, y)) std::fill_n(&bgra[(static_cast<std::size_t>(y) * w + x) * 4], 3, std::uint8_t{255});
    return bgra;
  };
  const Drawn gpu = draw_through_worker(std::make_unique<host::VulkanMotionRenderer>(), painter, 3);
  const Drawn cpu = draw_through_worker(host::make_cpu_renderer(), painter, 3);
  // Saved before the assertions, so the pictures are there to look at when a comparison fails.
  save("motion-crosshair-vulkan.png", gpu.picture);
  save("motion-crosshair-frame.png", gpu.frame);
  save("motion-crosshair-reference.png", cpu.picture);
  // The pictures can only be compared if both were made from the same captured frame.
  ASSERT_EQ(gpu.frame, cpu.frame);
  expect_pipeline_close(gpu.picture, cpu.picture);

  std::size_t cross = 0, sharp = 0, blurred = 0, background = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * 640 + x) * 4;
      // Compares the three colour bytes and leaves alpha out. Equal bytes mean that the blur left
      // the pixel as it was captured.
      const bool same = std::equal(&gpu.picture[i], &gpu.picture[i + 3], &gpu.frame[i]);
      if (crosshair(x, y)) {
        ++cross;
        if (same) ++sharp;
      } else if (x > 60 && x < 580 && y > 40 && y < 440) {
        // Only the inner area counts, away from the edges where the moving pattern enters and
        // leaves. It holds 519 x 399 pixels less the crosshair's 141, which is 206940, so more
        // than 103470 must have changed.
        ++background;
        if (!same) ++blurred;
      }
    }
  EXPECT_EQ(sharp, cross) << "every crosshair pixel keeps its captured colour";
  EXPECT_GT(blurred * 2, background) << "the moving background is blurred";
}

}  // namespace
