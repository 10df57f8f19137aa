// Motion smoothing on Direct3D 11: the shader's drawing cases, compiled by D3DCompile, against the
// CPU reference on WARP and on the adapter of the primary monitor; the engine over the test frame
// source, a start, a stop during its set-up and a stop while it draws. Without a test frame source
// a start answers the outcome of a system without capture.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>

#include "engines/win32/game_window.h"
#include "motion_engine/engine.h"
#include "motion_engine/shader_cases.h"
#include "motion_engine/win32/win32_port.h"
#include "motion_engine/worker.h"

namespace {

using namespace motion_engine;
using namespace motion_cases;
using namespace engines_test;
using win32::Driver;

const char* name_of(Driver driver) { return driver == Driver::warp ? "warp" : "primary-adapter"; }

// The size of every picture in the single-pass cases. Flow vectors are fractions of it: a first
// component of -1/256 is a move of one pixel to the left.
constexpr std::int32_t W = 256, H = 64;

Settings blur_with(float strength, float exposure) { return blur_settings(W, H, strength, exposure); }

std::vector<std::vector<std::uint8_t>> levels_of(const std::vector<ByteLevel>& chain) {
  std::vector<std::vector<std::uint8_t>> levels;
  for (const ByteLevel& level : chain) levels.push_back(level.bgra);
  return levels;
}

// Takes the finest level only; at() throws on a texture without levels, so callers test for that
// first.
std::vector<std::array<float, 4>> texels_of(const Texture& texture) {
  std::vector<std::array<float, 4>> texels;
  for (const Float4& t : texture.levels.at(0).texels) texels.push_back({t[0], t[1], t[2], t[3]});
  return texels;
}

// Single passes drawn through the Direct3D 11 port, one device a driver for every case: the flow
// shader, written out in full, takes the CPU rasterisers many seconds to make.
class Passes {
 public:
  // The device comes first because everything after it is made on it. All three shaders are entry
  // points of one source, compiled once here and reused by every case on this driver.
  explicit Passes(Driver driver) : gpu_(driver) {
    visual_engine::win32::D3DCompiler compiler;
    gpu_.create_device();
    gpu_.create_swap_chain(W, H);
    gpu_.create_textures(W, H, 2);
    gpu_.create_pipeline(compiler.compile(motion_shader_source, "vs", "vs_5_0"),
                         compiler.compile(motion_shader_source, "flow", "ps_5_0"),
                         compiler.compile(motion_shader_source, "blur", "ps_5_0"));
  }

  // Draws one blur of `cur`, held in history slot 0, against `prev` in slot 1, and returns the
  // target's bytes. A null or empty flow leaves slot 3 as an earlier case left it, so the pass has
  // to be told that no flow is bound.
  std::vector<std::uint8_t> blur(const std::vector<ByteLevel>& cur, const std::vector<ByteLevel>& prev,
                                 const Texture* flow, const Settings& s) {
    gpu_.set_history_levels(0, levels_of(cur));
    gpu_.set_history_levels(1, levels_of(prev));
    if (flow && !flow->levels.empty())
      gpu_.set_flow(3, flow->levels[0].width, flow->levels[0].height, texels_of(*flow));
    gpu_.blur_pass(0, flow != nullptr && !flow->levels.empty(), pack(s));
    finish();
    return gpu_.read_target();
  }

  // The flow pass over a W x H target from the coarse flow (empty: unbound).
  std::vector<Float4> flow(const std::vector<ByteLevel>& cur, const std::vector<ByteLevel>& prev,
                           const Texture& coarse, const Settings& s) {
    gpu_.set_history_levels(0, levels_of(cur));
    gpu_.set_history_levels(1, levels_of(prev));
    // Slot 3 is the pass's target: it is sized to W x H and zeroed here, so texels of an earlier
    // case cannot show up in the result.
    gpu_.set_flow(3, W, H, std::vector<std::array<float, 4>>(std::size_t{W} * H));
    if (!coarse.levels.empty()) {
      gpu_.set_flow(2, coarse.levels[0].width, coarse.levels[0].height, texels_of(coarse));
    } else {
      gpu_.set_flow(2, 1, 1, {{0, 0, 0, 0}});  // read only by a pass that starts from zero
    }
    gpu_.flow_pass(3, 0, pack(s));
    finish();
    std::vector<Float4> out;
    for (const auto& t : gpu_.read_flow(3)) out.push_back({t[0], t[1], t[2], t[3]});
    return out;
  }

