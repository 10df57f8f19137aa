// Starting and stopping the visual engine, its status, the window list, the preflight and the key
// checks.
#include <algorithm>
#include <charconv>

#include "modules/experience/experience.h"
#include "platform/utf16.h"
#include "modules/visual_capture/hotkey.h"
#include "modules/visual_capture/visual_capture.h"

// GCC 12 takes the frames of Asio's awaitable coroutines for memory freed by a mismatched
// operator delete once two such coroutines share a file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace visual_capture {
namespace {

using shell::failure;

// Fetches the one VisualState that register_state puts under the app's management, so the
// commands, the blocking jobs and the exit work on the same engine pointer, run counter and locks.
VisualState& state_of(const shell::AppHandle& app) { return app.state<VisualState>(); }

// Keeps only the main key's code and drops the modifiers, so "F8" and "Ctrl+F8" both give 0x77 and
// count as the same key in the clash checks. A text that validate_hotkey refuses gives nullopt,
// which the checks treat as no clash.
std::optional<std::uint32_t> main_key(std::string_view text) {
  auto parsed = validate_hotkey(text);
  if (parsed) return parsed->virtual_key;
  return std::nullopt;
}

bool contains(const std::vector<std::uint32_t>& keys, std::uint32_t key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Without an engine the list is empty, so find_target finds nothing and a start or preflight ends
// with kPickGameText.
std::vector<CaptureTarget> targets_of(const VisualState& state) {
  return state.engine ? state.engine->targets() : std::vector<CaptureTarget>{};
}

// The window list's first entry with this id, byte for byte.
std::optional<CaptureTarget> find_target(const VisualState& state, std::string_view target) {
  // The list belongs to this call alone, so the matching entry can be moved out instead of copied.
  for (CaptureTarget& entry : targets_of(state)) {
    if (entry.id == target) return std::move(entry);
  }
  return std::nullopt;
}

// An id as the window handle: one optional "+", then decimal digits only, no overflow.
std::optional<std::uint64_t> window_handle(std::string_view id) {
  // std::from_chars takes no plus sign, so one is removed by hand. "+123" gives 123, "++123" still
  // fails at the second plus, and a lone "+" is empty by the next line.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  // The end check refuses text that only begins with digits: "12a" parses as 12 but stops before
  // the "a".
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return value;
}

// A fixed-size text field up to its first zero byte (all of it without one), invalid sequences
// replaced.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
  // Without a zero byte std::find returns field + N, so the view covers the whole array and does
  // not read beyond it.
  const std::string_view bytes(field, std::find(field, field + N, '\0') - field);
  return platform::from_utf16(platform::to_utf16(bytes));
}

// The story requirement: the lens and the lens crosshair are for story games only.
bool story_required(const Config& config) { return config.zoom || config.lens_crosshair; }

// The start's checks in their order, then its step of the run counter.
shell::Result<StartRequest> prepare_start(const shell::AppHandle& app, std::string_view target, Config config) {
  // Runs before anything is started or saved, so a refusal here leaves the engine, the settings
  // file and the stored config as they were. The order decides which text the user sees when
  // several checks fail.
  const bool story = story_required(config);
  if (auto allowed = experience::check_capture_allowed(app, story); !allowed) return failure(allowed.error());
  auto checked = validate_zoom_settings(config);
  if (!checked) return failure(checked.error());
  const VisualParams params = *checked;
  // With zoom off the picture effects are the only work left, so a config without one is refused.
  if (!config.zoom && !config_has_effect(config)) return failure(kNothingToDoText);

  VisualState& state = state_of(app);
  // The compare key is checked whatever the config says; the zoom and cycle keys count only while
  // zoom is on.
  std::vector<std::uint32_t> zoom_keys = {params.compareVk};
  if (config.zoom) zoom_keys = {params.hotkeyVk, params.cycleVk, params.compareVk};
  {
    // Key texts that cannot be read refuse the start, since a clash could not be ruled out.
    auto texts = state.neighbours.hotkey_texts(app);
    if (!texts) return failure(kKeysBusyText);
    for (const std::string& text : *texts) {
      auto key = main_key(text);
      if (key && contains(zoom_keys, *key)) return failure(kKeyTakenText);
    }
  }

  std::optional<CaptureTarget> found = find_target(state, target);
  if (!found) return failure(kPickGameText);

  // The HUD's hold key matters only when the HUD is shown by holding it; otherwise it may share a
  // key with the zoom.
  const HudHoldKey hud = state.neighbours.hud_hold_key(app);
  if (hud.hold_only) {
    auto key = main_key(hud.hold_key);
    if (key && contains(zoom_hotkeys(config), *key)) return failure(kHoldKeyClashText);
  }

  const std::optional<std::uint64_t> window = window_handle(found->id);
  if (!window) return failure(kGameWindowUnavailableText);

  // The counter steps only after the last check, so a refused start does not cancel one that is
  // already on its way. The run number taken here is what later looks compare against.
  return StartRequest{app, state.run_counter.begin(), std::move(config), *window, found->pid, params};
}

}  // namespace

