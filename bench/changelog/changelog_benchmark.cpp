// What changelog_fetch does besides the exchange: the built-in changelog checked on every call,
// and the merge with a service list of 60 releases (64 kept).
#include <benchmark/benchmark.h>

#include "modules/changelog/changelog.h"

namespace {

// Versions run from 3.0.0 to 3.0.59, so no two entries share one.
std::vector<changelog::Entry> service_list() {
  std::vector<changelog::Entry> entries;
  for (int i = 0; i < 60; ++i) {
    entries.push_back({"3.0." + std::to_string(i), "2026-12-01", "Выпуск с сервера",
                       {{changelog::ChangeKind::improved, "Изменение, описанное сервером в одной строке"}}});
  }
  return entries;
}

// The call to builtin_text() sits inside the loop, so its cost is timed along with the parse.
void ParseBuiltin(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(changelog::parse_entries(changelog::builtin_text()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(changelog::builtin_text().size()));
}
BENCHMARK(ParseBuiltin);

// The list is built and written to text once, before the loop, so only parsing is timed.
void ParseServiceText(benchmark::State& state) {
  const std::string text = json::write(service_list());
  for (auto _ : state) benchmark::DoNotOptimize(changelog::parse_entries(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(ParseServiceText);

void MergeWithBuiltin(benchmark::State& state) {
  const std::vector<changelog::Entry> service = service_list();
  for (auto _ : state) {
    auto list = changelog::merge_with_builtin(service);
    // Serializing is timed too, so the result covers the merge and the writing of its list.
    benchmark::DoNotOptimize(changelog::serialize_list(*list));
  }
}
BENCHMARK(MergeWithBuiltin);

}  // namespace

// Stays outside the unnamed namespace, where main would not be the program's entry point.
BENCHMARK_MAIN();