 private:
  // Ends the frame and waits for the GPU, which must be done before the target or the flow is read
  // back. ASSERT_TRUE needs a function returning void, so the wait cannot stand in blur() or
  // flow() themselves.
  void finish() {
    gpu_.end_frame();
    ASSERT_TRUE(eventually([&] { return gpu_.frame_done(); }));
  }
  win32::D3D11MotionGpu gpu_;
};

// One blur pass against the reference: every channel of every pixel within 3/255.
void expect_pass_close(const char* name, Driver driver, const std::vector<std::uint8_t>& gpu,
                       const std::vector<std::uint8_t>& cpu) {
  // The sizes must agree before the pictures are compared pixel by pixel.
  ASSERT_EQ(gpu.size(), cpu.size());
  const Difference d = compare(gpu, cpu, 3);
  std::printf("motion blur on %s, %s: worst %d/255\n", name_of(driver), name, d.worst);
  EXPECT_EQ(d.off, 0u) << d.off << " pixels off, worst " << d.worst << "/255";
}

// Vectors within 0.05 full-resolution pixels and confidences within 0.02, except at most 1 % of
// texels where a near tie in the search went the other way (as on Vulkan).
void expect_flows_close(const char* name, Driver driver, const std::vector<Float4>& gpu, const std::vector<Float4>& cpu,
                        std::int32_t from_x = 0) {
  // Stops on unequal sizes, since the loop indexes both vectors by the length of the first.
  ASSERT_EQ(gpu.size(), cpu.size());
  std::size_t off = 0, compared = 0;
  float worst = 0;
  for (std::size_t i = 0; i < gpu.size(); ++i) {
    // Texels are stored row by row, so i % W is the column; those left of from_x count neither as
    // off nor as compared.
    if (static_cast<std::int32_t>(i % W) < from_x) continue;
    ++compared;
    // Scales the difference from fractions of the picture to pixels, the unit of the 0.05 limit.
    const float dx = std::fabs(gpu[i][0] - cpu[i][0]) * W, dy = std::fabs(gpu[i][1] - cpu[i][1]) * H;
    const float dc = std::fabs(gpu[i][3] - cpu[i][3]);
    worst = std::max({worst, dx, dy});
    // Written as a negated "within limits" so that a NaN, which fails every comparison, counts as
    // off.
    if (!(dx <= 0.05f && dy <= 0.05f && dc <= 0.02f)) ++off;
  }
  std::printf("motion flow on %s, %s: %zu of %zu texels off\n", name_of(driver), name, off, compared);
  // One percent in whole numbers: of all 16384 texels, 163 may be off (16300 <= 16384) and 164 may
  // not (16400).
  EXPECT_LE(off * 100, compared) << off << " of " << compared << " texels off";
}

class MotionShaderOnD3D11 : public testing::TestWithParam<Driver> {
 protected:
  // Both devices are made on the first call, whichever driver asks, and live until the program
  // ends. A run filtered to one driver therefore still sets up the other, and cases share textures
  // that each must fill before drawing.
  static Passes& passes_for(Driver driver) {
    static Passes warp(Driver::warp), primary(Driver::primary_adapter);
    return driver == Driver::warp ? warp : primary;
  }
  Passes& passes = passes_for(GetParam());
};

TEST_P(MotionShaderOnD3D11, StrengthZeroPassesTheFrameThrough) {
  // The third argument of scene() shifts the picture to the right. Flow points from the current
  // frame back to the previous one, so a shift of 5 goes with a vector of -5.
  const auto cur = chain_of(scene(W, H, 5), W, H), prev = chain_of(scene(W, H, 0), W, H);
  const Texture flow = uniform_flow(W, H, -5, 0, 1);
  EXPECT_EQ(passes.blur(cur, prev, &flow, blur_with(0, 0.8f)), cur[0].bgra);
  EXPECT_EQ(passes.blur(cur, prev, nullptr, blur_with(0, 0)), cur[0].bgra);  // no flow bound at all
}

// Both frames are the same picture while the flow claims moves of 3, 20 and 90 pixels with full
// confidence. The result must match byte for byte, so a wrong flow cannot smear a still image.
TEST_P(MotionShaderOnD3D11, AStillPictureIsNeverBlurredWhateverTheFlowSays) {
  const auto still = chain_of(scene(W, H, 0), W, H);
  for (float px : {3.0f, 20.0f, 90.0f}) {
    const Texture flow = uniform_flow(W, H, px, -px / 3, 1);
    EXPECT_EQ(passes.blur(still, still, &flow, blur_with(1, 1)), still[0].bgra) << px;
  }
}

TEST_P(MotionShaderOnD3D11, MotionOfThreeQuartersOfAPixelGivesNoBlur) {
  const auto cur = chain_of(scene(W, H, 1), W, H), prev = chain_of(scene(W, H, 0), W, H);
  const Texture small = uniform_flow(W, H, -0.75f, 0, 1);
  EXPECT_EQ(passes.blur(cur, prev, &small, blur_with(1, 1)), cur[0].bgra);
  const Texture larger = uniform_flow(W, H, -2.5f, 0, 1);
  const auto blurred = passes.blur(cur, prev, &larger, blur_with(1, 1));
  // Shows that the longer vector really blurs; without this, an unblurred picture might still fall
  // within the tolerance of the comparison below.
  EXPECT_NE(blurred, cur[0].bgra);
  expect_pass_close("motion-2.5px", GetParam(), blurred,
                    reference::blur_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), larger, blur_with(1, 1), W, H));
}