// Runs the checks first, then hands the engine's start to the runtime's blocking pool, because
// that start can wait for the worker to report. The parameters are taken by value so that they
// live in the coroutine across the wait.
shell::Task<shell::Result<void>> start_visual_capture(shell::AppHandle app, std::string target, Config config) {
  auto request = prepare_start(app, target, std::move(config));
  if (!request) co_return failure(request.error());
  auto job = [request = std::move(request).value()]() -> shell::Result<void> {
    // An exception in the job becomes an ordinary refusal here instead of leaving through the
    // runtime.
    try {
      return start_capture_blocking(request);
    } catch (...) {
      return failure(kProcessingUnavailableText);
    }
  };
  auto started = co_await app.runtime().blocking(job);
  co_return started;
}

// The second half of a start, on a blocking thread. The start lock is held until the return, so
// two starts cannot mix their engine calls and settings writes. Once engine.start has been called,
// each failing path stops the engine before it returns.
shell::Result<void> start_capture_blocking(const StartRequest& request) {
  VisualState& state = state_of(request.app);
  auto held = state.start.lock();
  if (!held) return failure(kProcessingBusyText);
  // A stop or a newer start may have come between prepare_start and the lock. The request then
  // ends before it touches the engine.
  if (state.run_counter.moved(request.run)) return failure(kCancelledText);
  const bool story = story_required(request.config);
  // Asked again because the permission may have changed since prepare_start looked.
  if (auto allowed = experience::check_capture_allowed(request.app, story); !allowed) return allowed;

  if (!state.engine) return failure(kProcessingUnavailableText);
  Engine& engine = *state.engine;
  if (engine.start(request.window, request.pid, request.params, lut_values(request.config)) != 0) {
    // The status is read after this stop, so the engine has to keep its last code and message
    // through it.
    engine.stop();
    // Every refusal of the engine leaves its code; without one the worker did not report in time,
    // and its last text (a progress text such as "Ready: ...") is no reason.
    const VisualStatus status = read_status(request.app);
    return failure(status.error != 0 ? status.message : std::string(kStartTimedOutText));
  }
  // The engine has started but is not yet activated. If the settings cannot be saved or the start
  // is no longer wanted, it is stopped without having been activated.
  if (auto committed = commit_and_activate(request.run, request.app, request.config, story); !committed) {
    engine.stop();
    return committed;
  }
  return {};
}

// Saves the config and switches the started engine on. The caller must hold the start lock and
// have checked that the engine exists, since it is used here without a null check. Wanted is asked
// twice: before the write, so a cancelled start does not replace the saved settings, and after it,
// so a stop during the write still prevents the activation.
shell::Result<void> commit_and_activate(std::uint64_t run, const shell::AppHandle& app, const Config& config,
                                        bool story) {
  VisualState& state = state_of(app);
  // A category change drops the guard's own text: the start was cancelled by it.
  auto still_wanted = [&]() -> bool {
    return !state.run_counter.moved(run) && experience::check_capture_allowed(app, story).ok();
  };
  if (!still_wanted()) return failure(kCancelledText);
  // The file comes before the record in memory, so a failed write leaves the stored config
  // unchanged.
  if (auto written = write_settings_file(app, config); !written) return written;
  {
    // The inner block releases the record lock before the permission is asked again and the engine
    // is activated.
    auto record = state.record.lock();
    if (!record) return failure(kSettingsBusyText);
    **record = config;
  }
  // A cancel at this point leaves the new config in both the file and the record; only the
  // activation is skipped, and the caller stops the engine.
  if (!still_wanted()) return failure(kCancelledText);
  state.engine->activate();
  return {};
}

// Does not take the start lock, so it can cut in on a start that is still waiting for the engine.
// That start finds the counter moved at its next look and ends as cancelled. The counter moves
// even when there is no engine.
void stop_capture(const shell::AppHandle& app) {
  VisualState& state = state_of(app);
  state.run_counter.cancel();
  if (state.engine) state.engine->stop();
}

shell::Result<void> stop_visual_capture(const shell::AppHandle& app) {
  stop_capture(app);
  return {};
}

// Without an engine this is a default VisualStatus, not an error. Otherwise all fields come from
// one record taken in a single call, so they belong together.
VisualStatus read_status(const shell::AppHandle& app) {
  VisualStatus status;
  Engine* engine = state_of(app).engine;
  if (!engine) return status;
  const VisualStatusRecord record = engine->status();
  status.running = record.running != 0;
  status.visible = record.visible != 0;
  status.zooming = record.zooming != 0;
  status.frames = record.frames;
  status.fps = record.fps;
  status.age_ms = record.ageMs;
  status.scale = record.scale;
  status.error = record.code;
  status.message = field_text(record.message);
  return status;
}

