/*
 * Samples the machine while something on screen shows metrics, and serves the commands that read,
 * change and save the metrics settings. The shared data sits behind one lock: commands change it
 * and ring the wake, and the thread begun by start_metrics answers with a metrics_cycle pass. A
 * pass takes the lock in short stretches and collects between them, so settings can change while a
 * sample is being made; it checks for that before publishing. New settings reach the file before
 * they come into force, and they drop the last sample.
 */
#include "modules/system_metrics/system_metrics.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "modules/visual_capture/hotkey.h"
#include "shell/window_labels.h"

namespace system_metrics {

namespace {

using shell::failure;

// An empty file gives an empty string, not nothing: inserting no characters sets the fail bit of
// text, while the test below looks at in.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// The hold key against the zoom keys and the dispatched hotkeys, by virtual-key code alone.
shell::Result<void> check_hold_key(const Settings& settings, const ConfigureLinks& links) {
  auto hold = visual_capture::validate_hotkey(settings.holdKey);
  if (!hold) return failure(hold.error());
  const std::uint32_t key = hold->virtual_key;
  // An unset link counts as a missing window, whereas an unset zoom_keys below merely skips that
  // comparison.
  if (!links.main_window_exists || !links.main_window_exists()) return failure(kMainWindowRequiredText);
  if (links.zoom_keys) {
    auto zoom = links.zoom_keys();
    if (!zoom) return failure(zoom.error());
    for (std::uint32_t zoom_key : *zoom) {
      if (zoom_key == key) return failure(kHoldKeyConflictText);
    }
  }
  auto texts = links.hotkey_texts();
  if (!texts) return failure(texts.error());
  for (const std::string& text : *texts) {
    // A hotkey text that does not parse is passed over, since it yields no key to compare.
    if (auto parsed = visual_capture::validate_hotkey(text); parsed && parsed->virtual_key == key) {
      return failure(kHoldKeyConflictText);
    }
  }
  return {};
}

// Steps shared by both saves, under the lock: the file replaced, then the record in force.
shell::Result<void> store(MetricsData& data, platform::Platform& system, const Settings& settings) {
  auto path = data_files::app_data_file(kSettingsFileName);
  if (!path) return failure(path.error());
  // The file comes first: when the write fails, the return leaves the record in memory as it was,
  // so the two do not drift apart.
  if (auto written = data_files::atomic_write_settings(system.files, system.processes, *path, serialize_settings(settings));
      !written) {
    return failure(written.error());
  }
  // Must run before active_settings is overwritten, or the hosts would compare equal.
  // collector_state is null while the thread is collecting; metrics_cycle then clears the history
  // itself when it puts the collector back.
  if (settings.pingHost != data.active_settings.pingHost && data.collector_state) {
    data.collector_state->ping_history.clear();
  }
  data.active_settings = settings;
  // Without a sample collect_metrics answers kNoSampleYetText, and without a collection time the
  // next pass that needs metrics collects at once instead of waiting out the interval.
  data.last_sample.reset();
  data.last_collected.reset();
  return {};
}

// Which pass of the 100 ms cycle reaches `when` from `now`, counted from the next one.
std::uint64_t passes_until(platform::Clock::Monotonic now, platform::Clock::Monotonic when) {
  if (when <= now) return 1;
  // Rounds up so that the pass does not come before `when`: 250 ms away gives 3 passes, exactly
  // 200 ms gives 2.
  return std::max<std::uint64_t>(1, std::uint64_t((when - now + kCycle - std::chrono::nanoseconds(1)) / kCycle));
}

void emit_sample(const ThreadLinks& links, const Sample& sample) {
  const std::string payload = serialize_sample(sample);
  for (std::string_view label : {shell::labels::kMain, shell::labels::kHud, shell::labels::kGamePanel}) {
    links.emit_to(label, "metrics-update", payload);
  }
}

}  // namespace

Settings current_settings(MetricsState& state) {
  auto data = state.data.lock();
  if (!data) return default_settings();
  return (*data)->active_settings;
}

Settings current_settings(const shell::AppHandle& app) { return current_settings(app.state<MetricsState>()); }

void load_settings(MetricsState& state, const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return;
  auto read = deserialize_settings(*text);
  if (!read) return;
  Settings settings = std::move(*read);
  // A returned text means refusal. On success the local copy has been normalised in place, and
  // that copy is what comes into force.
  if (validate_settings(settings)) return;
  if (auto data = state.data.lock()) (*data)->active_settings = std::move(settings);
}

shell::Result<Sample> collect_metrics(MetricsState& state) {
  auto data = state.data.lock();
  if (!data) return failure(kMetricsBusyText);
  if (!(*data)->last_sample) return failure(kNoSampleYetText);
  return *(*data)->last_sample;
}

shell::Result<Settings> metrics_settings(MetricsState& state) {
  auto data = state.data.lock();
  if (!data) return failure(kMetricsBusyText);
  return (*data)->active_settings;
}

shell::Result<Settings> metrics_configure(MetricsState& state, platform::Platform& system, Settings settings,
                                          const ConfigureLinks& links) {
  if (auto refused = validate_settings(settings)) return failure(*refused);
  if (settings.holdOnly) {
    if (auto checked = check_hold_key(settings, links); !checked) return failure(checked.error());
  }
  {
    // The lock ends with this block, so the event and the overlay refresh below run without it.
    auto data = state.data.lock();
    if (!data) return failure(kMetricsBusyText);
    if (auto stored = store(**data, system, settings); !stored) return failure(stored.error());
  }
  state.wake.ring();
  data_files::emit_settings_changed(links.emit_to);
  if (links.refresh_overlays) links.refresh_overlays();
  // This copy went through validate_settings, so the caller gets the snapped interval and the
  // final font, not what it sent.
  return settings;
}

shell::Result<void> save_settings(MetricsState& state, platform::Platform& system, Settings settings) {
  if (auto refused = validate_settings(settings)) return failure(*refused);
  auto data = state.data.lock();
  if (!data) return failure(kMetricsBusyText);
  auto stored = store(**data, system, settings);
  state.wake.ring();
  return stored;
}

shell::Result<void> metrics_panel_visibility(MetricsState& state, platform::Clock& clock, std::string_view caller,
                                             bool visible,
                                             const std::function<void(bool arriving)>& ask_for_auto_frame_collection) {
  bool arriving = false;
  {
    auto data = state.data.lock();
    if (!data) return failure(kMetricsBusyText);
    auto& requests = (*data)->panel_requests;
    auto& seen = (*data)->panel_last_seen;
    // Looked up before anything is written, because the arrival test below needs the previous
    // time.
    auto found = seen.find(caller);
    if (!visible) {
      if (auto request = requests.find(caller); request != requests.end()) requests.erase(request);
      if (found != seen.end()) seen.erase(found);
      state.wake.ring();
      return {};
    }
    const auto now = clock.now();
    // A window that begins to show metrics lifts a stop the user asked for; the heartbeat of one
    // that stays on screen must not undo it.
    arriving = found == seen.end() || now - found->second >= kPanelGone;
    // Overwrites the times only after `arriving` is settled. A true that comes 4 s after the last
    // one finds its request lapsed at 3 s, yet the window was seen less than 10 s ago, so it does
    // not count as arriving.
    requests.insert_or_assign(std::string(caller), now);
    seen.insert_or_assign(std::string(caller), now);
    ++(*data)->panel_arrivals;
  }
  state.wake.ring();
  if (ask_for_auto_frame_collection) ask_for_auto_frame_collection(arriving);
  return {};
}

// Works in stages: reads the requests under the lock, asks about the windows without it, decides
// and takes the collector under it, collects without it, and stores the result under it. A default
// outcome means "not at rest" and leads to another pass one period later.
CycleOutcome metrics_cycle(MetricsState& state, const ThreadLinks& links) {
  platform::Clock& clock = links.system->clock;
  std::vector<std::string> labels;
  bool hud_content = false;
  std::uint64_t arrivals = 0;
  CycleOutcome rest;
  rest.at_rest = true;
  {
    auto data = state.data.lock();
    if (!data) return rest;
    arrivals = (*data)->panel_arrivals;
    const auto now = clock.now();
    // A request exactly 3 s old is already dropped, so a pass that wakes right at next_lapse finds
    // it gone.
    std::erase_if((*data)->panel_requests, [&](const auto& entry) { return now - entry.second >= kPanelRequestLapse; });
    for (const auto& entry : (*data)->panel_requests) {
      labels.push_back(entry.first);
      const auto lapse = entry.second + kPanelRequestLapse;
      // Keeps the earliest lapse of the requests still held, including those whose window turns
      // out not to be showing.
      if (!rest.next_lapse || lapse < *rest.next_lapse) rest.next_lapse = lapse;
    }
    hud_content = links.competitive() || !(*data)->active_settings.overlay.empty();
  }

  bool needed = false;
  for (const std::string& label : labels) {
    if (links.window_shows(label)) {
      needed = true;
      break;
    }
  }
  // The HUD counts only with something to show, switched on and visible; edit mode or a visible
  // game panel is enough alone.
  needed = needed || links.hud_edit_mode() ||
           (hud_content && links.hud_switched_on() && links.window_shows(shell::labels::kHud)) ||
           links.window_shows(shell::labels::kGamePanel);

  std::unique_ptr<MetricsCollector> collector;
  Settings settings;
  {
    auto data = state.data.lock();
    if (!data) return rest;
    if (!needed) {
      // A window that came since the requests were read needs metrics after all; the lock is held
      // through the stop, so one that comes now asks for its collection once the stop is done.
      if ((*data)->panel_arrivals != arrivals) return {};
      (*data)->collector_state.reset();
      (*data)->last_sample.reset();
      (*data)->last_collected.reset();
      links.stop_auto_frame_collection();
      return rest;
    }
    // The interval runs from the end of the last collection, where last_collected is set, and is
    // tested once per pass. With 500 ms, passes 100 ms apart return here until that time is up.
    if ((*data)->last_collected &&
        clock.now() - *(*data)->last_collected < std::chrono::milliseconds((*data)->active_settings.intervalMs)) {
      return {};
    }
    settings = (*data)->active_settings;
    // Moved out so that collecting does not hold the lock. Until it is put back collector_state is
    // null, which store has to allow for.
    collector = std::move((*data)->collector_state);
  }
  // A stop at rest destroys the collector, so metrics needed again start with a new one and
  // without the old ping history.
  if (!collector) collector = links.new_collector();
  Sample sample = links.collect(*collector, settings);
  sample.frames = links.frame_status();

  {
    auto data = state.data.lock();
    if (!data) {
      emit_sample(links, sample);
      return rest;  // the collector goes with this scope; a poisoned state stays so
    }
    // A save that changed the host during the collection could not reach this collector, so its
    // history of the old host is cleared here.
    if ((*data)->active_settings.pingHost != settings.pingHost) collector->ping_history.clear();
    (*data)->collector_state = std::move(collector);
    if ((*data)->active_settings != settings) {
      // Saved meanwhile: the sample shows the old settings, so none sees it.
      (*data)->last_collected.reset();
      // The next pass finds no collection time and so collects with the new settings without
      // waiting for the interval.
      return {};
    }
    (*data)->last_collected = clock.now();
    (*data)->last_sample = sample;
  }
  // Sent after the lock is released, from the local copy of the sample.
  emit_sample(links, sample);
  return {};
}

void start_metrics(MetricsState& state, ThreadLinks links) {
  if (auto file = data_files::app_data_file(kSettingsFileName)) load_settings(state, *file);
  // The load above comes first, so the first pass already sees the stored settings. The thread
  // keeps a reference to state, which must outlive it.
  state.thread.start([&state, links = std::move(links)](std::stop_token stop) {
    platform::SystemClock machine;
    platform::Clock& pace = links.pace ? *links.pace : machine;
    std::uint64_t periods = 1;
    while (pace.sleep_periods(kCycle, periods, stop, state.wake) > 0) {
      (void)state.wake.take();  // a change from here on is seen by this pass or rings again
      const CycleOutcome outcome = metrics_cycle(state, links);
      periods = 1;
      if (outcome.at_rest) {
        // With a request still held the thread sleeps up to its lapse, 25 periods for one 2.5 s
        // away; with none it sleeps until the wake rings.
        periods = outcome.next_lapse ? passes_until(links.system->clock.now(), *outcome.next_lapse)
                                     : platform::Clock::kForever;
      }
    }
  });
}

}  // namespace system_metrics
