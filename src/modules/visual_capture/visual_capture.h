#pragma once
// The zoom lens and picture effects: the stored settings and their file, the commands that start
// and stop the native visual engine over one game window, the preflight of a window and the
// checks of the zoom keys against the program's other keys.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "shell/run_counter.h"
#include "shell/runtime.h"
#include "modules/visual_capture/records.h"
#include "modules/visual_capture/settings.h"
#include "visual_engine/visual_engine.h"
#include "modules/module.h"

namespace visual_capture {

// The native component as the zoom module uses it: the visual engine's functions and the list of
// windows a capture may target. The program's is the real one; tests script their own.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::int32_t start(std::uint64_t window, std::uint32_t pid, const VisualParams& params,
                             const float* lut) = 0;
  virtual void activate() = 0;
  virtual void stop() = 0;
  virtual VisualStatusRecord status() = 0;
  virtual std::int32_t probe(std::uint64_t window, VisualProbeReport& report) = 0;
  // Visible, unminimised, unowned, titled top-level windows of other processes, in the order
  // the window system reports them.
  virtual std::vector<CaptureTarget> targets() = 0;
};

// The HUD's hold key as the metrics settings hold it.
struct HudHoldKey {
  bool hold_only = false;
  std::string hold_key;
};

// What the zoom start and the key checks read of modules above this one.
struct Neighbours {
  // The six dispatched hotkey texts, trimmed; nothing when their lock is found poisoned.
  std::function<std::optional<std::array<std::string, 6>>(const shell::AppHandle&)> hotkey_texts;
  std::function<HudHoldKey(const shell::AppHandle&)> hud_hold_key;
};

// What is known of "zoom-visuals.json", under the loaded flag's mutex.
struct SettingsFile {
  // The first get_zoom_settings has tried the file, whatever came of it.
  bool loaded = false;
  // The file was there but could not be taken; the record answered in its place. The user's
  // file is kept until a save that differs from that record, and copied aside before it.
  std::optional<Config> answered_instead;
};

struct VisualState {
  VisualState(std::unique_ptr<Engine> program_engine, Neighbours with)
      : own_engine(std::move(program_engine)), engine(own_engine.get()), neighbours(std::move(with)) {}

  shell::Guarded<Config> record{default_config()};
  shell::Guarded<SettingsFile> file;
  // Advanced by every start and by every stop that goes through this module, so that a start
  // in flight gives up at its next look.
  shell::RunCounter run_counter;
  // Held by a blocking start for its whole length: engine starts never overlap.
  shell::GuardedLock start;
  std::unique_ptr<Engine> own_engine;  // the program's, when it has one
  Engine* engine;                      // the one in use; tests put their own in before the first call
  Neighbours neighbours;
};

inline constexpr std::string_view kSettingsFileName = "zoom-visuals.json";
// The unreadable file, as it was, before a save replaces it.
inline constexpr std::string_view kSettingsBackupName = "zoom-visuals.json.bak";

// Also the command table's refusal of every window but the main one for the zoom commands.
inline constexpr std::string_view kMainWindowRequiredText = "Главное окно требуется";
inline constexpr std::string_view kSettingsBusyText = "Настройки заняты";
inline constexpr std::string_view kSettingsUnavailableText = "Настройки недоступны";
inline constexpr std::string_view kZoomSettingsBusyText = "Настройки Zoom заняты";
inline constexpr std::string_view kNothingToDoText = "Включите Zoom или настройте фильтры изображения";
inline constexpr std::string_view kKeysBusyText = "Клавиши заняты";
inline constexpr std::string_view kKeyTakenText = "Эта основная клавиша уже используется другой функцией Pylarix";
inline constexpr std::string_view kPickGameText = "Выберите открытое окно игры";
inline constexpr std::string_view kHoldKeyClashText = "Zoom или сравнение пересекается с клавишей удержания метрик";
inline constexpr std::string_view kGameWindowUnavailableText = "Окно игры недоступно";
inline constexpr std::string_view kProcessingUnavailableText = "Обработка изображения недоступна";
inline constexpr std::string_view kProcessingBusyText = "Обработка занята";
inline constexpr std::string_view kCancelledText = "Включение отменено";
inline constexpr std::string_view kStartTimedOutText = "Zoom не запустился вовремя";
inline constexpr std::string_view kBadWindowText = "Некорректное окно";
inline constexpr std::string_view kDiagnosticsUnavailableText = "Диагностика недоступна";

// The settings record.

// The commands of this module take no window: the command table lets only the main window call
// them (but stop_visual_capture).

// get_zoom_settings: the stored record; the first call reads the file.
shell::Result<Config> get_zoom_settings(const shell::AppHandle& app);
// save_zoom_settings: validates, writes the file, stores the record and emits "settings-changed"
// to "main".
shell::Result<void> save_zoom_settings(const shell::AppHandle& app, const Config& config);
// The settings restore's write: as a save, without the event.
shell::Result<void> store_zoom_settings(const shell::AppHandle& app, const Config& config);
// The settings backup's read: get_zoom_settings once there is a main window.
shell::Result<Config> main_window_zoom_settings(const shell::AppHandle& app);
// Replaces the file by the record (a save, a store, a started record); the memory is the
// caller's. A file the first load could not take is kept until a different record is written.
shell::Result<void> write_settings_file(const shell::AppHandle& app, const Config& config);

// The engine.

struct StartRequest {
  shell::AppHandle app;
  std::uint64_t run = 0;  // the counter's value right after this start's own step
  Config config;
  std::uint64_t window = 0;
  std::uint32_t pid = 0;
  VisualParams params{};
};

// start_visual_capture for the window whose id is `target`.
shell::Task<shell::Result<void>> start_visual_capture(shell::AppHandle app, std::string target, Config config);
// The start's blocking part, on the runtime's blocking pool.
shell::Result<void> start_capture_blocking(const StartRequest& request);
// After a successful engine start: stores the started record (file and memory) and lets the
// engine show its output, unless the run was cancelled meanwhile.
shell::Result<void> commit_and_activate(std::uint64_t run, const shell::AppHandle& app, const Config& config,
                                        bool story_required);
// Every stop from outside the start: the counter moves, then the engine stops and is waited for.
// Used by stop_visual_capture, the settings restore, the category change, the hide-all-effects
// step and the exit.
void stop_capture(const shell::AppHandle& app);
shell::Result<void> stop_visual_capture(const shell::AppHandle& app);
// The engine's status record in its JSON form; never fails.
VisualStatus read_status(const shell::AppHandle& app);
shell::Result<VisualStatus> get_visual_capture_status(const shell::AppHandle& app);
shell::Result<std::vector<CaptureTarget>> get_visual_capture_targets(const shell::AppHandle& app);

shell::Task<shell::Result<PreflightReport>> visual_preflight(shell::AppHandle app, std::string target);
// What the probe finds of the window, with the user's warnings; blocking.
shell::Result<PreflightReport> preflight_report(const shell::AppHandle& app, std::string_view target);
// The report of one probe outcome.
PreflightReport preflight_from_probe(std::int32_t probe_result, const VisualProbeReport& probe);

// The zoom keys of the stored record (the file is not loaded for this) and the HUD hold key
// against the hotkey texts set_hotkeys is about to register: "Клавиша {text} пересекается с Zoom,
// сравнением или удержанием HUD" for the first clash.
shell::Result<void> check_hotkey_conflicts(const shell::AppHandle& app, const std::vector<std::string>& texts);

// The capture windows of the engine in use, in the window system's order; none without an engine.
std::vector<CaptureTarget> capture_windows(const shell::AppHandle& app);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace visual_capture