TEST_P(MotionShaderOnD3D11, TheBlurIsAtMostFortyEightPixelsLong) {
  const auto cur = chain_of(scene(W, H, 3), W, H), prev = chain_of(scene(W, H, 0), W, H);
  const Texture fast = uniform_flow(W, H, -200, 0, 1);
  const auto capped = passes.blur(cur, prev, &fast, blur_with(1, 1));
  // A move of 200 pixels at exposure 0.24 gives 48, so the full exposure must draw the same
  // picture if it is cut to 48. At 0.2 the length is 40, under the limit, and the picture must
  // differ.
  EXPECT_EQ(capped, passes.blur(cur, prev, &fast, blur_with(1, 0.24f)));
  EXPECT_NE(capped, passes.blur(cur, prev, &fast, blur_with(1, 0.2f)));
  expect_pass_close("capped-48px", GetParam(), capped,
                    reference::blur_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), fast, blur_with(1, 1), W, H));
}

TEST_P(MotionShaderOnD3D11, FlowFindsAOnePixelMoveAsTheReferenceDoes) {
  const auto cur = chain_of(scene(W, H, 1), W, H), prev = chain_of(scene(W, H, 0), W, H);
  const Settings s = flow_settings(W, H, 0, 3);
  const Texture none;
  const auto drawn = passes.flow(cur, prev, none, s);
  expect_flows_close("one-pixel", GetParam(), drawn,
                     reference::flow_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), none, s, W, H).levels[0].texels);
  // Counts texels whose vector is (-1, 0) pixels with a confidence above one half, leaving out a
  // border of 4 where the search lacks surroundings.
  std::size_t found = 0;
  for (int y = 4; y < H - 4; ++y)
    for (int x = 4; x < W - 4; ++x) {
      const Float4& t = drawn[static_cast<std::size_t>(y) * W + x];
      if (std::fabs(t[0] * W + 1) < 0.01f && std::fabs(t[1] * H) < 0.01f && t[3] > 0.5f) ++found;
    }
  // At least nine tenths of the inner texels: of 248 x 56 = 13888, 12500 must be found.
  EXPECT_GE(found * 10, std::size_t(W - 8) * (H - 8) * 9);
}

