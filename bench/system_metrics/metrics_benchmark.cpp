// CollectCached: one collection over this machine with a single NVIDIA adapter scripted and both
// tools answering at once from memory, so the figure is the collection's own work (system times,
// memory, monitor with real per-processor loads, parsers, own CPU times).
// IdleThread: the running application (headless host, "--tray": no window shows metrics) for
// 60 s; the process's own CPU time over that time, in percent of one core.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/run.h"
#include "gpu_monitor/host_port.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "system_metrics/collection.h"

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

void IdleThread(benchmark::State& state) {
  platform::host::TestState test_state;
  const std::filesystem::path data = test_state.folder() / "data";
  ::setenv("PYLARIX_DATA_DIR", data.c_str(), 1);
  ::setenv("PYLARIX_PLATFORM_STATE", test_state.folder().c_str(), 1);
  platform::host::HostPlatform host{platform::host::StateFolder(test_state.folder())};
  shell::HostOptions options;
  options.port = 0;
  const std::vector<std::string> args = {"pylarix", "--tray"};
  auto built = app::build_application(args, host.platform(), std::move(options), {});
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  std::thread loop([&] { (void)built->run(); });
  std::this_thread::sleep_for(2s);  // past the start
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["cpu_percent_of_one_core"] = (process_cpu_seconds() - before) / wall * 100.0;
  }
  built->handle().exit(0);
  loop.join();
  ::unsetenv("PYLARIX_DATA_DIR");
  ::unsetenv("PYLARIX_PLATFORM_STATE");
}
BENCHMARK(IdleThread)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
