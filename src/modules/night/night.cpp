// The night schedule: the window and its ramp, the pause, the commands, the thread and its start.
#include "modules/night/night.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include "core/data_files/data_files.h"
#include "shell/window_labels.h"

namespace night {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kDaySeconds = 86400;
constexpr auto kRereadAfter = 30s;

using shell::failure;

}  // namespace

// Assigning over a jthread that still runs asks it to stop and waits for it, here with the mutex
// held.
void NightThread::start(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mutex_);
  thread_ = std::jthread(std::move(body));
}

void NightThread::stop_and_join() {
  std::jthread ending;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock and joined outside it, so running() does not wait for the thread to
    // end. It answers false from this moment, even while the thread is finishing; a second call
    // finds nothing to join.
    ending = std::move(thread_);
  }
  if (ending.joinable()) {
    ending.request_stop();
    ending.join();
  }
}

bool NightThread::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

std::int64_t day_number(int year, unsigned month, unsigned day) {
  // Counted from 1 March, so the leap day ends a year.
  std::int64_t y = year;
  std::int64_t m = month;
  // January and February count as months 13 and 14 of the year before: 1 January 2024 is taken as
  // month 13 of 2023.
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  // Day 0 is 1 March of year 0. The term with 153 gives the days before a month: 0 for March, 31
  // for April, 306 for January.
  return 365 * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + day - 1;
}

DayTime local_day_and_second(platform::Clock& clock) {
  // One reading serves both parts; two readings around midnight could pair the old day with the
  // new second.
  const platform::LocalTime t = clock.local_time();
  return DayTime{day_number(t.year, t.month, t.day), t.hour * 3600 + t.minute * 60 + t.second};
}

bool settings_valid(const Settings& s) {
  // Start and end are minutes of the day. They must differ, since equal ones would give a window
  // of no length, and the finite test keeps out a NaN strength.
  return s.start < 1440 && s.end < 1440 && s.start != s.end && s.ramp <= 60 && std::isfinite(s.strength) &&
         s.strength >= 0 && s.strength <= 60;
}

std::optional<ActiveNight> schedule_factor(const Settings& settings, std::int64_t day, std::uint32_t second) {
  if (!settings.enabled || !settings_valid(settings) || second >= kDaySeconds) return std::nullopt;
  const std::int64_t start = std::int64_t(settings.start) * 60;
  std::int64_t length = (std::int64_t(settings.end) - settings.start) * 60;
  // A window over midnight comes out negative: 22:00 to 06:00 is -57600 s, and a day added makes
  // it 28800 s.
  if (length < 0) length += kDaySeconds;
  std::int64_t since = std::int64_t(second) - start;
  // At 01:00 in that window the difference is 3600 - 79200 = -75600, which becomes 10800 s since
  // the start.
  if (since < 0) since += kDaySeconds;
  if (since >= length) return std::nullopt;

  float factor = 1;
  if (settings.ramp != 0) {
    // Half the window at most, so the rise and the fall do not overlap. A valid window lasts at
    // least 60 s, so the divisor is never zero.
    const std::int64_t ramp = std::min<std::int64_t>(length / 2, std::int64_t(settings.ramp) * 60);
    // With a ramp of 30 minutes the factor is 0 at the start, 0.5 after 900 s, 1 from 1800 s on,
    // and falls the same way before the end.
    factor = std::min(1.0f, std::min(float(since) / float(ramp), float(length - since) / float(ramp)));
  }
  // A night is named by the day it began, so 22:00 and the following 01:00 give the same number
  // and one pause covers both.
  return ActiveNight{second < start ? day - 1 : day, factor};
}

