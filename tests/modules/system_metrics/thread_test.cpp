// The metrics thread's cycle on a test clock: who needs metrics, the 3 s lapse of panel requests,
// the interval, the emission to the three windows, dropping the collector, and the discard of a
// sample taken under settings that changed.

#include <gtest/gtest.h>

#include <set>

#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/system_metrics/test_support.h"

namespace {

using namespace std::chrono_literals;
using system_metrics::Settings;

// Runs single cycles on the test's own thread. Time moves only when `clock` is advanced, and the
// links answer from the fields below, so a test sets the fields, calls cycle() and reads the
// counters. Members are initialised in declaration order: `host` needs `state`, and `system` needs
// both `host` and `clock`, so they cannot be reordered freely.
struct Cycle : ::testing::Test {
  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  platform::ManualClock clock;
  platform::Platform system = host.with_clock(clock);
  system_metrics::MetricsState metrics;

  std::set<std::string> shown;  // windows that exist, are visible and not minimised
  bool edit_mode = false, hud_on = false, competitive = false;
  bool auto_collection = false;  // frame collection running in automatic mode
  int stops = 0, collections = 0, collectors = 0;
  // Added to the clock inside each collection, which makes a collection take time without any real
  // waiting.
  std::chrono::milliseconds collection_takes{0};
  // Runs in the middle of a collection, after its settings were handed over and before the sample
  // is returned. Tests use it to save settings or poison the state at that moment.
  std::function<void()> during_collection;
  // One "label event" entry for each emission in the order sent; the payload is not kept.
  std::vector<std::string> emitted;

  // The closures capture `this` and read the fields when called, so a change between two cycles
  // takes effect at once. The result points into the fixture and must not outlive it.
  system_metrics::ThreadLinks links() {
    system_metrics::ThreadLinks l;
    l.system = &system;
    l.window_shows = [this](std::string_view label) { return shown.count(std::string(label)) > 0; };
    l.hud_edit_mode = [this] { return edit_mode; };
    l.hud_switched_on = [this] { return hud_on; };
    l.competitive = [this] { return competitive; };
    l.frame_status = [] {
      frames::Snapshot s;
      s.message = "frames";
      return s;
    };
    // Counts a stop only when automatic collection was running, so `stops` stays at 1 however
    // often an idle cycle calls this link.
    l.stop_auto_frame_collection = [this] {
      if (auto_collection) {
        auto_collection = false;
        ++stops;
      }
    };
    l.emit_to = [this](std::string_view label, std::string_view event, std::string_view) {
      emitted.push_back(std::string(label) + " " + std::string(event));
    };
    l.new_collector = [this] {
      ++collectors;
      return std::make_unique<system_metrics::MetricsCollector>(host.platform().system_info);
    };
    l.collect = [this](system_metrics::MetricsCollector& collector, const Settings& settings) {
      ++collections;
      clock.advance(collection_takes);
      if (during_collection) during_collection();
      // Added after the hook has run, so a host change made by the hook is followed by one more
      // entry. The history can therefore be empty after the cycle only if it is cleared once the
      // collection has returned.
      collector.ping_history.push_back(1.0f);
      system_metrics::Sample sample;
      sample.settings = settings;
      sample.pingHistory.assign(collector.ping_history.begin(), collector.ping_history.end());
      return sample;
    };
    return l;
  }
  // Each call is one 100 ms step, so numbers of calls in the tests read as times: 10 cycles are
  // one second.
  void cycle() {
    clock.advance(100ms);
    system_metrics::metrics_cycle(metrics, links());
  }
  // The ASSERT leaves only this helper. A test carries on after a failed request, though it is
  // still reported as failed.
  void request(std::string_view label) {
    ASSERT_TRUE(system_metrics::metrics_panel_visibility(metrics, clock, label, true, [](bool) {}));
  }
  bool has_collector() { return (*metrics.data.lock())->collector_state != nullptr; }
  bool has_sample() { return (*metrics.data.lock())->last_sample.has_value(); }
};

const std::vector<std::string> kOneEmission = {"main metrics-update", "fps-overlay metrics-update",
                                               "game-panel metrics-update"};

TEST_F(Cycle, NothingIsCollectedWhileNothingNeedsMetrics) {
  for (int i = 0; i < 30; ++i) cycle();
  EXPECT_EQ(collectors, 0);
  EXPECT_EQ(collections, 0);
  EXPECT_TRUE(emitted.empty());
}

// The request is made at 0 and the first cycle runs at 0.1 s, so collections fall at 0.1, 1.1 and
// 2.1 s. The request still counts at 2.9 s and no longer at exactly 3.0 s, when the collector, the
// last sample and the request entry all go.
TEST_F(Cycle, AMainRequestLapsesAfterThreeSecondsAndTheCollectorIsDropped) {
  shown = {"main"};
  auto_collection = true;
  request("main");
  cycle();
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(emitted, kOneEmission) << "all three labels, in order";
  EXPECT_TRUE(has_sample());
  auto sample = system_metrics::collect_metrics(metrics);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->frames.message, "frames") << "the frame status goes into each sample";

