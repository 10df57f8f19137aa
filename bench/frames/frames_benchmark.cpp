// The frame-rate status over a full window of 4096 frame times, and the intake of PresentMon's
// CSV output on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frames/intake.h"
#include "frames/statistics.h"

namespace {

using namespace std::chrono_literals;

const frames::Instant kNow = frames::Instant() + 1000s;

// A direct collection whose one swap chain holds 4096 frame times, 1% of them slow.
frames::FramesStore full_store() {
  frames::FramesStore store;
  store.status.running = true;
  store.status.pid = 42;
  store.status.target = "Game";
  frames::ChainMap& chains = store.chains;
  for (int i = 0; i < 6000; ++i) {
    const double ms = i % 100 == 0 ? 33.3 : 4.0 + (i % 7) * 0.1;
    frames::push_frame_time(chains, frames::kDirectChains, "0x0000000000001000", i * 0.001, ms, kNow);
  }
  return store;
}

void FrameStatus(benchmark::State& state) {
  const frames::FramesStore store = full_store();
  for (auto _ : state) {
    frames::Snapshot status = frames::status_of(store, 0, 1, kNow);
    std::string reply = frames::serialize_fps_status(status);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(FrameStatus);

// PresentMon's lines as it writes them: v1 columns, CR LF, eight processes of two swap chains.
std::vector<std::string> presentmon_lines() {
  std::vector<std::string> lines;
  lines.push_back(
      "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,TimeInSeconds,"
      "msInPresentAPI,msBetweenPresents\r\n");
  char text[256];
  for (int i = 0; i < 100000; ++i) {
    const int process = i % 8;
    std::snprintf(text, sizeof text, "game%d.exe,%d,0x%016X,DXGI,1,0,0,%.7f,0.123400,%.6f\r\n", process,
                  1000 + process, 0x1000 + (i % 16), i * 0.0005, 16.666667 + (i % 5) * 0.01);
    lines.emplace_back(text);
  }
  return lines;
}

void Intake(benchmark::State& state) {
  const std::vector<std::string> lines = presentmon_lines();
  std::int64_t rows = 0;
  for (auto _ : state) {
    frames::FramesStore store;
    frames::LineIntake intake;
    for (const std::string& line : lines) {
      if (intake.take(line) != frames::LineIntake::Kind::row) continue;
      auto row = frames::parse_auto_row(*intake.columns(), intake.fields());
      if (!row) continue;
      frames::ingest_row(store, 1, row->pid, row->application, row->address, row->time, row->ms, kNow);
      ++rows;
    }
    benchmark::DoNotOptimize(store);
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(Intake)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
