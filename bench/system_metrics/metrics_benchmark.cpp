// CollectCached: one collection over this machine with a single NVIDIA adapter scripted and both
// tools answering at once from memory, so the figure is the collection's own work (system times,
// memory, monitor with real per-processor loads, parsers, own CPU times).
// IdleThread: the running application (headless host, "--tray": no window shows metrics) for
// 60 s, then 60 s more with its metrics thread stopped; the process's own CPU time over each, in
// percent of one core, and their difference: the idle metrics thread's share.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "smoke.h"
#include "app/metrics_links.h"
#include "app/run.h"
#include "modules/game_overlay/game_overlay.h"
#include "gpu_monitor/host_port.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "modules/system_metrics/system_metrics.h"
#include "system_programs/script.h"

namespace {

using namespace std::chrono_literals;

double process_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const struct timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void CollectCached(benchmark::State& state) {
  platform::host::TestState test_state;
  ::setenv("PYLARIX_PLATFORM_STATE", test_state.folder().c_str(), 1);
  platform::host::HostPlatform host{platform::host::StateFolder(test_state.folder())};
  gpu_monitor::script::Adapter adapter;
  adapter.desc = {"NVIDIA GeForce RTX 4070", 0x10DE, 12ull << 30, 0x1234, 0, 0};
  gpu_monitor::script::add_adapter(test_state.state(), adapter);
  for (int pid = 0; pid < 40; ++pid) {
    gpu_monitor::script::add_instance(test_state.state(), gpu_monitor::Counter::engine,
                                      "pid_" + std::to_string(pid) + "_luid_0x00000000_0x00001234_phys_0_eng_0_engtype_3D",
                                      1.5);
  }
  gpu_monitor::script::add_instance(test_state.state(), gpu_monitor::Counter::memory,
                                    "luid_0x00000000_0x00001234_phys_0", 3e9);
  const std::string ping = "\r\nPinging 1.1.1.1 with 32 bytes of data:\r\nReply from 1.1.1.1: bytes=32 time=12ms TTL=57\r\n";
  const std::string nvidia = "45, 62, 3012, 12288\r\n";
  system_metrics::Tools tools{[&](const std::vector<std::string>&) { return std::optional<std::string>(nvidia); },
                              [&](const std::vector<std::string>&) { return std::optional<std::string>(ping); }};
  system_metrics::Settings settings;
  settings.perCore = true;
  system_metrics::MetricsCollector collector(host.platform().system_info);
  for (auto _ : state) {
    auto sample = system_metrics::collect_system_metrics(collector, settings, host.platform(), tools);
    benchmark::DoNotOptimize(sample);
  }
  ::unsetenv("PYLARIX_PLATFORM_STATE");
}
BENCHMARK(CollectCached)->Unit(benchmark::kMicrosecond);

// The application as a tray start builds it, on a port of its own choosing.
auto tray_application(platform::host::HostPlatform& host) {
  shell::HostOptions options;
  options.port = 0;
  const std::vector<std::string> args = {"pylarix", "--tray"};
  return app::build_application(args, host.platform(), std::move(options), {});
}

void IdleThread(benchmark::State& state) {
  platform::host::TestState test_state;
  const std::filesystem::path data = test_state.folder() / "data";
  ::setenv("PYLARIX_DATA_DIR", data.c_str(), 1);
  ::setenv("PYLARIX_PLATFORM_STATE", test_state.folder().c_str(), 1);
  platform::host::HostPlatform host{platform::host::StateFolder(test_state.folder())};
  auto built = tray_application(host);
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  std::thread loop([&] { (void)built->run(); });
  std::this_thread::sleep_for(2s);  // past the start
  const int seconds = static_cast<int>(state.range(0));
  auto share_over_a_minute = [seconds] {
    const double before = process_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return (process_cpu_seconds() - before) / wall * 100.0;
  };
  for (auto _ : state) {
    const double with_thread = share_over_a_minute();
    // The same application without its metrics thread: what the rest of the idle program costs.
    built->handle().state<system_metrics::MetricsState>().thread.stop();
    const double without_thread = share_over_a_minute();
    state.counters["process_percent"] = with_thread;
    state.counters["process_percent_without_metrics_thread"] = without_thread;
    state.counters["metrics_thread_percent"] = with_thread - without_thread;
    state.counters["ping_runs"] = double(system_programs::calls(test_state.state(), system_programs::kPingCalls).size());
  }
  built->handle().exit(0);
  loop.join();
  ::unsetenv("PYLARIX_DATA_DIR");
  ::unsetenv("PYLARIX_PLATFORM_STATE");
}
// One pass of the metrics thread while nothing needs metrics, over the built application.
void IdleCycle(benchmark::State& state) {
  platform::host::TestState test_state;
  platform::host::HostPlatform host{platform::host::StateFolder(test_state.folder())};
  auto built = tray_application(host);
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  auto app = built->handle();
  auto links = app::metrics_thread_links(app);
  auto& metrics = app.state<system_metrics::MetricsState>();
  for (auto _ : state) system_metrics::metrics_cycle(metrics, links);
}
BENCHMARK(IdleCycle)->Unit(benchmark::kMicrosecond);

// One pass of the game panel's monitor thread with the panel hidden, and one foreground query of
// the simulated desktop, over the built application with a game in front (the desktop holding the
// program's own windows, a browser and the game).
void IdlePanelPass(benchmark::State& state) {
  platform::host::TestState test_state;
  test_state.add_window([] {
    platform::WindowInfo browser;
    browser.title = "Browser";
    browser.class_name = "Chrome_WidgetWin_1";
    browser.process_id = 4242;
    browser.visible = true;
    browser.rect = {10, 10, 810, 610};
    return browser;
  }());
  const platform::WindowHandle game = test_state.add_game("cs2.exe", "Counter-Strike 2");
  platform::host::HostPlatform host{platform::host::StateFolder(test_state.folder())};
  (void)host.platform().desktop.set_foreground(game);
  auto built = tray_application(host);
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  auto app = built->handle();
  std::this_thread::sleep_for(100ms);  // the desktop file settles and is kept
  if (state.range(0) == 0) {
    for (auto _ : state) game_overlay::panel_pass(app);
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(host.platform().desktop.foreground());
  }
}
BENCHMARK(IdlePanelPass)->Arg(0)->Arg(1)->ArgNames({"foreground_only"})->Unit(benchmark::kMicrosecond);

BENCHMARK(IdleThread)->Arg(bench::smoke() ? 1 : 60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
