/*
 * Runs display-mode sessions on top of the native switcher and keeps the per-game profiles. A
 * session starts either from screenfit_apply, which leaves it waiting for screenfit_confirm, or
 * from the auto-profile thread, which confirms it at once; both go through start_session. The
 * state's session field remembers the mode until a restore or a status call finds it over. Apply,
 * restore, delete and the replacement of the profiles take apply_lock, then switch auto-profiles
 * off before they act. Profile changes reach the file first and memory second, so a failed write
 * leaves the table in use as it was.
 */
#include "modules/screenfit/screenfit.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/data_files/data_files.h"
#include "display_switcher/display_switcher.h"
#include "platform/platform.h"
#include "platform/utf16.h"
#include "core/unicode/unicode.h"
#include "shell/window_labels.h"

namespace screenfit {
namespace {

using namespace std::chrono_literals;

// The pause between ticks, so a newly started game can run for about two seconds before its mode
// is applied.
constexpr auto kAutoTick = 2s;
constexpr std::size_t kMaxDescriptionUnits = 512;

using shell::failure;

ScreenFitState& state_of(const shell::AppHandle& app) { return app.state<ScreenFitState>(); }
platform::Platform& platform_of(const shell::AppHandle& app) { return app.state<platform::Platform>(); }

// Callers pass a failure on before they touch the display or the profiles, so their work starts
// only once the flag is really off.
shell::Result<void> set_auto(ScreenFitState& state, bool enabled) {
  auto held = state.auto_enabled.lock();
  if (!held) return failure(kBusyText);
  **held = enabled;
  return {};
}

shell::Result<void> set_message(ScreenFitState& state, std::string text) {
  auto held = state.message.lock();
  if (!held) return failure(kBusyText);
  **held = std::move(text);
  return {};
}

// Writes the file only; putting the same profiles in memory is left to the caller, after success.
shell::Result<void> write_profiles(const shell::AppHandle& app, const Profiles& profiles) {
  auto path = data_files::app_data_file(kProfilesFileName);
  if (!path) return failure(path.error());
  platform::Platform& system = platform_of(app);
  auto written = data_files::atomic_write_settings(system.files, system.processes, *path, serialize_profiles(profiles));
  if (!written) return failure(written.error());
  return {};
}

// The result of each emit is dropped: the save has already succeeded, and a window that misses the
// event does not undo it.
void emit_settings_changed(const shell::AppHandle& app) {
  data_files::emit_settings_changed([&app](std::string_view label, std::string_view event, std::string_view payload) {
    (void)app.emit_to_json(label, event, payload);
  });
}

std::string signed_text(std::int32_t code) { return std::to_string(code); }

std::u16string utf16_device(const std::string& device) { return platform::to_utf16(device); }
// The pointer reaches into the string's own buffer, so the string must be a named variable that
// outlives the native call; a temporary passed here would leave it dangling.
const std::uint16_t* units(const std::u16string& text) { return reinterpret_cast<const std::uint16_t*>(text.c_str()); }

// Up to the first NUL, at most 512 units.
std::string callback_text(const std::uint16_t* text) {
  std::u16string units;
  // The tests run left to right: null gives an empty text, and the limit is checked before the
  // unit is read, so a text without a NUL is not read past 512 units.
  for (std::size_t i = 0; text && i < kMaxDescriptionUnits && text[i] != 0; ++i) units.push_back(static_cast<char16_t>(text[i]));
  return platform::from_utf16(units);
}

// The user pointer must be the vector that list_monitors passes in. Both texts are converted into
// strings of our own, so the native buffers are needed only during the call.
void add_monitor(const std::uint16_t* device, const std::uint16_t* description, std::uint32_t width, std::uint32_t height,
                 std::uint32_t hz, void* user) {
  try {
    static_cast<std::vector<MonitorInfo>*>(user)->push_back(
        MonitorInfo{callback_text(device), callback_text(description), width, height, hz});
  } catch (...) {
    std::terminate();  // nothing may travel out through the native enumeration
  }
}

// Same contract as add_monitor, with the vector of list_modes_of behind the user pointer.
void add_mode(std::uint32_t width, std::uint32_t height, std::uint32_t hz, void* user) {
  try {
    static_cast<std::vector<DisplayMode>*>(user)->push_back(DisplayMode{width, height, hz});
  } catch (...) {
    std::terminate();
  }
}

struct NativePoll {
  bool active = false;
  bool confirmed = false;
  std::uint32_t seconds_left = 0;
};

// More than a read: auto_profile_tick relies on the poll to put the mode back after a killed
// watchdog. The locals start at zero, so a value the switcher does not write reads as inactive.
NativePoll native_poll() {
  std::int32_t active = 0, confirmed = 0;
  std::uint32_t seconds_left = 0;
  screenfit_poll(&active, &confirmed, &seconds_left);
  return NativePoll{active != 0, confirmed != 0, seconds_left};
}

}  // namespace

std::optional<Profiles> load_profiles_file() {
  auto path = data_files::app_data_file(kProfilesFileName);
  if (!path) return std::nullopt;
  auto text = data_files::read_whole_file(*path);
  if (!text) return std::nullopt;
  return read_profiles_text(*text);
}

// The profiles are in place before the thread starts, so its first tick already sees them.
void start_screenfit(const shell::AppHandle& app) {
  ScreenFitState& state = state_of(app);
  if (std::optional<Profiles> loaded = load_profiles_file()) {
    if (auto held = state.profiles.lock()) **held = std::move(*loaded);
  }
  // The app handle is captured by value because the thread outlives this call. The loop ends when
  // sleep_for returns false.
  state.auto_thread.start([app](std::stop_token stop) {
    platform::Clock& clock = platform_of(app).clock;
    // Lives on the thread's own stack and is touched by no other thread, so it needs no lock.
    AutoProfiles kept;
    // Records the geometry before the first sleep; without it the first tick would only record,
    // and a change during those two seconds would go unnoticed.
    follow_display_geometry(app, kept.geometry);
    while (clock.sleep_for(kAutoTick, stop)) auto_profile_tick(app, kept);
  });
}

// Both exit and join of the module call this, so a second stop must do no harm.
void stop_screenfit(const shell::AppHandle& app) { state_of(app).auto_thread.stop(); }

// Only flips the flag. The thread keeps running and sees the change at a later tick; a session
// already running goes on.
shell::Result<void> screenfit_auto(const shell::AppHandle& app, bool enabled) {
  return set_auto(state_of(app), enabled);
}

// Saves the mode of the running session, not one given by the caller. The name is normalised
// first, so " CS2.EXE " is stored as "cs2.exe".
shell::Result<void> screenfit_save_profile(const shell::AppHandle& app, std::string_view game) {
  const std::optional<std::string> name = normalize_game_name(game);
  if (!name) return failure(kGameNameText);
  ScreenFitState& state = state_of(app);
  // Held to the end, so no other apply or restore can swap the session between the poll and the
  // copy of its mode.
  auto apply = state.apply_lock.lock();
  if (!apply) return failure(kBusyText);
  const NativePoll poll = native_poll();
  if (!poll.active || !poll.confirmed) return failure(kApplyAndConfirmFirstText);
  std::optional<Config> mode;
  // The mode is copied out and the session lock released before the profiles lock is taken.
  if (auto held = state.session.lock()) {
    mode = **held;
  } else {
    return failure(kBusyText);
  }
  // An active session may have no recorded mode: apply_blocking returns busy when it started one
  // but could not get the session lock.
  if (!mode) return failure(kNoModeToSaveText);

  auto profiles = state.profiles.lock();
  if (!profiles) return failure(kProfilesBusyText);
  // The limit counts new names only: with 32 profiles stored, saving one of them again replaces
  // its mode, while a 33rd name is refused.
  if ((*profiles)->entries.size() >= kMaxProfiles && !(*profiles)->entries.contains(*name)) {
    return failure(kTooManyProfilesText);
  }
  Profiles updated = **profiles;
  updated.entries[*name] = *mode;
  if (auto written = write_profiles(app, updated); !written) return written;
  **profiles = std::move(updated);
  emit_settings_changed(app);
  return {};
}

// The name is taken as it stands, without normalising: "CS2.exe" does not remove "cs2.exe". An
// unknown name removes nothing, yet the file is still written and the event sent. Auto-profiles
// end up off, also when the write fails.
shell::Result<void> screenfit_delete_profile(const shell::AppHandle& app, std::string_view game) {
  ScreenFitState& state = state_of(app);
  auto apply = state.apply_lock.lock();
  if (!apply) return failure(kBusyText);
  if (auto off = set_auto(state, false); !off) return off;
  auto profiles = state.profiles.lock();
  if (!profiles) return failure(kProfilesBusyText);
  Profiles updated = **profiles;
  updated.entries.erase(std::string(game));
  if (auto written = write_profiles(app, updated); !written) return written;
  **profiles = std::move(updated);
  emit_settings_changed(app);
  return {};
}

shell::Result<Profiles> profiles_for_backup(const shell::AppHandle& app) {
  Profiles copy;
  if (auto held = state_of(app).profiles.lock()) {
    copy = **held;
  } else {
    return failure(kProfilesBusyText);
  }
  // Needed although the profiles came through the loader: read_profiles_text checks modes but not
  // names, so a file with the key "CS2.exe" loads and is refused only here.
  if (auto valid = validate_profiles(copy); !valid) return failure(valid.error());
  return copy;
}

// The running session is ended before anything is replaced, so no old mode stays on screen under
// new profiles. Without profiles the stored ones are kept, and only the session and auto-profiles
// are switched off.
shell::Result<void> restore_profiles(const shell::AppHandle& app, const std::optional<Profiles>& profiles) {
  ScreenFitState& state = state_of(app);
  auto apply = state.apply_lock.lock();
  if (!apply) return failure(kBusyText);
  if (auto off = set_auto(state, false); !off) return off;
  if (screenfit_stop() != 0) return failure(kRestoreBeforeReplaceText);
  if (auto held = state.session.lock()) {
    **held = std::nullopt;
  } else {
    return failure(kBusyText);
  }
  if (profiles) {
    if (auto valid = validate_profiles(*profiles); !valid) return valid;
    if (auto written = write_profiles(app, *profiles); !written) return written;
    auto held = state.profiles.lock();
    if (!held) return failure(kProfilesBusyText);
    **held = *profiles;
  }
  return set_message(state, std::string(kRestoredSettingsText));
}

// Checks the mode itself because auto_profile_tick comes here directly. Zero from the switcher
// means accepted; any other code, sign included, goes into the message.
shell::Result<void> start_session(const Config& config, std::uint32_t game_pid) {
  if (auto valid = validate_config(config); !valid) return valid;
  const std::u16string device = utf16_device(config.device);
  const std::int32_t code =
      screenfit_native_apply(units(device), config.width, config.height, config.hz, config.scaling, game_pid);
  if (code != 0) {
    return failure("Windows/драйвер отклонил режим ScreenFit (" + signed_text(code) +
                   "). Выберите доступный режим или масштабирование драйвера.");
  }
  return {};
}

// The arguments are taken by value because a coroutine can outlive its caller's variables. An
// empty target means no game, so the pid stays 0; otherwise the target must match the id of a
// current capture window.
shell::Task<shell::Result<void>> screenfit_apply(shell::AppHandle app, Config config, std::string target) {
  if (auto valid = validate_config(config); !valid) co_return valid;
  std::uint32_t game_pid = 0;
  if (!target.empty()) {
    const Neighbours& neighbours = state_of(app).neighbours;
    // With no capture_windows filled in, the list is empty and any named target is reported as
    // closed.
    const std::vector<GameWindow> windows = neighbours.capture_windows ? neighbours.capture_windows(app) : std::vector<GameWindow>{};
    auto found = std::find_if(windows.begin(), windows.end(), [&](const GameWindow& w) { return w.id == target; });
    if (found == windows.end()) co_return failure(kGameClosedText);
    game_pid = found->pid;
  }
  // The job turns exceptions into the busy error, so callers see one kind of failure.
  auto job = [app, config = std::move(config), game_pid]() -> shell::Result<void> {
    try {
      return apply_blocking(app, config, game_pid);
    } catch (...) {
      return failure(kBusyText);
    }
  };
  co_return co_await app.runtime().blocking(job);
}

shell::Result<void> apply_blocking(const shell::AppHandle& app, const Config& config, std::uint32_t game_pid) {
  ScreenFitState& state = state_of(app);
  auto apply = state.apply_lock.lock();
  if (!apply) return failure(kBusyText);
  if (auto off = set_auto(state, false); !off) return off;
  if (state.neighbours.stop_zoom) state.neighbours.stop_zoom(app);
  // The mode is recorded only after the switcher accepts it. screenfit_status does not wait for
  // apply_lock: were the mode stored first, a status call in between would find it with no active
  // session and report it as ended.
  if (auto started = start_session(config, game_pid); !started) return started;
  if (auto held = state.session.lock()) {
    **held = config;
  } else {
    return failure(kBusyText);
  }
  return set_message(state, std::string(kConfirmPromptText));
}

// Takes no apply_lock; the switcher alone decides whether there is still something to confirm, and
// any nonzero code is reported as expired.
shell::Result<void> screenfit_confirm(const shell::AppHandle& app) {
  if (screenfit_native_confirm() != 0) return failure(kConfirmExpiredText);
  return set_message(state_of(app), std::string(kConfirmedText));
}

// Also the place where the end of a session is noticed. It takes no apply_lock, so it need not
// wait for an apply or restore to finish.
shell::Result<ScreenFitStatus> screenfit_status(const shell::AppHandle& app) {
  ScreenFitState& state = state_of(app);
  const NativePoll poll = native_poll();
  if (!poll.active) {
    std::optional<Config> ended;
    if (auto held = state.session.lock()) {
      // Taken and cleared under one lock, so the end is reported once: later calls find nothing
      // here and leave the message alone.
      ended = std::exchange(**held, std::nullopt);
    } else {
      return failure(kBusyText);
    }
    if (ended) {
      const std::int32_t code = screenfit_exit_code();
      std::string text = code == 0 ? std::string(kEndedText)
                                   : "ScreenFit завершён с ошибкой восстановления (" + signed_text(code) +
                                         "). Проверьте параметры экрана Windows.";
      if (auto set = set_message(state, std::move(text)); !set) return failure(set.error());
    }
  }
  // These three locks are held together while the reply is copied. Code that needs more than one
  // of them should take them in this order, or two threads could wait for each other.
  auto automatic = state.auto_enabled.lock();
  if (!automatic) return failure(kBusyText);
  auto profiles = state.profiles.lock();
  if (!profiles) return failure(kProfilesBusyText);
  auto message = state.message.lock();
  if (!message) return failure(kBusyText);
  return ScreenFitStatus{poll.active, poll.confirmed, poll.seconds_left, **automatic, **profiles, **message};
}

shell::Task<shell::Result<void>> screenfit_restore(shell::AppHandle app) {
  auto job = [app]() -> shell::Result<void> {
    try {
      return restore_blocking(app);
    } catch (...) {
      return failure(kBusyText);
    }
  };
  co_return co_await app.runtime().blocking(job);
}

shell::Result<void> restore_blocking(const shell::AppHandle& app) {
  ScreenFitState& state = state_of(app);
  auto apply = state.apply_lock.lock();
  if (!apply) return failure(kBusyText);
  if (auto off = set_auto(state, false); !off) return off;
  // Zero means the mode is back. A positive code clears the session as well; a negative one leaves
  // it recorded, so a later status call can still report how it ended.
  if (const std::int32_t stopped = screenfit_stop(); stopped != 0) {
    // The watchdog has ended without putting the mode back: its session is over, and the status
    // says so rather than that the mode came back.
    if (stopped > 0) {
      if (auto held = state.session.lock()) **held = std::nullopt;
      (void)set_message(state, std::string(kRestoreFailedText));
    }
    return failure(kRestoreFailedText);
  }
  if (auto held = state.session.lock()) {
    **held = std::nullopt;
  } else {
    return failure(kBusyText);
  }
  return set_message(state, std::string(kRestoredText));
}

std::vector<MonitorInfo> list_monitors() {
  std::vector<MonitorInfo> monitors;
  screenfit_enum_displays(add_monitor, &monitors);
  return monitors;
}

std::vector<DisplayMode> list_modes_of(std::string_view device) {
  std::vector<DisplayMode> modes;
  const std::u16string name = utf16_device(std::string(device));
  screenfit_enum_modes(units(name), add_mode, &modes);
  // std::unique drops only neighbours, so sorting must come first: rates 60, 144, 60 at one size
  // become 60, 60, 144 and then 60, 144.
  sort_display_modes(modes);
  modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
  return modes;
}

shell::Result<std::vector<MonitorInfo>> screenfit_monitors() {
  return list_monitors();
}

// Enumerates the monitors afresh, so a display unplugged since the last list gives an error rather
// than an empty list.
shell::Result<std::vector<DisplayMode>> screenfit_modes(std::string_view device) {
  const std::vector<MonitorInfo> monitors = list_monitors();
  if (std::none_of(monitors.begin(), monitors.end(), [&](const MonitorInfo& m) { return m.device == device; })) {
    return failure(kDisplayGoneText);
  }
  return list_modes_of(device);
}

// When the main window or the primary monitor cannot be had, the remembered geometry stays as it
// was, so a later tick still sees the change.
void follow_display_geometry(const shell::AppHandle& app, std::optional<Geometry>& remembered) {
  auto main = app.window(shell::labels::kMain);
  if (!main) return;
  auto primary = main->primary_monitor();
  if (!primary || !*primary) return;
  const shell::Monitor& monitor = **primary;
  const Geometry now{monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height};
  if (!remembered) {
    remembered = now;
    return;
  }
  if (*remembered == now) return;
  // Stored before the windows are moved: each change is acted on once, and a failed move is not
  // repeated at the next tick.
  remembered = now;

  const Neighbours& neighbours = state_of(app).neighbours;
  if (neighbours.stop_zoom) neighbours.stop_zoom(app);
  if (neighbours.hide_panel) neighbours.hide_panel(app);
  if (auto crosshair = app.window(shell::labels::kCrosshair)) {
    if (auto size = crosshair->outer_size()) {
      // Centres the crosshair. The casts keep the difference signed: a 200 wide window on a 1920
      // wide monitor at 0 lands at 860, and a 2000 wide one at -40, where unsigned arithmetic
      // would wrap to a huge number.
      const std::int32_t x = now.x + (static_cast<std::int32_t>(now.width) - static_cast<std::int32_t>(size->width)) / 2;
      const std::int32_t y = now.y + (static_cast<std::int32_t>(now.height) - static_cast<std::int32_t>(size->height)) / 2;
      (void)crosshair->set_position(shell::PhysicalPosition{x, y});
    }
  }
  if (auto focus = app.window(shell::labels::kFocus)) {
    (void)focus->set_position(shell::PhysicalPosition{now.x, now.y});
    (void)focus->set_size(shell::PhysicalSize{now.width, now.height});
  }
  if (neighbours.refresh_overlays) neighbours.refresh_overlays(app);
}

void auto_profile_tick(const shell::AppHandle& app, AutoProfiles& kept) {
  follow_display_geometry(app, kept.geometry);
  // A look at the session each tick: a watchdog killed meanwhile has its mode put back at once,
  // also while nobody asks for the status.
  (void)native_poll();
  ScreenFitState& state = state_of(app);
  bool enabled = false;
  if (auto held = state.auto_enabled.lock()) enabled = **held;
  if (!enabled) {
    // Forgetting the pids means that games still running count as new once auto-profiles are
    // switched on again.
    kept.handled_pids.clear();
    return;
  }
  const std::vector<platform::ProcessInfo> processes = platform_of(app).processes.list();
  // Windows reuses process ids, so those of ended processes are dropped; otherwise a new game
  // given an old number would be skipped.
  std::erase_if(kept.handled_pids, [&](std::uint32_t pid) {
    return std::none_of(processes.begin(), processes.end(), [&](const platform::ProcessInfo& p) { return p.pid == pid; });
  });
  // One session at a time. No pid is marked as handled here, so a second game started meanwhile
  // still gets its turn if it is running when the session ends.
  if (native_poll().active) return;
  Profiles profiles;
  if (auto held = state.profiles.lock()) {
    profiles = **held;
  } else {
    return;
  }
  for (const platform::ProcessInfo& process : processes) {
    // Profile names are lower case, so a process called "CS2.exe" must be lowered to find
    // "cs2.exe".
    const std::string name = lower_case(unicode::lossy_utf8(process.name));
    auto profile = profiles.entries.find(name);
    if (profile == profiles.entries.end()) continue;
    // Marked before the attempt, so a mode the driver refuses is not tried again every tick for
    // the same process.
    if (!kept.handled_pids.insert(process.pid).second) continue;

    auto apply = state.apply_lock.lock();
    if (!apply) return;
    // Read again under apply_lock: an apply, restore or delete may have switched auto-profiles off
    // since the first look, and its choice must win.
    if (auto held = state.auto_enabled.lock(); !held || !**held) return;
    if (state.neighbours.stop_zoom) state.neighbours.stop_zoom(app);
    if (auto started = start_session(profile->second, process.pid); started) {
      // The message goes first so that a status reading "confirmed" already names the profile.
      if (auto held = state.session.lock()) **held = profile->second;
      (void)set_message(state, "Автопрофиль: " + name + ". После выхода режим восстановится.");
      (void)screenfit_native_confirm();
    } else {
      (void)set_message(state, started.error());
    }
    // Ends the tick after one attempt, successful or not; other matching games wait for a later
    // tick.
    return;
  }
}

}  // namespace screenfit