  for (int i = 0; i < 28; ++i) cycle();  // 2.9 s after the request
  EXPECT_TRUE(has_collector());
  EXPECT_EQ(collectors, 1) << "one collector across collections";
  EXPECT_EQ(collections, 3) << "every 1000 ms";
  EXPECT_EQ(stops, 0);
  cycle();  // 3.0 s: lapsed
  EXPECT_FALSE(has_collector());
  EXPECT_FALSE(has_sample());
  EXPECT_EQ(stops, 1) << "automatic frame collection stopped";
  EXPECT_EQ((*metrics.data.lock())->panel_requests.size(), 0u);
}

// The cycle reads the requests, then asks the windows: a metrics view that arrives in between
// (its page's true, its automatic collection started) must not be stopped by the cycle's stale
// "nothing needs metrics".
TEST_F(Cycle, AViewArrivingWhileTheCycleDecidesKeepsItsCollection) {
  auto_collection = true;
  system_metrics::ThreadLinks l = links();
  // Stands in for the race: the window and its request appear while the cycle is asking this link,
  // after it has read the requests. Returning false leaves the late request as the only reason to
  // keep collecting.
  l.hud_edit_mode = [this] {
    shown = {"main"};
    request("main");
    return false;
  };
  clock.advance(100ms);
  system_metrics::metrics_cycle(metrics, l);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(auto_collection);
  cycle();
  EXPECT_EQ(collections, 1) << "the next cycle collects for the view";
  EXPECT_EQ(stops, 0);
}

TEST_F(Cycle, ARequestOnlyCountsForAWindowThatShows) {
  // Five cycles are half a second, well within the request's 3 s, so the missing collections are
  // due to the window and not to a lapse.
  request("main");  // "main" minimised or hidden
  for (int i = 0; i < 5; ++i) cycle();
  EXPECT_EQ(collections, 0);
  shown = {"game-panel"};  // the panel needs no request
  cycle();
  EXPECT_EQ(collections, 1);
}

TEST_F(Cycle, TheHudCountsOnlyWithContentSwitchedOnAndShown) {
  Settings empty;
  empty.overlay.clear();
  (*metrics.data.lock())->active_settings = empty;
  hud_on = true;
  shown = {"fps-overlay"};
  cycle();
  EXPECT_EQ(collections, 0) << "an empty HUD list in the \"all\" category";
  competitive = true;
  cycle();
  EXPECT_EQ(collections, 1) << "the competitive HUD always has content";
  hud_on = false;
  // Two seconds, longer than the default 1000 ms interval, so a HUD that still counted would have
  // been collected again by now.
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_EQ(collections, 1);
  edit_mode = true;
  shown.clear();
  cycle();
  EXPECT_EQ(collections, 2) << "the edit mode needs metrics, switched on or not";
}

TEST_F(Cycle, SamplesFollowTheIntervalPlusTheCollectionTime) {
  Settings fast;
  fast.intervalMs = 500;
  (*metrics.data.lock())->active_settings = fast;
  shown = {"game-panel"};
  collection_takes = 300ms;
  std::vector<platform::Clock::Monotonic> taken;
  // `taken` holds the end of each collection. From one end, five cycles of 100 ms reach the 500 ms
  // interval and the collection adds 300 ms, which makes 800 ms. The 40 cycles hold eight
  // collections, in cycles 1, 6, 11 and so on.
  for (int i = 0; i < 40; ++i) {
    const int before = collections;
    cycle();
    if (collections > before) taken.push_back(clock.now());
  }
  ASSERT_GE(taken.size(), 3u);
  for (std::size_t i = 1; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i] - taken[i - 1], 800ms) << "500 ms from the end of a collection, on a 100 ms cycle, plus 300 ms";
  }
}

