// ModeList: screenfit_modes over one display listing 2,000 modes (500 sizes, each at 144 Hz twice,
// at 60 Hz, and at 60 Hz in another depth), largest first, read from the simulated platform
// state: the display list, the mode enumeration, the sort and the removal of repeats.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "display_switcher/host/host_port.h"
#include "display_switcher/switcher.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "modules/screenfit/screenfit.h"

namespace {

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void ModeList(benchmark::State& state) {
  platform::host::TestState test_state;
  platform::host::SimulatedDisplay display;
  for (std::uint32_t i = 0; i < 500; ++i) {
    const std::uint32_t width = 16000 - i * 16, height = 9000 - i * 9;
    display.modes.push_back({width, height, 144, 32});
    display.modes.push_back({width, height, 60, 32});
    display.modes.push_back({width, height, 60, 16});
    display.modes.push_back({width, height, 144, 32});
  }
  test_state.set_displays({display});
  platform::host::HostPlatform host{platform::host::StateFolder(test_state.folder())};
  display_switcher::HostPort port(host.platform(), host.state());
  display_switcher::process_switcher().install_port(&port);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto modes = screenfit::screenfit_modes("\\\\.\\DISPLAY1");
    listed = modes->size();
    benchmark::DoNotOptimize(modes);
  }
  state.counters["modes"] = static_cast<double>(listed);
  display_switcher::process_switcher().install_port(nullptr);
}

}  // namespace

BENCHMARK(ModeList)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_MAIN();