// Takes no lock, so the caller must hold the record's. It compares the wanted filter with the last
// one sent, which lets the thread call it every second without sending the same colours again.
shell::Result<void> apply_schedule(Record& record, Magnification& magnification, platform::Platform& system,
                                   DayTime now) {
  if (record.recovery_blocked) return failure(record.message);
  record.night_factor = 0;
  const auto night = schedule_factor(record.schedule, now.day, now.second);
  // A pause covers nights up to its number: with 100 stored, night 100 stays off and night 101
  // runs.
  const bool running = night && (!record.override_night || *record.override_night < night->night);
  if (running) record.night_factor = night->factor;

  VisionSettings target = record.base;
  // At the very first second of a ramp the factor is 0, which is handled like a time outside the
  // window.
  if (running && night->factor > 0) {
    // A base temperature of 80 with factor 0.5 and strength 60 gives 110, which is cut to 100.
    target.temperature = std::clamp(record.base.temperature + night->factor * record.schedule.strength, -100.0f, 100.0f);
  } else if (!record.filter_active) {
    // With no filter switched on by hand and nothing sent earlier there is nothing to undo.
    if (!record.last_applied) return {};
    auto reset = reset_filter(record, magnification, system);
    if (!reset) return failure(reset.error());
    // Both the colour matrix and the gamma ramp must confirm the reset before last_applied is
    // cleared below.
    if (!(reset->colorEffect && reset->gammaRamp)) return failure(record.message);
    record.last_applied.reset();
    return {};
  }

  if (record.last_applied == target) return {};
  if (!record.marker_path) return failure(kRecoveryUninitialisedText);
  // The markers are written before the colours change; if that fails, the display is left as it
  // is.
  if (auto written = write_markers(magnification, system, *record.marker_path); !written) return written;
  const FilterResult result = apply_color_and_gamma(magnification, system.display_color, target);
  record.message = result.colorEffect && result.gammaRamp ? std::string() : std::string(kScheduleUnconfirmedText);
  // Stored even when the result is unconfirmed, so the same target is not sent again each second;
  // the message keeps the doubt visible.
  record.last_applied = target;
  return {};
}

NightStatus status(const Record& record, DayTime now) {
  const auto night = schedule_factor(record.schedule, now.day, now.second);
  // Outside the window today's number is used, so a pause made at noon still shows as paused until
  // the day changes.
  const std::int64_t k = night ? night->night : now.day;
  NightStatus out;
  out.settings = record.schedule;
  out.paused = record.override_night && k <= *record.override_night;
  out.active = record.night_factor > 0;
  out.message = !record.message.empty() ? record.message
                                        : std::string(out.active ? kWarmActiveText : kLocalTimeText);
  return out;
}

void pause_current_night(Record& record, platform::Clock& clock) {
  const DayTime now = local_day_and_second(clock);
  const auto night = schedule_factor(record.schedule, now.day, now.second);
  // Outside the window this skips the night that starts later today: a pause at noon of day 100
  // covers 22:00 that day and the hours up to 06:00 of day 101.
  record.override_night = night ? night->night : now.day;
  record.night_factor = 0;
}

std::optional<Settings> load_settings(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto settings = deserialize_settings(text);
  // Values out of range are refused like unreadable text, so a damaged file leaves the caller's
  // schedule in place.
  if (!settings || !settings_valid(*settings)) return std::nullopt;
  return *settings;
}

namespace {

// The schedule evaluated again after a change, then the status, both at the current local time.
shell::Result<NightStatus> reapplied_status(Record& record, Magnification& magnification, platform::Platform& system) {
  if (auto applied = apply_schedule(record, magnification, system, local_day_and_second(system.clock)); !applied) {
    return failure(applied.error());
  }
  return status(record, local_day_and_second(system.clock));
}

}  // namespace

shell::Result<NightStatus> night_status(NightState& state, platform::Platform& system) {
  auto held = state.record.lock();
  if (!held) return failure(kBusyText);
  return status(**held, local_day_and_second(system.clock));
}

shell::Result<NightStatus> night_settings(NightState& state, platform::Platform& system, const Settings& settings) {
  if (!settings_valid(settings)) return failure(kBadScheduleText);
  auto held = state.record.lock();
  if (!held) return failure(kBusyText);
  Record& record = **held;
  auto path = data_files::app_data_file(kSettingsFileName);
  if (!path) return failure(path.error().message);
  // Written to disk before the record changes, so a failed write leaves the running schedule as it
  // was.
  if (!data_files::atomic_write_settings(system.files, system.processes, *path, serialize_settings(settings))) {
    return failure(kScheduleWriteText);
  }
  record.schedule = settings;
  return reapplied_status(record, state.magnification, system);
}

