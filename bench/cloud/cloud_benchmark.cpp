// The check of a cloud copy and its compact text, for a copy near the size limit.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include "modules/cloud/copy.h"

namespace {

// A version 3 copy whose page preferences hold about 500 KB: Vision profiles with their colour
// settings, the interface preferences and frame-rate thresholds.
cloud::Snapshot large_copy() {
  cloud::Snapshot copy;
  json::Array profiles;
  for (int i = 0; profiles.size() < 2900; ++i) {
    json::Object profile{{"name", json::Value("profile-" + std::to_string(i))},
                         {"game", json::Value("game" + std::to_string(i) + ".exe")},
                         {"brightness", json::Value(0.25 + i % 7 * 0.1)},
                         {"contrast", json::Value(1.1 + i % 3 * 0.05)},
                         {"saturation", json::Value(0.9)},
                         {"gamma", json::Value(2.2)},
                         {"enabled", json::Value(i % 2 == 0)},
                         {"matrix", json::Value(json::Array{json::Value(1.0), json::Value(0.0), json::Value(0.0),
                                                            json::Value(0.0), json::Value(1.0), json::Value(0.0)})}};
    profiles.push_back(json::Value(std::move(profile)));
  }
  copy.app.storage["vision-profiles"] = json::Value(std::move(profiles));
  copy.app.storage["pylar-ui"] = json::Value(json::Object{{"theme", json::Value("dark")}, {"lang", json::Value("ru")}});
  copy.app.storage["pylar-fps-thresholds"] = json::Value(json::Array{json::Value(30), json::Value(60), json::Value(144)});
  copy.app.crosshair = json::Value(json::Object{{"active", json::Value(json::Object{{"size", json::Value(20)}})}});
  copy.app.zoom = visual_capture::default_config();
  copy.app.metrics = system_metrics::default_settings();
  copy.app.screenfit = screenfit::Profiles{};
  for (int i = 0; i < 32; ++i) copy.app.screenfit->entries["game" + std::to_string(i) + ".exe"] = {"\\\\.\\DISPLAY1", 1920, 1080, 144, 0};
  return copy;
}

std::optional<std::string> accept_profiles(const screenfit::Profiles&) { return std::nullopt; }

void CheckAndWriteCopy(benchmark::State& state) {
  const cloud::Snapshot copy = large_copy();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    auto verdict = cloud::validate_backup_copy(copy, accept_profiles, &text);
    if (verdict) state.SkipWithError(verdict->c_str());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["copy_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(CheckAndWriteCopy)->Unit(benchmark::kMillisecond);

long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The same check with the free heap handed back to the system before each one, as in a process that
// has not held half a megabyte before: every page the text is written to is a fresh page fault,
// which on a virtual machine costs more than writing the page.
void CheckAndWriteCopyOnFreshPages(benchmark::State& state) {
  const cloud::Snapshot copy = large_copy();
  std::size_t bytes = 0;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const long before = page_faults();
    state.ResumeTiming();
    std::string text;
    auto verdict = cloud::validate_backup_copy(copy, accept_profiles, &text);
    if (verdict) state.SkipWithError(verdict->c_str());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    faults += page_faults() - before;
    state.ResumeTiming();
  }
  state.counters["copy_bytes"] = static_cast<double>(bytes);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(CheckAndWriteCopyOnFreshPages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
