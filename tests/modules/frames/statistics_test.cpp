// The statistics of one window and the status that frame_status answers.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/frames/statistics.h"

namespace frames {
namespace {

using namespace std::chrono_literals;

// The tests pass every time in by hand, so no real clock is read. The 1000 s offset leaves room to
// step back a few seconds from t0 without falling below the default Instant.
const Instant t0 = Instant() + 1000s;

// Each pair holds the running time in seconds and the frame time in milliseconds, so ten frames of
// 10 ms run from 0.01 to 0.1. The age of the window comes only from last, not from the pairs, so
// the same frames can be made fresh or stale.
SwapChainWindow window_of(std::vector<double> ms, Instant last = t0) {
  SwapChainWindow w;
  double t = 0;
  for (double m : ms) {
    t += m / 1000;
    w.pairs.emplace_back(t, m);
  }
  w.lastSample = last;
  return w;
}

TEST(WindowStats, HundredFramesOfTenMs) {
  auto stats = window_stats(window_of(std::vector<double>(100, 10.0)));
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->fps, 100.0);
  EXPECT_EQ(stats->frameMs, 10.0);
  EXPECT_EQ(stats->low1, 100.0);
  EXPECT_EQ(stats->samples, 100u);
}

// The low 1% needs at least 100 frame times. It averages the slowest hundredth, rounded up, and
// turns that mean into a rate: 100 samples use 1 frame, 101 use 2 and 4096 use 41.
TEST(WindowStats, LowOnePercent) {
  EXPECT_EQ(window_stats(SwapChainWindow{}), std::nullopt);
  std::vector<double> times(99, 10.0);
  times[40] = 50.0;
  EXPECT_EQ(window_stats(window_of(times))->low1, std::nullopt) << "99 frame times";
  times.push_back(10.0);
  EXPECT_EQ(window_stats(window_of(times))->low1, 1000.0 / 50.0) << "100: the slowest one";
  times.push_back(40.0);
  // The two slowest are 50 and 40 ms, so the mean is 45 ms and the result about 22.2 fps.
  EXPECT_EQ(window_stats(window_of(times))->low1, 1000.0 / 45.0) << "101: the mean of the two slowest";
  std::vector<double> full(4096, 10.0);
  // The last index is 40 * 97 = 3880, inside the 4096, and index 5 is no multiple of 97. The 30 ms
  // frame therefore adds to the 41 slow ones instead of replacing one.
  for (int i = 0; i < 41; ++i) full[static_cast<std::size_t>(i * 97)] = 20.0;
  full[5] = 30.0;  // the 42nd slowest, left out
  auto stats = window_stats(window_of(full));
  EXPECT_EQ(stats->samples, 4096u);
  // Of the 42 slow frames, the 41 slowest are the one of 30 ms and forty of 20 ms: 830 / 41 is
  // about 20.24 ms, or 49.4 fps.
  EXPECT_DOUBLE_EQ(*stats->low1, 1000.0 / ((30.0 + 40 * 20.0) / 41));
}

// Case and surrounding spaces do not matter, but the whole name must match, extension included:
// "explorer" and "dwm.exe.exe" are both refused.
TEST(ShellProcesses, Names) {
  for (const char* name : {"dwm.exe", " Explorer.EXE ", "LockApp.exe", "searchhost.exe", "TextInputHost.exe",
                           "ShellExperienceHost.exe", "ApplicationFrameHost.exe", "StartMenuExperienceHost.exe"}) {
    EXPECT_TRUE(is_shell_process(name)) << name;
  }
  for (const char* name : {"", "explorer", "game.exe", "dwm.exe.exe"}) EXPECT_FALSE(is_shell_process(name)) << name;
}

// Both limits are exclusive: a window goes stale at exactly 2500 ms in automatic mode and at
// exactly 3000 ms in direct mode.
TEST(Freshness, Edges) {
  SwapChainWindow w = window_of({16});
  EXPECT_TRUE(is_fresh(w, Freshness::automatic, t0 + 2400ms));
  EXPECT_TRUE(is_fresh(w, Freshness::automatic, t0 + 2499ms));
  EXPECT_FALSE(is_fresh(w, Freshness::automatic, t0 + 2500ms));
  EXPECT_FALSE(is_fresh(w, Freshness::automatic, t0 + 2600ms));
  EXPECT_TRUE(is_fresh(w, Freshness::direct, t0 + 2900ms));
  EXPECT_FALSE(is_fresh(w, Freshness::direct, t0 + 3000ms));
  EXPECT_FALSE(is_fresh(SwapChainWindow{}, Freshness::direct, t0));
}

FramesStore direct_store() {
  FramesStore store;
  store.status.running = true;
  store.status.pid = 42;
  store.status.target = "Game";
  store.status.message = "Запускаем сбор кадров игры…";
  return store;
}

TEST(Status, DirectCollection) {
  FramesStore store = direct_store();
  Snapshot waiting = status_of(store, 0, 1, t0);
  EXPECT_EQ(waiting.message, kDirectWaiting);
  EXPECT_EQ(waiting.fps, std::nullopt);

  // The fresh chain with the most samples wins, not the newest one. 0x2 is 1 s old but beats 0x1
  // by 120 samples to 10, while 0x3 has the most and is out at exactly 3 s.
  store.chains["0x1"] = window_of(std::vector<double>(10, 20.0), t0);
  store.chains["0x2"] = window_of(std::vector<double>(120, 10.0), t0 - 1s);
  store.chains["0x3"] = window_of(std::vector<double>(300, 5.0), t0 - 3s);  // stale
  Snapshot s = status_of(store, 0, 1, t0);
  EXPECT_EQ(s.message, kDirectMeasuring);
  EXPECT_EQ(s.samples, 120u);
  EXPECT_EQ(s.fps, 100.0);
  EXPECT_EQ(s.pid, 42u);
  EXPECT_EQ(s.target, "Game");
}

// The chain is fresh and long enough to be measured, so equality with the stored status shows that
// a stopped store skips the measuring altogether.
TEST(Status, StoppedIsTheStoredStatus) {
  FramesStore store = direct_store();
  store.chains["0x1"] = window_of(std::vector<double>(120, 10.0));
  store.status.running = false;
  store.status.message = "Мониторинг FPS выключен";
  Snapshot s = status_of(store, 0, 1, t0);
  EXPECT_EQ(s, store.status);
}

TEST(Status, TiesGoToTheWindowMetLater) {
  FramesStore store = direct_store();
  store.chains["0xa"] = window_of(std::vector<double>(50, 10.0));
  store.chains["0xb"] = window_of(std::vector<double>(50, 20.0));
  double later_ms = 0;
  // The last chain visited is read from the container itself, so the test does not depend on how
  // it orders its keys.
  for (const auto& [address, w] : store.chains) later_ms = w.pairs.front().second;
  EXPECT_EQ(status_of(store, 0, 1, t0).frameMs, later_ms);
}

FramesStore auto_store() {
  FramesStore store;
  store.status.running = true;
  store.status.autoMode = true;
  store.status.target = "Авто";
  return store;
}

// Every process gets the same 60 fps chain, so only the number of frames and the age can decide
// between them.
void add_process(FramesStore& store, std::uint32_t pid, std::string name, std::size_t frames, Instant last = t0) {
  ProcessFrames p{pid, std::move(name), last, {}};
  p.chains["0x1"] = window_of(std::vector<double>(frames, 1000.0 / 60), last);
  store.processes[pid] = std::move(p);
}

TEST(Status, AutomaticTargetOrder) {
  const std::uint32_t own = 100;
  FramesStore store = auto_store();
  EXPECT_EQ(status_of(store, 0, own, t0).message, kAutoWaiting);
  EXPECT_EQ(status_of(store, 0, own, t0).target, "Авто");

  // The counts set each rule against plain size: the shell process has the most frames, the stale
  // one comes next, and game.exe leads what remains.
  add_process(store, 1, "explorer.exe", 500);
  add_process(store, 2, "game.exe", 200);
  add_process(store, 3, "", 100);
  add_process(store, 4, "busy.exe", 400, t0 - 2600ms);  // stale

  // The foreground process, shell or not, first.
  EXPECT_EQ(status_of(store, 1, own, t0).target, "explorer.exe");
  // A process without a name is shown by its pid.
  EXPECT_EQ(status_of(store, 3, own, t0).target, "PID 3");
  Snapshot fg = status_of(store, 3, own, t0);
  EXPECT_EQ(fg.pid, 3u);
  EXPECT_EQ(fg.samples, 100u);
  EXPECT_EQ(fg.message, kAutoMeasuring);
  // Our own window in front, none, or a stale one: the busiest fresh non-shell process.
  EXPECT_EQ(status_of(store, own, own, t0).target, "game.exe");
  EXPECT_EQ(status_of(store, 0, own, t0).target, "game.exe");
  EXPECT_EQ(status_of(store, 4, own, t0).target, "game.exe");
  // No frames were recorded for pid 77, so it is passed over like a stale foreground process.
  EXPECT_EQ(status_of(store, 77, own, t0).target, "game.exe");
  // 2.4 s still counts.
  add_process(store, 5, "recent.exe", 300, t0 - 2400ms);
  EXPECT_EQ(status_of(store, 0, own, t0).target, "recent.exe");
  // Only shell processes fresh: the busiest of them.
  FramesStore shells = auto_store();
  add_process(shells, 1, "explorer.exe", 50);
  add_process(shells, 2, "dwm.exe", 80);
  add_process(shells, 3, "game.exe", 300, t0 - 3s);
  EXPECT_EQ(status_of(shells, 0, own, t0).target, "dwm.exe");
}

}  // namespace
}  // namespace frames