shell::Result<NightStatus> night_pause(NightState& state, platform::Platform& system) {
  auto held = state.record.lock();
  if (!held) return failure(kBusyText);
  Record& record = **held;
  pause_current_night(record, system.clock);
  return reapplied_status(record, state.magnification, system);
}

shell::Result<void> night_manual_override(NightState& state, platform::Platform& system) {
  auto held = state.record.lock();
  if (!held) return failure(kBusyText);
  Record& record = **held;
  const DayTime now = local_day_and_second(system.clock);
  // Outside the night window a manual change pauses nothing, so the coming night still runs.
  if (!schedule_factor(record.schedule, now.day, now.second)) return {};
  pause_current_night(record, system.clock);
  return apply_schedule(record, state.magnification, system, local_day_and_second(system.clock));
}

void window_subclass_proc(std::atomic<std::uint64_t>& changes, std::uint32_t message) {
  using namespace platform::window_message;
  // Only counts; the night thread compares the counter on its next turn and does the work there.
  if (message == setting_change || message == time_change || message == power_broadcast) ++changes;
}

NightTicker::NightTicker(NightState& state, platform::Platform system)
    : state_(state),
      system_(system),
      base_(local_day_and_second(system_.clock)),
      base_instant_(system_.clock.now()),
      seen_changes_(state.changes->load()) {}

// One step of the night thread. The local time is read again after 30 s or after a counted change;
// between those readings it is the last one plus the time passed by clock.now().
bool NightTicker::turn() {
  if (state_.stop) return false;
  const std::uint64_t changes = state_.changes->load();
  if (system_.clock.now() - base_instant_ >= kRereadAfter || changes != seen_changes_) {
    base_ = local_day_and_second(system_.clock);
    base_instant_ = system_.clock.now();
  }
  if (auto held = state_.record.lock()) {
    // Asked again because the stop may have been set while this turn waited for the lock.
    if (state_.stop) return false;
    const std::int64_t m = std::chrono::duration_cast<std::chrono::seconds>(system_.clock.now() - base_instant_).count();
    const std::int64_t total = std::int64_t(base_.second) + m;
    // A base second of 86390 plus 15 s gives 86405, which is second 5 of the next day.
    const DayTime now{base_.day + total / kDaySeconds, std::uint32_t(total % kDaySeconds)};
    if (auto applied = apply_schedule(**held, state_.magnification, system_, now); !applied) {
      (*held)->message = applied.error();
    }
  }
  // The value from the start of the turn is kept, so a change counted during the turn causes a
  // fresh reading on the next one.
  seen_changes_ = changes;
  return true;
}

void init_night(const shell::AppHandle& app) {
  NightState& state = app.state<NightState>();
  platform::Platform& system = app.state<platform::Platform>();
  if (auto held = state.record.lock()) {
    // Recovery comes before the schedule is loaded and before the thread starts, so no turn can
    // apply colours ahead of it.
    recover(**held, state.magnification, system);
    if (auto path = data_files::app_data_file(kSettingsFileName)) {
      if (auto loaded = load_settings(*path)) (*held)->schedule = *loaded;
    }
  }
  if (auto main = app.window(shell::labels::kMain)) {
    if (auto handle = main->native_handle(); handle && *handle != 0) {
      (void)system.window_messages.set_window_subclass(
          *handle, kSubclassId, [changes = state.changes](std::uint32_t message) { window_subclass_proc(*changes, message); });
    }
  }
  // The thread keeps a reference to state, so stop_night must have joined it before the state goes
  // away.
  state.thread.start([&state, system](std::stop_token stop) {
    NightTicker ticker(state, system);
    while (ticker.turn()) {
      if (!system.clock.sleep_for(1s, stop)) break;
    }
  });
}

// The caller must not hold the record's lock: a turn may be waiting for it, and the join would
// then never return. Calling it twice does no harm, as the second call finds no thread.
void stop_night(NightState& state) {
  state.stop = true;
  state.thread.stop_and_join();
}

}  // namespace night