TEST_P(MotionShaderOnD3D11, TheFirstFlowPassStartsFromZeroWhateverTheCoarseFlowHolds) {
  const auto cur = chain_of(scene(W, H, 1), W, H), prev = chain_of(scene(W, H, 0), W, H);
  Settings first = flow_settings(W, H, 0, 3);
  // The negative strength is the one change from the settings of the other flow cases, and with it
  // the coarse flow must have no influence.
  first.strength = -0.25f;
  const Texture garbage = uniform_flow(W, H, 30, -12, 1);
  const Texture none;
  const auto from_garbage = passes.flow(cur, prev, garbage, first);
  const auto from_none = passes.flow(cur, prev, none, first);
  // Compares the bits rather than allowing a tolerance: any trace of the coarse flow in the
  // result, however small, fails.
  EXPECT_EQ(0, std::memcmp(from_garbage.data(), from_none.data(), from_garbage.size() * sizeof(Float4)));
  expect_flows_close(
      "first-pass", GetParam(), from_garbage,
      reference::flow_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), garbage, first, W, H).levels[0].texels);
}

TEST_P(MotionShaderOnD3D11, AVectorOverNinetySixPixelsIsDropped) {
  // One shift on each side of the 96-pixel limit. The coarse flow already holds the true motion,
  // so the limit decides the outcome and not whether the search gets that far.
  for (const int shift : {90, 100}) {
    SCOPED_TRACE(shift);
    const auto cur = chain_of(scene(W, H, shift), W, H), prev = chain_of(scene(W, H, 0), W, H);
    const Texture guess = uniform_flow(W, H, -static_cast<float>(shift), 0, 1);
    const Settings s = flow_settings(W, H, 0, 3);
    const auto drawn = passes.flow(cur, prev, guess, s);
    // Columns left of the shift show content that lay outside the previous picture and has no true
    // match, so the comparison starts 4 columns past it: at column 94 for 90, at 104 for 100.
    expect_flows_close(shift > 96 ? "over-96px" : "under-96px", GetParam(), drawn,
                       reference::flow_pass(Texture::from_bytes(cur), Texture::from_bytes(prev), guess, s, W, H)
                           .levels[0]
                           .texels,
                       shift + 4);
    // Row 32, column 226: even at a shift of 100 its source is column 126, well inside the
    // previous picture.
    const Float4& t = drawn[static_cast<std::size_t>(H / 2) * W + W - 30];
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

// Test names may hold only letters, digits and underscores, so name_of(), with its hyphen, cannot
// supply them.
INSTANTIATE_TEST_SUITE_P(Drivers, MotionShaderOnD3D11, testing::Values(Driver::warp, Driver::primary_adapter),
                         [](const auto& info) { return info.param == Driver::warp ? "Warp" : "PrimaryAdapter"; });

// A shader compiler that holds the worker's set-up until the test opens it.
class GatedCompiler final : public visual_engine::ShaderCompiler {
 public:
  // Reports that set-up has got here, then blocks with no time limit until open() is called. The
  // gate stays open afterwards, so later calls pass straight through. The lock is dropped before
  // the real compile, which can take long.
  std::vector<std::uint8_t> compile(std::string_view source, std::string_view entry, std::string_view target) override {
    {
      std::unique_lock lock(mutex_);
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    return inner_.compile(source, entry, target);
  }
  // False when no compile was asked for within the patience. Both flags share one condition
  // variable, so each wait tests its own flag.
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  visual_engine::win32::D3DCompiler inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

class MotionEngineOnD3D11 : public testing::TestWithParam<Driver> {
 protected:
  // These options supply the test frame source; the defaults, used by the last test, give a system
  // without capture. Each test's Engine is a local, so it is gone before the window and the port
  // it works on.
  win32::Win32Port port{win32::Win32PortOptions{true, GetParam(), nullptr}};
  GameWindow game;
};

TEST_P(MotionEngineOnD3D11, AStartDrawsTheCapturedFramesAndAStopWhileDrawingEndsIt) {
  ASSERT_TRUE(game.in_front());
  Engine engine(&port.port());
  // The start waits out the making of the shaders on a CPU rasteriser, past the 8 s of a GPU.
  ASSERT_EQ(engine.start(game.id(), game.pid(), 60, 2, patience), 0) << engine.status().message;
  EXPECT_EQ(engine.status().running, 1);
  engine.activate();
  // Frames are taken into the loop and drawn; each one either presents or, drawn too late for
  // the 50 ms a frame may age on a CPU rasteriser, is passed over.
  ASSERT_TRUE(eventually([&] { return engine.status().captured >= 3; })) << engine.status().message;
  // Stopping on another thread lets the test time the call and report one that outlasts the
  // patience.
  auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
  ASSERT_EQ(stopped.wait_for(patience), std::future_status::ready);
  // Read only after stop() has returned, so the state and the counts belong to an ended run.
  const MotionStatusRecord s = engine.status();
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.visible, 0);
  EXPECT_EQ(s.code, 0) << s.message;
  EXPECT_FALSE(port.gpu().overlay_visible());
  std::printf("motion engine on %s: %llu captured, %llu presented\n", name_of(GetParam()),
              static_cast<unsigned long long>(s.captured), static_cast<unsigned long long>(s.frames));
}

TEST_P(MotionEngineOnD3D11, AStopDuringTheSetUpEndsTheWorkerItStarts) {
  GatedCompiler compiler;
  // The fixture's port with only the compiler exchanged, so the worker is held exactly at its
  // first shader.
  Port gated{port.port().clock, port.port().system, port.port().windows, port.port().capture, port.port().gpu, compiler};
  Engine engine(&gated);
  // start() returns only once set-up is over, and set-up is held by the gate, so it needs a thread
  // of its own.
  auto started = std::async(std::launch::async, [&] { return engine.start(game.id(), game.pid(), 60, 2, patience); });
  ASSERT_TRUE(compiler.wait_reached());
  auto stopped = std::async(std::launch::async, [&] { engine.stop(); });
  // The gate may open only after the stop flag is set. Opened earlier, the worker could finish its
  // set-up first, and this would test an ordinary stop.
  ASSERT_TRUE(eventually([&] { return engine.stop_flag().load(); }));
  compiler.open();
  ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(started.get(), 0);  // the worker came up; the stop reached it right after
  ASSERT_EQ(stopped.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(engine.status().running, 0);
  // The stop was already asked for before the shaders were made, so no frame may have been
  // presented.
  EXPECT_EQ(engine.status().frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MotionEngineOnD3D11, testing::Values(Driver::warp, Driver::primary_adapter),
                         [](const auto& info) { return info.param == Driver::warp ? "Warp" : "PrimaryAdapter"; });

TEST(MotionEngineOnWindows, WithoutCaptureAStartAnswersNotImplemented) {
  win32::Win32Port port{win32::Win32PortOptions{}};
  GameWindow game;
  Engine engine(&port.port());
  // 0x80004001 is E_NOTIMPL; the cast gives it the signed form in which start() returns its
  // result.
  EXPECT_EQ(engine.start(game.id(), game.pid(), 60, 2, patience), static_cast<std::int32_t>(0x80004001u));
  EXPECT_STREQ(engine.status().message, "WGC capture stopped (0x80004001)");
  EXPECT_EQ(engine.status().running, 0);
  // A stop after a failed start must return as well, with no worker running.
  engine.stop();
}

}  // namespace
