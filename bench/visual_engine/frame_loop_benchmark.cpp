// The portable core's cost per frame without the draw (every pass takes a fresh frame and
// presents it through a port that does nothing), and the draw of a 1920x1080 frame on Vulkan.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "smoke.h"
#include "visual_engine/engine.h"
#include "visual_engine/host/simulation.h"
#include "visual_engine/host/vulkan_renderer.h"
#include "visual_engine/settings_buffer.h"
#include "visual_engine/worker.h"

namespace {

using namespace visual_engine;

constexpr std::int32_t W = 1920, H = 1080;
constexpr WindowId game = 0x1234;
constexpr std::uint32_t pid = 4242;

// A port that answers from memory: the game is always in front, a new frame is always there.
struct MemoryPort final : Clock, SystemInfo, WindowSystem, CaptureSource, Presenter, ShaderCompiler, MouseHook {
  double now = 1000;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels =
      std::make_shared<std::vector<std::uint8_t>>(std::size_t{W} * H * 4);
  Port port{*this, *this, *this, *this, *this, *this, *this};

  double now_ms() override { return now += 0.01; }
  void short_wait() override { now += 0.5; }
  HResult join_apartment() override { return s_ok; }
  void leave_apartment() override {}
  std::optional<std::uint32_t> windows_build() override { return 19045; }
  bool capture_supported() override { return true; }
  HResult set_dpi_awareness() override { return s_ok; }
  std::optional<ScreenRect> primary_monitor() override { return ScreenRect{0, 0, W, H}; }
  OutputInfo primary_output() override { return {true, true, true, 0, "memory"}; }
  std::optional<WindowFacts> window(WindowId) override { return WindowFacts{pid, true, false, ScreenRect{0, 0, W, H}, true}; }
  WindowId foreground() override { return game; }
  std::uint64_t open_process(std::uint32_t p) override { return p; }
  bool process_ended(std::uint64_t) override { return false; }
  void close_process(std::uint64_t) override {}
  bool key_down(std::uint32_t vk) override { return vk == 0x77; }
  std::optional<ScreenPoint> cursor() override { return ScreenPoint{900, 500}; }
  std::vector<WindowId> own_topmost_windows() override { return {}; }
  std::pair<std::int32_t, std::int32_t> create_item(WindowId) override { return {W, H}; }
  void create_session() override {}
  void start_capture() override {}
  void close_session() override {}
  bool session_open() override { return true; }
  std::optional<CapturedFrame> try_next_frame() override {
    static bool give = true;
    give = !give;  // one frame a pass: the second call finds none
    if (!give) return CapturedFrame{now, W, H, true, W, H, pixels};
    return std::nullopt;
  }
  void release() override {}
  void create_device() override {}
  void create_overlay(const ScreenRect&) override {}
  void create_swap_chain(std::int32_t, std::int32_t) override {}
  void create_lut(std::uint32_t, const std::vector<float>&) override {}
  void create_picture(std::int32_t, std::int32_t) override {}
  void create_pipeline(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) override {}
  void copy_frame(const CapturedFrame&) override {}
  void draw(const std::array<std::uint8_t, 160>& c) override { benchmark::DoNotOptimize(c.data()); }
  bool draw_finished() override { return true; }
  bool latency_ready() override { return true; }
  HResult present() override { return s_ok; }
  HResult removed_reason() override { return s_ok; }
  void show_overlay(WindowId) override {}
  void hide_overlay() override {}
  void destroy_overlay() override {}
  std::vector<std::uint8_t> compile(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::uint32_t current_thread_id() override { return 1; }
  bool install(WheelProcedure) override { return true; }
  void run_messages() override {}
  void uninstall() override {}
  void post_quit(std::uint32_t) override {}
};

VisualParams lens_params() {
  VisualParams p{};
  p.zoom = 1;
  p.mode = 1;
  p.anchor = 1;
  p.hotkeyVk = 0x77;
  p.scale = 2;
  p.width = 0.4f;
  p.height = 0.45f;
  p.duration = 160;
  p.releaseDuration = 160;
  p.sharpness = 0.5f;
  p.haloGuard = 0.75f;
  p.compareVk = 0x79;
  p.cycleVk = 0x78;
  p.wheelStep = 0.25f;
  p.stepCount = 1;
  p.steps[0] = 2;
  p.domainMax[0] = p.domainMax[1] = p.domainMax[2] = 1;
  p.arrowSpeed = 1;
  p.borderWidth = 2;
  p.whiteLimit = 1;
  return p;
}

void BM_FrameLoopPassWithoutDraw(benchmark::State& state) {
  MemoryPort memory;
  Engine engine;
  VisualWorker worker(engine, memory.port, WorkerArgs{game, pid, lens_params(), {}});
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
  const auto frames = engine.status().frames;
  state.counters["presented/pass"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  worker.clean_up();
}
BENCHMARK(BM_FrameLoopPassWithoutDraw);

// The lens of one frame of the size drawn on Vulkan: the renderer, the frame and the settings, the
// first draw (which builds the pipeline) done and not timed.
struct LensOnVulkan {
  LensOnVulkan(std::int32_t w, std::int32_t h)
      : width(w),
        height(h),
        frame{0, w, h, true, w, h, std::make_shared<std::vector<std::uint8_t>>(host::test_pattern(0, w, h))} {
    const VisualParams p = lens_params();
    renderer.create(w, h, shaders.compile("", "vs", "vs_5_0"), shaders.compile("", "effect", "ps_5_0"), 0, {});
    FrameSettings f;
    f.magnification = 2;
    f.lens_shown = true;
    f.whole_picture = visual_params_have_effect(&p) != 0;
    f.width = w;
    f.height = h;
    constants = settings_bytes(pack_settings(p, f));
    draw();
  }
  // The frame uploaded, drawn and waited for. The wait blocks on the fence, since a spinning wait
  // takes a core from the CPU driver's own threads.
  void draw() {
    renderer.upload(frame);
    renderer.submit(constants);
    renderer.wait();
  }

  std::int32_t width, height;
  host::Faults faults;
  host::BuiltShaders shaders{faults};
  host::VulkanRenderer renderer;
  CapturedFrame frame;
  std::array<std::uint8_t, 160> constants{};
};

void BM_DrawOnVulkan(benchmark::State& state) {
  LensOnVulkan lens(W, H);
  for (auto _ : state) lens.draw();
  state.SetLabel(lens.renderer.device_name());
}
BENCHMARK(BM_DrawOnVulkan)->Unit(benchmark::kMillisecond)->UseRealTime();

// One lens frame as the desktop host shows it, at the frame size of the arguments: the upload,
// the draw and the read-back of the picture (into the overlay's buffer there). Which game size
// runs at full rate on this machine's Vulkan driver.
void BM_LensFrameOnVulkan(benchmark::State& state) {
  LensOnVulkan lens(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(lens.width) * lens.height * 4);
  for (auto _ : state) {
    lens.draw();
    lens.renderer.read_back_into(picture.data());
  }
  state.SetLabel(lens.renderer.device_name());
}
BENCHMARK(BM_LensFrameOnVulkan)
    ->Args({320, 180})
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