TEST_F(Cycle, ASampleTakenWhileTheSettingsWereSavedIsDiscardedAndTakenAgain) {
  shown = {"game-panel"};
  system_metrics_test::DataFolder data;
  // The sample under way still carries the default settings when the new ones are stored. The hook
  // then clears itself, so the second collection runs without another save and its settings match
  // the stored ones.
  during_collection = [this] {
    Settings saved;
    saved.intervalMs = 2000;
    ASSERT_TRUE(system_metrics::save_settings(metrics, host.platform(), saved));
    during_collection = nullptr;
  };
  cycle();
  EXPECT_EQ(collections, 1);
  EXPECT_TRUE(emitted.empty()) << "no window sees the old settings' sample";
  EXPECT_FALSE(has_sample());
  EXPECT_TRUE(has_collector()) << "the collector is kept";
  cycle();
  EXPECT_EQ(collections, 2) << "collected again at once";
  EXPECT_EQ(emitted, kOneEmission);
  EXPECT_EQ(system_metrics::collect_metrics(metrics)->settings.intervalMs, 2000u);
}

TEST_F(Cycle, AHostChangedDuringACollectionEmptiesTheHistory) {
  shown = {"game-panel"};
  system_metrics_test::DataFolder data;
  cycle();
  ASSERT_EQ((*metrics.data.lock())->collector_state->ping_history.size(), 1u);
  for (int i = 0; i < 10; ++i) cycle();
  ASSERT_EQ((*metrics.data.lock())->collector_state->ping_history.size(), 2u);
  // The third collection falls on the last of the ten cycles below, with two entries already in
  // the history. The discarded sample makes the next collection due at once, which is why one more
  // cycle is enough to see a history of one entry.
  during_collection = [this] {
    Settings other;
    other.pingHost = "9.9.9.9";
    ASSERT_TRUE(system_metrics::save_settings(metrics, host.platform(), other));
    during_collection = nullptr;
  };
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_EQ((*metrics.data.lock())->collector_state->ping_history.size(), 0u);
  cycle();
  auto sample = system_metrics::collect_metrics(metrics);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->pingHistory.size(), 1u) << "the new host's history starts afresh";
}

TEST_F(Cycle, ManualFrameCollectionKeepsRunning) {
  // Not in automatic mode: the link leaves it alone.
  auto_collection = false;
  for (int i = 0; i < 5; ++i) cycle();
  EXPECT_EQ(stops, 0);
}

TEST_F(Cycle, APoisonedStateStopsTheStream) {
  shown = {"game-panel"};
  // Poisons the state while the sample is being taken, when the cycle has already read what it
  // needs. The 30 cycles that follow cover three intervals, so a stream that went on would show up
  // in the counts.
  during_collection = [this] { system_metrics_test::poison(metrics); };
  cycle();
  EXPECT_EQ(emitted, kOneEmission) << "the sample of the collection that found it poisoned is still sent";
  during_collection = nullptr;
  for (int i = 0; i < 30; ++i) cycle();
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(emitted.size(), 3u);
}

TEST(Thread, StartsOnceAndIsJoinedByItsOwner) {
  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  system_metrics_test::DataFolder data;
  system_metrics::MetricsState metrics;
  system_metrics::ThreadLinks links;
  links.system = &host.platform();
  // Atomic because the metrics thread writes it while the test reads it. It is declared after
  // `metrics` and so destroyed before it, which means the thread has to be stopped before this
  // scope ends.
  std::atomic<int> asked{0};
  // With this and the links below all answering no, only the idle path runs. That is why the
  // emission, frame status and collector links can stay unset.
  links.window_shows = [&](std::string_view) {
    ++asked;
    return false;
  };
  links.hud_edit_mode = [] { return false; };
  links.hud_switched_on = [] { return false; };
  links.competitive = [] { return false; };
  links.stop_auto_frame_collection = [] {};
  system_metrics::start_metrics(metrics, links);
  EXPECT_TRUE(metrics.thread.running());
  while (asked.load() == 0) std::this_thread::sleep_for(10ms);
  metrics.thread.stop();
  EXPECT_FALSE(metrics.thread.running());
  const int after = asked.load();
  // Real time here, long enough for two more 100 ms cycles if the thread were still alive.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(asked.load(), after) << "no cycle after the stop";
}

}  // namespace
