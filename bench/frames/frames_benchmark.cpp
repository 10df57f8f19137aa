// The frame-rate status over a full window of 4096 frame times, and the intake of PresentMon's
// CSV output on one core: the reader's whole path from the bytes of a file to the store, and the
// same path beside a plain getline + from_chars reader that stores the same pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/fps_broker/fps_broker.h"
#include "modules/frames/intake.h"
#include "modules/frames/statistics.h"
#include "shell/guarded.h"
#include "smoke.h"

namespace {

using namespace std::chrono_literals;

const frames::Instant kNow = frames::Instant() + 1000s;
constexpr std::uint32_t kOwnPid = 1;
constexpr int kRows = 100000;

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

// PresentMon's output as it writes it: v1 columns, CR LF, eight processes of two swap chains, in
// a file of its own for as long as the benchmarks run.
class PresentMonFile {
 public:
  PresentMonFile()
      : path_(std::filesystem::temp_directory_path() /
              ("pylarix-frames-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
               ".csv")) {
    std::ofstream out(path_, std::ios::binary);
    out << "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,TimeInSeconds,"
           "msInPresentAPI,msBetweenPresents\r\n";
    char text[256];
    for (int i = 0; i < kRows; ++i) {
      const int process = i % 8;
      std::snprintf(text, sizeof text, "game%d.exe,%d,0x%016X,DXGI,1,0,0,%.7f,0.123400,%.6f\r\n", process,
                    1000 + process, 0x1000 + (i % 16), i * 0.0005, 16.666667 + (i % 5) * 0.01);
      out << text;
    }
  }
  ~PresentMonFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  PresentMonFile(const PresentMonFile&) = delete;
  PresentMonFile& operator=(const PresentMonFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const PresentMonFile& presentmon_file() {
  static const PresentMonFile file;
  return file;
}

using Store = shell::Guarded<frames::FramesStore>;

// The automatic reader's path: unbuffered reads of 8 KiB as from PresentMon's pipe, the channel's
// line reader, and the reader's line step (split, header or row, one store lock per row).
void program_intake(const std::filesystem::path& path, Store& store) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  std::setvbuf(file, nullptr, _IONBF, 0);
  auto read = [file](std::span<std::uint8_t> buffer) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n == 0 && std::ferror(file)) return fps_broker::Chunk{fps_broker::Chunk::Kind::failed, 0};
    return fps_broker::Chunk{fps_broker::Chunk::Kind::bytes, n};
  };
  fps_broker::LineReader lines(fps_broker::kLongestCollectorLine);
  frames::LineIntake intake;
  auto now = [] { return std::chrono::steady_clock::now(); };
  std::string line;
  while (lines.next(read, line) == fps_broker::LineReader::Outcome::line) {
    frames::take_line(intake, store, std::nullopt, kOwnPid, line, now);
  }
  std::fclose(file);
}

// The anchor: what a plain reader of the same file does to keep the same pairs per process and
// swap chain, with the same window bounds. No quotes, no checks beyond from_chars.
struct PlainChainHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
using PlainChains =
    std::unordered_map<std::string, std::deque<std::pair<double, double>>, PlainChainHash, std::equal_to<>>;
using PlainStore = std::unordered_map<std::uint32_t, PlainChains>;

void plain_intake(const std::filesystem::path& path, PlainStore& store) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::vector<std::string_view> fields;
  std::size_t pid_at = 0, chain_at = 0, time_at = 0, ms_at = 0;
  bool header = true;
  while (std::getline(in, line)) {
    fields.clear();
    std::string_view rest = line;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
      fields.push_back(rest.substr(0, comma));
    }
    fields.push_back(rest);
    if (header) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == "ProcessID") pid_at = i;
        if (fields[i] == "SwapChainAddress") chain_at = i;
        if (fields[i] == "TimeInSeconds") time_at = i;
        if (fields[i].starts_with("msBetweenPresents")) ms_at = i;
      }
      header = false;
      continue;
    }
    std::uint32_t pid = 0;
    double time = 0, ms = 0;
    std::from_chars(fields[pid_at].data(), fields[pid_at].data() + fields[pid_at].size(), pid);
    std::from_chars(fields[time_at].data(), fields[time_at].data() + fields[time_at].size(), time);
    std::from_chars(fields[ms_at].data(), fields[ms_at].data() + fields[ms_at].size(), ms);
    PlainChains& chains = store[pid];
    auto chain = chains.find(fields[chain_at]);
    if (chain == chains.end()) chain = chains.emplace(std::string(fields[chain_at]), std::deque<std::pair<double, double>>()).first;
    auto& pairs = chain->second;
    pairs.emplace_back(time, ms);
    while (pairs.size() > frames::kWindowPairs || time - pairs.front().first > frames::kWindowSeconds) pairs.pop_front();
  }
}

bool same_pairs(Store& store, const PlainStore& plain) {
  auto held = store.lock();
  if (!held || (*held)->processes.size() != plain.size()) return false;
  for (const auto& [pid, process] : (*held)->processes) {
    auto found = plain.find(pid);
    if (found == plain.end() || found->second.size() != process.chains.size()) return false;
    for (const auto& [address, window] : process.chains) {
      auto chain = found->second.find(address);
      if (chain == found->second.end() || !std::equal(window.pairs.begin(), window.pairs.end(), chain->second.begin(),
                                                      chain->second.end())) {
        return false;
      }
    }
  }
  return true;
}

void Intake(benchmark::State& state) {
  const std::filesystem::path& path = presentmon_file().path();
  for (auto _ : state) {
    Store store;
    program_intake(path, store);
    benchmark::DoNotOptimize(store);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(Intake)->Unit(benchmark::kMillisecond);

// The program's reader against the plain reader, alternating in each round (which of the two goes
// first alternates too), so that both meet the same load; the fastest round of each is compared,
// in processor time (the benchmark has one thread), which other work on the machine disturbs
// least.
void IntakeAgainstPlainReader(benchmark::State& state) {
  const std::filesystem::path& path = presentmon_file().path();
  {
    Store store;
    PlainStore plain;
    program_intake(path, store);
    plain_intake(path, plain);
    if (!same_pairs(store, plain)) {
      state.SkipWithError("the two readers stored different pairs");
      return;
    }
  }
  double fastest_program = 1e300, fastest_plain = 1e300;
  auto seconds_of = [](auto&& run) {
    const std::clock_t start = std::clock();
    run();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  };
  auto time_program = [&] {
    fastest_program = std::min(fastest_program, seconds_of([&] {
                                 Store store;
                                 program_intake(path, store);
                                 benchmark::DoNotOptimize(store);
                               }));
  };
  auto time_plain = [&] {
    fastest_plain = std::min(fastest_plain, seconds_of([&] {
                               PlainStore plain;
                               plain_intake(path, plain);
                               benchmark::DoNotOptimize(plain);
                             }));
  };
  bool program_first = true;
  for (auto _ : state) {
    if (program_first) {
      time_program();
      time_plain();
    } else {
      time_plain();
      time_program();
    }
    program_first = !program_first;
  }
  state.counters["program_rows_per_s"] = kRows / fastest_program;
  state.counters["plain_rows_per_s"] = kRows / fastest_plain;
  state.counters["ratio"] = fastest_plain / fastest_program;
}
BENCHMARK(IntakeAgainstPlainReader)->Iterations(bench::iterations(30))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
