/*
 * Works out the frame-rate status from the stored windows. status_of copies the stored status,
 * picks one swap chain among the fresh ones and fills in the figures window_stats computes for it.
 * Direct mode looks in the store's own chains, automatic mode in those of its processes, the
 * foreground process first. The picked sample points into the store, so the store must not change
 * until status_of returns.
 */
#include "modules/frames/statistics.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "modules/frames/frame_times.h"
#include "core/unicode/unicode.h"

namespace frames {

std::optional<FrameStats> window_stats(const SwapChainWindow& window) {
  const std::size_t n = window.pairs.size();
  if (n == 0) return std::nullopt;
  double sum = 0;
  for (const auto& pair : window.pairs) sum += pair.second;
  FrameStats stats;
  // The rate comes from the mean frame time, not from a mean of rates: frames of 10 and 30 ms
  // average 20 ms, which is 50 fps.
  stats.frameMs = sum / static_cast<double>(n);
  stats.fps = 1000.0 / stats.frameMs;
  stats.samples = n;
  if (n >= 100) {
    std::vector<double> times;
    times.reserve(n);
    for (const auto& pair : window.pairs) times.push_back(pair.second);
    // One percent of the frames, rounded up: 100 frames give 1, 101 give 2 and 250 give 3. Only
    // that many places need sorting.
    const std::size_t g = (n + 99) / 100;
    std::partial_sort(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(g), times.end(), slower_first);
    double slowest = 0;
    for (std::size_t i = 0; i < g; ++i) slowest += times[i];
    stats.low1 = 1000.0 / (slowest / static_cast<double>(g));
  }
  return stats;
}

bool is_shell_process(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kShell = {
      "dwm.exe",           "lockapp.exe",           "explorer.exe",             "searchhost.exe",
      "textinputhost.exe", "shellexperiencehost.exe", "applicationframehost.exe", "startmenuexperiencehost.exe"};
  const std::string lowered = unicode::ascii_lower(unicode::trim_white_space(name));
  // The comparison is exact against a lowered name, so entries in the table have to be lower case.
  return std::find(kShell.begin(), kShell.end(), lowered) != kShell.end();
}

bool is_fresh(const SwapChainWindow& window, Freshness limit, Instant now) {
  if (!window.lastSample) return false;
  const auto elapsed = now - *window.lastSample;
  // Both limits are exclusive: in automatic mode a sample exactly 2.5 seconds old is already
  // stale.
  return limit == Freshness::automatic ? elapsed < std::chrono::milliseconds(2500) : elapsed < std::chrono::seconds(3);
}

// Improves on the `best` passed in, so calls over several processes leave one winner among all
// their chains. On equal counts the later one met wins.
void pick_recent_fps_sample(RecentSample& best, const ChainMap& windows, const ProcessFrames* process,
                            Freshness limit, Instant now) {
  for (const auto& [address, window] : windows) {
    if (!is_fresh(window, limit, now)) continue;
    if (!best.window || window.pairs.size() >= best.window->pairs.size()) best = {&window, process};
  }
}

namespace {

void apply_stats(Snapshot& status, const SwapChainWindow& window) {
  auto stats = window_stats(window);
  // An empty window leaves the figures copied from the stored status as they are.
  if (!stats) return;
  status.fps = stats->fps;
  status.frameMs = stats->frameMs;
  status.low1 = stats->low1;
  status.samples = stats->samples;
}

RecentSample pick_automatic(const FramesStore& store, std::uint32_t foreground_pid, std::uint32_t own_pid,
                            Instant now) {
  RecentSample best;
  if (foreground_pid != 0 && foreground_pid != own_pid) {
    if (auto found = store.processes.find(foreground_pid); found != store.processes.end()) {
      pick_recent_fps_sample(best, found->second.chains, &found->second, Freshness::automatic, now);
      // A fresh chain of the foreground process wins even when another process has more frames.
      if (best.window) return best;
    }
  }
  for (const auto& [pid, process] : store.processes) {
    if (!is_shell_process(process.name)) {
      pick_recent_fps_sample(best, process.chains, &process, Freshness::automatic, now);
    }
  }
  if (best.window) return best;
  // No process outside the shell list had a fresh chain, so only shell processes can still win
  // here.
  for (const auto& [pid, process] : store.processes) {
    pick_recent_fps_sample(best, process.chains, &process, Freshness::automatic, now);
  }
  return best;
}

}  // namespace

Snapshot status_of(const FramesStore& store, std::uint32_t foreground_pid, std::uint32_t own_pid, Instant now) {
  Snapshot status = store.status;
  if (!status.running) return status;
  if (!status.autoMode) {
    RecentSample best;
    // Direct chains belong to no process entry, so `best.process` stays null and is not read in
    // this branch.
    pick_recent_fps_sample(best, store.chains, nullptr, Freshness::direct, now);
    if (!best.window) {
      status.message = kDirectWaiting;
      return status;
    }
    apply_stats(status, *best.window);
    status.message = kDirectMeasuring;
    return status;
  }
  RecentSample best = pick_automatic(store, foreground_pid, own_pid, now);
  if (!best.window) {
    status.message = kAutoWaiting;
    return status;
  }
  apply_stats(status, *best.window);
  // pick_automatic passes a process with each chain, so a set window means this pointer is set
  // too.
  status.pid = best.process->pid;
  status.target = best.process->name.empty() ? "PID " + std::to_string(best.process->pid) : best.process->name;
  status.message = kAutoMeasuring;
  return status;
}

}  // namespace frames