shell::Result<VisualStatus> get_visual_capture_status(const shell::AppHandle& app) {
  return read_status(app);
}

shell::Result<std::vector<CaptureTarget>> get_visual_capture_targets(const shell::AppHandle& app) {
  return targets_of(state_of(app));
}

// Probes on the blocking pool and turns an exception into a refusal. It leaves the run counter,
// the start lock and the stored config alone.
shell::Task<shell::Result<PreflightReport>> visual_preflight(shell::AppHandle app, std::string target) {
  auto job = [app, target = std::move(target)]() -> shell::Result<PreflightReport> {
    try {
      return preflight_report(app, target);
    } catch (...) {
      return failure(kDiagnosticsUnavailableText);
    }
  };
  auto report = co_await app.runtime().blocking(job);
  co_return report;
}

shell::Result<PreflightReport> preflight_report(const shell::AppHandle& app, std::string_view target) {
  const VisualState& state = state_of(app);
  std::optional<CaptureTarget> found = find_target(state, target);
  if (!found) return failure(kPickGameText);
  const std::optional<std::uint64_t> window = window_handle(found->id);
  if (!window) return failure(kBadWindowText);
  if (!state.engine) return failure(kDiagnosticsUnavailableText);
  // Zeroed first, so a field that the probe does not fill in reads as "no" and cannot allow a
  // start.
  VisualProbeReport probe{};
  const std::int32_t result = state.engine->probe(*window, probe);
  return preflight_from_probe(result, probe);
}

// Pure: the report depends only on the two arguments, so the rules can be checked without an
// engine.
PreflightReport preflight_from_probe(std::int32_t result, const VisualProbeReport& probe) {
  PreflightReport report;
  report.supported = probe.supported != 0;
  report.primary = probe.primary != 0;
  report.sdr = probe.sdr != 0;
  report.borderless = probe.borderless != 0;
  report.focused = probe.focused != 0;
  // Focus is left out on purpose of this rule: it only adds a warning. With result 0, the four
  // flags set and focused 0, can_start is true and the report carries two warnings, the one about
  // focus and the closing one.
  report.can_start = result == 0 && report.supported && report.primary && report.sdr && report.borderless;
  report.width = static_cast<std::uint32_t>(probe.width);
  report.height = static_cast<std::uint32_t>(probe.height);
  report.gpu = field_text(probe.gpu);
  // The table order is the order of the warnings in the report. The last entry applies in every
  // case, so the list is not empty even when can_start is true. A failed probe with a zeroed
  // record gives all seven.
  const std::pair<bool, std::string_view> warnings[] = {
      {result != 0, "Не удалось проверить монитор и GPU. Запуск обработки заблокирован."},
      {!report.supported, "Захват Windows Graphics Capture недоступен."},
      {!report.primary, "Игра должна находиться на основном мониторе."},
      {!report.sdr,
       "Нужен основной SDR-монитор без поворота. Выключите HDR; неизвестный цветовой режим не поддерживается."},
      {!report.borderless,
       "Размер окна игры должен совпадать с основным экраном. Выберите полноэкранное окно без рамки."},
      {!report.focused, "Игра сейчас не в фокусе. После запуска переключитесь в неё."},
      {true,
       "Геометрия окна не подтверждает отсутствие эксклюзивного fullscreen. Используйте режим без рамки. "
       "Обработка добавляет задержку захвата и композиции."},
  };
  for (const auto& [applies, text] : warnings) {
    if (applies) report.warnings.emplace_back(text);
  }
  return report;
}

// The counterpart of the key checks in prepare_start: there a new zoom config is held against the
// other keys, here other key texts are held against the stored config. The first clash is returned
// with its text; texts that do not parse are skipped.
shell::Result<void> check_hotkey_conflicts(const shell::AppHandle& app, const std::vector<std::string>& texts) {
  VisualState& state = state_of(app);
  std::vector<std::uint32_t> zoom_keys;
  {
    // The keys are copied out under the lock, which is released before the neighbour is asked for
    // the HUD key.
    auto record = state.record.lock();
    if (!record) return failure(kZoomSettingsBusyText);
    zoom_keys = zoom_hotkeys(**record);
  }
  const HudHoldKey hud = state.neighbours.hud_hold_key(app);
  for (const std::string& text : texts) {
    const std::optional<std::uint32_t> key = main_key(text);
    if (!key) continue;
    bool clash = contains(zoom_keys, *key);
    // Compares two optionals: an unreadable hold key is nullopt and does not equal the key, which
    // is set here.
    if (!clash && hud.hold_only) clash = main_key(hud.hold_key) == key;
    if (clash) return failure("Клавиша " + text + " пересекается с Zoom, сравнением или удержанием HUD");
  }
  return {};
}

std::vector<CaptureTarget> capture_windows(const shell::AppHandle& app) {
  Engine* engine = app.state<VisualState>().engine;
  return engine ? engine->targets() : std::vector<CaptureTarget>{};
}

}  // namespace visual_capture
