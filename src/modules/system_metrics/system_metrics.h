#pragma once
// The metrics module: the settings in force, the collector and the last sample, the windows that
// asked for metrics, the commands of the module and the metrics thread that samples the machine
// while something on screen shows metrics.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/data_files/data_files.h"
#include "modules/frames/records.h"
#include "platform/platform.h"
#include "shell/guarded.h"
#include "shell/owned_thread.h"
#include "shell/result.h"
#include "modules/system_metrics/collection.h"
#include "modules/system_metrics/records.h"
#include "modules/system_metrics/settings.h"
#include "modules/module.h"

namespace system_metrics {

inline constexpr std::string_view kSettingsFileName = "system-metrics.json";

inline constexpr std::string_view kMetricsBusyText = "Метрики заняты";
inline constexpr std::string_view kNoSampleYetText = "Ожидаем измерение";
inline constexpr std::string_view kMainWindowRequiredText = "Главное окно требуется";
inline constexpr std::string_view kHotkeysBusyText = "Клавиши заняты";
inline constexpr std::string_view kHoldKeyConflictText =
    "Клавиша удержания метрик конфликтует с другой функцией Pylarix";

inline constexpr std::chrono::milliseconds kCycle{100};
inline constexpr std::chrono::seconds kPanelRequestLapse{3};
// A window silent this long has gone (closed without its false) and counts as coming back.
inline constexpr std::chrono::seconds kPanelGone{10};

// Everything behind the module's one lock.
struct MetricsData {
  Settings active_settings = default_settings();  // always a validated record (or the defaults)
  std::unique_ptr<MetricsCollector> collector_state;
  std::optional<Sample> last_sample;
  std::optional<platform::Clock::Monotonic> last_collected;
  std::map<std::string, platform::Clock::Monotonic, std::less<>> panel_requests;
  // The last true of each window that has not said false since; unlike the requests it outlives a
  // late heartbeat, so a busy page does not count as coming back.
  std::map<std::string, platform::Clock::Monotonic, std::less<>> panel_last_seen;
  // Counts every window's true: the thread's "nothing needs metrics" holds only while none came
  // after it read the requests.
  std::uint64_t panel_arrivals = 0;
};

// What the metrics thread reaches outside the module; the application fills it in at setup.
struct ThreadLinks {
  platform::Platform* system = nullptr;  // its clock times the interval and the request lapse
  // What the 100 ms pace sleeps on; nothing: the machine's clock, so that a test clock of the
  // platform is moved only by its test.
  platform::Clock* pace = nullptr;
  // The window with this label exists, is visible and is not minimised.
  std::function<bool(std::string_view label)> window_shows;
  std::function<bool()> hud_edit_mode;
  std::function<bool()> hud_switched_on;
  std::function<bool()> competitive;
  std::function<frames::Snapshot()> frame_status;
  // Stops frame collection when it runs in automatic mode; a manual one keeps running.
  std::function<void()> stop_auto_frame_collection;
  std::function<void(std::string_view label, std::string_view event, std::string_view payload)> emit_to;
  std::function<std::unique_ptr<MetricsCollector>()> new_collector;
  std::function<Sample(MetricsCollector& collector, const Settings& settings)> collect;
};

struct MetricsState {
  shell::Guarded<MetricsData> data;
  // Rung by whatever can change what the cycle decides: a request, the settings, a window, a
  // command. A cycle that found nothing to do sleeps until it rings or a request lapses.
  platform::Wake wake;
  shell::OwnedThread thread;  // started once at setup, stopped and joined by the exit step
};

// A copy of the settings in force; the defaults when the lock is poisoned.
Settings current_settings(MetricsState& state);
Settings current_settings(const shell::AppHandle& app);

// The start-up load of "system-metrics.json" from `folder`: a file that is missing, unreadable, not
// a settings record or refused by the validation leaves the defaults; the file is never rewritten.
void load_settings(MetricsState& state, const std::filesystem::path& file);

// collect_metrics: the newest sample.
shell::Result<Sample> collect_metrics(MetricsState& state);
// metrics_settings: the settings in force.
shell::Result<Settings> metrics_settings(MetricsState& state);

// What metrics_configure checks the hold key against, and what it does after a save.
struct ConfigureLinks {
  std::function<bool()> main_window_exists;
  // The zoom engine's polled keys for the zoom settings in force, or the zoom module's text.
  std::function<shell::Result<std::vector<std::uint32_t>>()> zoom_keys;
  // The six dispatched hotkey texts, or "Клавиши заняты".
  std::function<shell::Result<std::array<std::string, 6>>()> hotkey_texts;
  data_files::EmitTo emit_to;
  std::function<void()> refresh_overlays;  // errors ignored
};

// metrics_configure: validates, checks the hold key (only while holdOnly is on), writes the file
// under the lock, stores the record and forgets the last sample; "settings-changed" follows.
shell::Result<Settings> metrics_configure(MetricsState& state, platform::Platform& system, Settings settings,
                                          const ConfigureLinks& links);

// The cloud restore's save: validates and stores without the hold-key check and without any
// announcement. The lock is checked before the file is touched, so a busy module leaves the file
// as it was.
shell::Result<void> save_settings(MetricsState& state, platform::Platform& system, Settings settings);

// metrics_panel_visibility from `caller` ("main" or "game-panel", the only windows the command
// table lets call it): true keeps the caller counted as showing metrics for 3 s and asks for
// automatic frame collection, saying whether the caller begins to show metrics (first request,
// after its false or after a long silence) or keeps showing them; false forgets it.
shell::Result<void> metrics_panel_visibility(MetricsState& state, platform::Clock& clock, std::string_view caller,
                                             bool visible,
                                             const std::function<void(bool arriving)>& ask_for_auto_frame_collection);

// What a pass found: at rest, nothing needs metrics and everything is stopped, so the next pass
// can act only after a ring of the state's wake or at the lapse of a request still held.
struct CycleOutcome {
  bool at_rest = false;
  std::optional<platform::Clock::Monotonic> next_lapse;
};

// One pass of the metrics thread (without its sleep).
CycleOutcome metrics_cycle(MetricsState& state, const ThreadLinks& links);

// Loads the settings file and starts the metrics thread: a 100 ms cycle until stopped, whose
// passes at rest are slept through until a ring or a lapse.
void start_metrics(MetricsState& state, ThreadLinks links);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace system_metrics
