// The motion engine's portable core per frame without the draw, the time from a stop to the
// joined worker while it waits for the GPU in the middle of a frame, one 1920x1080 frame of flow
// and blur on Vulkan, and the frame loop's hand-over to the program's renderer while it draws.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "smoke.h"
#include "motion_engine/engine.h"
#include "motion_engine/host/host_port.h"
#include "motion_engine/host/vulkan_renderer.h"
#include "motion_engine/worker.h"

namespace {

using namespace motion_engine;
using namespace std::chrono_literals;
using visual_engine::OutputInfo;
using visual_engine::ScreenPoint;
using visual_engine::WindowFacts;

constexpr std::int32_t W = 1920, H = 1080;
constexpr WindowId game = 0x1234;
constexpr std::uint32_t pid = 4242;

// A port that answers from memory: the game is always in front and a new frame is always there.
// With `real_time` its clock is the steady clock and its GPU never finishes (a frame in flight).
struct MemoryPort final : visual_engine::Clock, visual_engine::SystemInfo, visual_engine::WindowSystem,
                          visual_engine::CaptureSource, MotionGpu, visual_engine::ShaderCompiler {
  explicit MemoryPort(bool real = false) : real_time(real) {}
  bool real_time;
  double now = 1000;
  std::atomic<std::uint64_t> polls{0};
  bool give = true;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels =
      std::make_shared<std::vector<std::uint8_t>>(std::size_t{W} * H * 4);
  Port port{*this, *this, *this, *this, *this, *this};

  double now_ms() override {
    if (!real_time) return now += 0.01;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void short_wait() override {
    if (real_time)
      std::this_thread::sleep_for(250us);
    else
      now += 1;
  }
  HResult join_apartment() override { return visual_engine::s_ok; }
  void leave_apartment() override {}
  std::optional<std::uint32_t> windows_build() override { return 19045; }
  bool capture_supported() override { return true; }
  HResult set_dpi_awareness() override { return visual_engine::s_ok; }
  std::optional<ScreenRect> primary_monitor() override { return ScreenRect{0, 0, W, H}; }
  OutputInfo primary_output() override { return {true, true, true, 0, "memory"}; }
  std::optional<WindowFacts> window(WindowId) override { return WindowFacts{pid, true, false, ScreenRect{0, 0, W, H}, true}; }
  WindowId foreground() override { return game; }
  std::uint64_t open_process(std::uint32_t p) override { return p; }
  bool process_ended(std::uint64_t) override { return false; }
  void close_process(std::uint64_t) override {}
  bool key_down(std::uint32_t) override { return false; }
  std::optional<ScreenPoint> cursor() override { return std::nullopt; }
  std::vector<WindowId> own_topmost_windows() override { return {}; }
  std::pair<std::int32_t, std::int32_t> create_item(WindowId) override { return {W, H}; }
  void create_session() override {}
  void start_capture() override {}
  void close_session() override {}
  bool session_open() override { return true; }
  std::optional<CapturedFrame> try_next_frame() override {
    give = !give;  // one frame a pass: the second call finds none
    if (!give) return CapturedFrame{now_ms(), W, H, true, W, H, pixels};
    return std::nullopt;
  }
  void release() override {}
  void create_device() override {}
  void create_overlay(const ScreenRect&) override {}
  void create_swap_chain(std::int32_t, std::int32_t) override {}
  void create_textures(std::int32_t, std::int32_t, std::int32_t) override {}
  void create_pipeline(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&,
                       const std::vector<std::uint8_t>&) override {}
  void copy_to_history(const CapturedFrame& frame, int) override { benchmark::DoNotOptimize(frame.pixels.get()); }
  void flow_pass(int, int, const Constants& c) override { benchmark::DoNotOptimize(c.data()); }
  void blur_pass(int, bool, const Constants& c) override { benchmark::DoNotOptimize(c.data()); }
  void end_frame() override {}
  bool frame_done() override {
    ++polls;
    return !real_time;
  }
  HResult present() override { return visual_engine::s_ok; }
  HResult removed_reason() override { return visual_engine::s_ok; }
  void show_overlay(WindowId) override {}
  void hide_overlay() override {}
  void destroy_overlay() override {}
  std::vector<std::uint8_t> compile(std::string_view, std::string_view, std::string_view) override { return {}; }
};

// Goal: under 20 microseconds a frame.
void BM_FrameLoopPassWithoutDraw(benchmark::State& state) {
  MemoryPort memory;
  Engine engine;
  MotionWorker worker(engine, memory.port, WorkerArgs{game, pid, 60, 2});
  if (!worker.set_up()) {
    state.SkipWithError("set-up failed");
    return;
  }
  engine.activate();
  for (auto _ : state) {
    if (!worker.pass()) {
      state.SkipWithError("worker ended");
      break;
    }
  }
  state.counters["presented/pass"] = static_cast<double>(engine.status().frames) / static_cast<double>(state.iterations());
  worker.clean_up();
}
BENCHMARK(BM_FrameLoopPassWithoutDraw);

// Goal: under 60 ms from motion_stop to the joined worker, with the worker mid-frame.
void BM_StopToJoinedMidFrame(benchmark::State& state) {
  MemoryPort memory(true);
  Engine engine(&memory.port);
  for (auto _ : state) {
    if (engine.start(game, pid, 60, 2) != 0) {
      state.SkipWithError("start failed");
      break;
    }
    engine.activate();
    const std::uint64_t polls = memory.polls.load();
    while (memory.polls.load() < polls + 20) std::this_thread::sleep_for(100us);  // waiting for its GPU work
    const auto begin = std::chrono::steady_clock::now();
    engine.stop();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}
BENCHMARK(BM_StopToJoinedMidFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(50));

// One frame of the four flow passes and the blur at 1920 x 1080 (no goal: Mesa's CPU driver here).
void BM_FlowAndBlurOnVulkan(benchmark::State& state) {
  host::VulkanMotionRenderer renderer;
  const std::int32_t base = pyramid_base(W, H);
  renderer.create(W, H, base, {}, {}, {});
  std::vector<std::uint8_t> pixels(std::size_t{W} * H * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  auto frame = CapturedFrame{0, W, H, true, W, H, std::make_shared<std::vector<std::uint8_t>>(pixels)};
  renderer.upload(0, frame);
  renderer.upload(1, frame);
  // The first pass compiles the pipelines (about a second on the CPU driver): not a frame's cost.
  for (int k = 0; k < 4; ++k) renderer.flow(k, 1, pack(flow_settings(W, H, base, k)));
  renderer.blur(1, true, pack(blur_settings(W, H, 0.65f, 0.5f)));
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) renderer.flow(k, 1, pack(flow_settings(W, H, base, k)));
    renderer.blur(1, true, pack(blur_settings(W, H, 0.65f, 0.5f)));
  }
  state.SetLabel(renderer.device_name());
}
BENCHMARK(BM_FlowAndBlurOnVulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::iterations(5));

// The frame loop's share of drawing in the program: one frame handed to the program's renderer
// (the history pair, the passes' settings, the present) while its own thread draws on Vulkan at
// 640 x 480. Goal: under 20 us a frame, whatever a draw takes.
void BM_ProgramHandOverWhileDrawing(benchmark::State& state) {
  constexpr std::int32_t w = 640, h = 480;
  host::ProgramMotionRenderer renderer(nullptr);
  const std::int32_t base = pyramid_base(w, h);
  renderer.create(w, h, base, {}, {}, {});
  while (!renderer.drawing()) std::this_thread::sleep_for(1ms);  // the device and its pipelines
  CapturedFrame frames[2];
  for (int i = 0; i < 2; ++i)
    frames[i] = CapturedFrame{0, w, h, true, w, h,
                              std::make_shared<std::vector<std::uint8_t>>(host::panning_pattern(i, w, h))};
  int current = 0;
  for (auto _ : state) {
    renderer.upload(current, frames[current]);
    for (int k = 0; k < 4; ++k) renderer.flow(k, current, pack(flow_settings(w, h, base, k)));
    renderer.blur(current, true, pack(blur_settings(w, h, 0.65f, 0.5f)));
    renderer.presented();
    current = 1 - current;
  }
  renderer.release();
  state.counters["draws"] = static_cast<double>(renderer.draws());
}
// A fixed count: each run of the function opens a device and compiles its pipelines, seconds on a
// busy machine, which a count grown run by run would pay again and again.
BENCHMARK(BM_ProgramHandOverWhileDrawing)->Iterations(bench::iterations(200000));

}  // namespace
BENCHMARK_MAIN();
