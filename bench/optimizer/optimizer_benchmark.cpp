// The boost step and the status over a table of 500 processes. Process calls go to an in-memory
// stand-in, so the figures are the optimizer's own work (on Windows they are system calls; the
// simulated platform's state files would dominate here).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "modules/optimizer/boost.h"
#include "modules/optimizer/power_plans.h"
#include "modules/optimizer/process_list.h"
#include "modules/optimizer/status.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"

namespace {

using namespace optimizer;

template <class T>
using Result = platform::Result<T>;

class MemoryProcessControl final : public platform::ProcessControl {
 public:
  struct Process {
    std::uint32_t priority_class = platform::priority_class::normal;
    bool efficiency = false;
    std::uint64_t working_set = 64 << 20;
  };
  std::map<std::uint32_t, Process> processes;

  Result<std::unique_ptr<platform::ProcessHandle>> open(std::uint32_t pid, std::uint32_t) override {
    auto it = processes.find(pid);
    if (it == processes.end()) return platform::windows_error(platform::win::invalid_parameter);
    return std::unique_ptr<platform::ProcessHandle>(std::make_unique<Handle>(it->second));
  }

 private:
  struct Handle final : platform::ProcessHandle {
    explicit Handle(Process& p) : process(p) {}
    std::uint32_t priority_class() override { return process.priority_class; }
    Result<void> set_priority_class(std::uint32_t c) override {
      process.priority_class = c;
      return {};
    }
    Result<void> set_power_throttling(const platform::PowerThrottlingState& s) override {
      process.efficiency = s.state_mask != 0;
      return {};
    }
    Result<platform::MemoryCounters> memory_counters() override {
      return platform::MemoryCounters{process.working_set, process.working_set};
    }
    Result<void> empty_working_set() override { return {}; }
    Result<std::uint64_t> creation_time() override { return std::uint64_t{1}; }
    Result<bool> efficiency_mode() override { return process.efficiency; }
    Result<std::string> image_path() override { return std::string("C:\\Programs\\program.exe"); }
    Process& process;
  };
};

struct Machine {
  Machine() : host(platform::host::StateFolder(state.folder())), system(with_control(host.platform(), control)) {
    ::setenv("PYLARIX_DATA_DIR", (state.folder() / "data").c_str(), 1);
    std::vector<ListedProcess> table;
    const auto& background = kKnownBackgroundPrograms;
    for (std::uint32_t i = 0; i < 500; ++i) {
      const std::uint32_t pid = 1000 + i;
      // One in ten a known background program, the rest other programs and services.
      std::string name = i % 10 == 0 ? std::string(background[(i / 10) % background.size()])
                                     : (i % 3 ? "service" + std::to_string(i) + ".exe" : "svchost.exe");
      table.push_back({pid, name, (std::uint64_t{i} % 50 + 1) << 20, static_cast<float>(i % 7) / 10.0f});
      control.processes[pid] = {};
    }
    list.assign(std::move(table), {16ull << 30, 6ull << 30});
  }
  static platform::Platform with_control(platform::Platform& p, platform::ProcessControl& control) {
    return platform::Platform{p.clock,           p.kernel_objects, p.registry,     p.displays,       p.desktop,
                              p.processes,       p.files,          p.data_protection, p.children,     p.display_color,
                              p.monitor_control, p.window_messages, p.sockets,     p.elevation,      p.keyboard,
                              p.system_info,     p.capture_desktop, control,        p.folders,        p.http,
                              p.capture_displays};
  }

  platform::host::TestState state;
  MemoryProcessControl control;
  platform::host::HostPlatform host;
  platform::Platform system;
  ProcessList list;
};

// The monitor's step in a steady boost: the plan saved, the background programs throttled, no
// trim due.
void SteadyBoostStep(benchmark::State& bench) {
  Machine m;
  OptimizerData data;
  data.manual_boost = true;
  data.saved_scheme_guid = std::string(kBalancedGuid);
  boost_step(data, m.system, m.list, true);
  for (auto _ : bench) {
    boost_step(data, m.system, m.list, false);
    benchmark::DoNotOptimize(data.throttled.size());
  }
}
BENCHMARK(SteadyBoostStep)->Unit(benchmark::kMicrosecond);

// The step that begins a boost: every candidate throttled and trimmed, then undone.
void BeginningBoostStep(benchmark::State& bench) {
  Machine m;
  OptimizerData data;
  data.config.high_performance_power = false;
  for (auto _ : bench) {
    data.manual_boost = true;
    boost_step(data, m.system, m.list, false);
    benchmark::DoNotOptimize(data.throttled.size());
    bench.PauseTiming();
    data.manual_boost = false;
    boost_step(data, m.system, m.list, false);
    bench.ResumeTiming();
  }
}
BENCHMARK(BeginningBoostStep)->Unit(benchmark::kMicrosecond);

// optimizer_status after its CPU sample: the groups, the plans and the tweaks from the registry.
void StatusWithoutSample(benchmark::State& bench) {
  Machine m;
  OptimizerData data;
  data.active_power_plan = "Сбалансированный";
  for (auto _ : bench) {
    OptimizerStatus status = build_status(data, m.system, m.list, true);
    benchmark::DoNotOptimize(status.hogs.size());
  }
}
BENCHMARK(StatusWithoutSample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
