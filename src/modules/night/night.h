#pragma once
// Vision, the colour filter of the whole display (colour matrix and gamma ramp), its recovery
// after a run that ended with a filter on screen, the night schedule that lays warmth over it,
// and monitor brightness over DDC/CI.
//
// A matrix and a ramp outlive the process that set them. So "vision-filter-active.marker" exists
// from the first apply until Windows confirmed a full reset; a marker found at start means the
// display may still be filtered, and start-up resets it.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "modules/night/records.h"
#include "platform/platform.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "modules/module.h"

namespace night {

inline constexpr std::string_view kMarkerFileName = "vision-filter-active.marker";
// Beside the marker while a colour matrix may be on screen. The matrix outlives a killed run, and
// a later start without the colour effect could not otherwise tell a grey display from a ramp.
inline constexpr std::string_view kMatrixMarkerFileName = "vision-filter-matrix.marker";
inline constexpr std::string_view kSettingsFileName = "vision-night.json";

inline constexpr std::string_view kBusyText = "Vision занят";
inline constexpr std::string_view kBadSettingsText = "Некорректные параметры Vision";
inline constexpr std::string_view kStoppingText = "Vision завершает работу";
inline constexpr std::string_view kNotReadyText = "Vision не готов";
inline constexpr std::string_view kMarkerWriteText = "Не удалось сохранить маркер восстановления Vision";
inline constexpr std::string_view kMarkerRemoveText = "Не удалось очистить маркер Vision";
inline constexpr std::string_view kApplyUnconfirmedText = "Windows не подтвердил цвет/гамму; выполните сброс";
inline constexpr std::string_view kResetUnconfirmedText =
    "Windows не подтвердил полный сброс цвета/гаммы. Маркер восстановления сохранён";
inline constexpr std::string_view kRecoveryIncompleteText =
    "Восстановление Vision не завершено. Нажмите «Сбросить фильтр»; расписание приостановлено";
inline constexpr std::string_view kScheduleUnconfirmedText =
    "Windows не подтвердил цвет/гамму; проверьте HDR и выполните сброс";
inline constexpr std::string_view kRecoveryUninitialisedText = "Восстановление Vision не инициализировано";
inline constexpr std::string_view kBadScheduleText = "Проверьте время, теплоту 0–60 и переход 0–60 минут";
inline constexpr std::string_view kScheduleWriteText = "Не удалось сохранить расписание";
inline constexpr std::string_view kWarmActiveText = "Ночная теплота поверх текущего Vision · все мониторы";
inline constexpr std::string_view kLocalTimeText = "Расписание использует местное время Windows · все мониторы";
inline constexpr std::string_view kMonitorRefusedText = "Монитор отклонил DDC-CI команду";

// The one VCP code the page sends (MCCS luminance) and its range.
inline constexpr std::uint8_t kBrightnessCode = 16;
inline constexpr std::uint32_t kBrightnessMax = 100;
inline constexpr std::string_view kBrightnessOnlyText = "Поддерживается только яркость монитора (код 16, 0–100)";

// The subclass id of the main window.
inline constexpr std::uintptr_t kSubclassId = 42771;

// Everything Vision and the schedule keep, behind the state's one lock.
struct Record {
  std::optional<std::int64_t> override_night;  // nights up to this day number are paused
  VisionSettings base;                         // the user's filter; warmth is laid over it
  std::optional<VisionSettings> last_applied;  // what the display shows; nothing after a confirmed reset
  Settings schedule;
  float night_factor = 0;  // the ramp factor of the warmth laid now
  bool filter_active = false;
  std::string message;  // the last problem; shown by the night status
  std::optional<std::filesystem::path> marker_path;
  bool recovery_blocked = false;
};

// The colour effect, process-wide: the library is loaded once on first need, and MagInitialize is
// tried again on every use until it succeeds once.
class Magnification {
 public:
  bool usable(platform::DisplayColor& color);
  // A matrix was ever accepted by Windows in this process.
  bool matrix_set() const { return matrix_set_; }
  void note_matrix_set() { matrix_set_ = true; }

 private:
  std::once_flag load_once_;
  bool entry_points_ = false;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> matrix_set_{false};
};

// The night thread's owner: started by init_night, stopped and joined by the exit step (or when
// the state goes).
class NightThread {
 public:
  NightThread() = default;
  NightThread(const NightThread&) = delete;
  NightThread& operator=(const NightThread&) = delete;
  ~NightThread() { stop_and_join(); }

  void start(std::function<void(std::stop_token)> body);
  void stop_and_join();
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::jthread thread_;
};

struct NightState {
  shell::Guarded<Record> record;
  // Set for good by the exit step and the tray's quit item, without the lock.
  std::atomic<bool> stop{false};
  // Moved by the main window on a clock, settings or power message; the thread then reads the
  // local time again. Shared with the window's subclass, which may outlive the state.
  std::shared_ptr<std::atomic<std::uint64_t>> changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  Magnification magnification;
  NightThread thread;  // last: joined before the rest goes
};

// --- The filter -----------------------------------------------------------------------------

// Every field finite and inside its closed range (brightness 70–130, contrast 50–150, gamma
// 0.5–2, saturation 0–200, hue −180–180, temperature −100–100).
bool vision_settings_valid(const VisionSettings& settings);
// ((saturation × hue) × temperature) × contrast-and-brightness, in single precision.
platform::ColorMatrix color_matrix(const VisionSettings& settings);
// Entry i of each channel: powf(i / 255, 1 / gamma) × 65535, rounded half away from zero.
platform::GammaRamp gamma_ramp(float gamma);
// Entry i is i × 257.
platform::GammaRamp linear_ramp();
platform::ColorMatrix identity_matrix();

// Sets the matrix (when the colour effect is usable) and the ramp; whether Windows accepted each.
FilterResult apply_color_and_gamma(Magnification& magnification, platform::DisplayColor& color,
                                   const VisionSettings& settings);
// The identity matrix and the linear ramp. A colour effect that cannot be used and never took a
// matrix in this process leaves nothing to undo, so it counts as reset.
FilterResult night_color_reset(Magnification& magnification, platform::DisplayColor& color);
bool magnification_ready(Magnification& magnification, platform::DisplayColor& color);

// The marker: created empty and flushed unless something exists at the path; removed when
// present.
shell::Result<void> write_marker(platform::Files& files, const std::filesystem::path& path);
shell::Result<void> remove_marker(platform::Files& files, const std::filesystem::path& path);
// Before an apply: the marker, and beside it the matrix marker when a matrix is about to be set.
shell::Result<void> write_markers(Magnification& magnification, platform::Platform& system,
                                  const std::filesystem::path& marker);

// Under the lock: the neutral display; on a confirmed reset the marker goes and the block lifts.
shell::Result<FilterResult> reset_filter(Record& record, Magnification& magnification, platform::Platform& system);
// Under the lock, first thing at start: resets the display when the marker says a filter may be
// on it; blocks Vision and the schedule when that reset is not confirmed.
void recover(Record& record, Magnification& magnification, platform::Platform& system);

// The commands.
shell::Result<FilterResult> apply_display_filter(NightState& state, platform::Platform& system,
                                                 const VisionSettings& settings);
shell::Result<FilterResult> reset_display_filter(NightState& state, platform::Platform& system);
// The same for callers that hold the application (the emergency hide, the exit, the tray).
shell::Result<FilterResult> reset_display_filter(const shell::AppHandle& app);

// --- The schedule ---------------------------------------------------------------------------

struct DayTime {
  std::int64_t day = 0;      // days since 1 March of year 0
  std::uint32_t second = 0;  // of the day, 0 to 86399
  friend bool operator==(const DayTime&, const DayTime&) = default;
};

struct ActiveNight {
  std::int64_t night = 0;  // the day number of the date the window began on
  float factor = 0;        // 0 to 1
  friend bool operator==(const ActiveNight&, const ActiveNight&) = default;
};

std::int64_t day_number(int year, unsigned month, unsigned day);
DayTime local_day_and_second(platform::Clock& clock);
// start and end below 1440 and different, ramp up to 60, strength finite within 0–60.
bool settings_valid(const Settings& settings);
// Nothing while the window is not running at that moment.
std::optional<ActiveNight> schedule_factor(const Settings& settings, std::int64_t day, std::uint32_t second);

// Under the lock: lays the warmth due at `now` over the user's filter, takes it away after the
// night, and sends nothing when the display already shows the target.
shell::Result<void> apply_schedule(Record& record, Magnification& magnification, platform::Platform& system,
                                   DayTime now);
NightStatus status(const Record& record, DayTime now);
// Pauses the night running now, or else every night that begins today.
void pause_current_night(Record& record, platform::Clock& clock);

// "vision-night.json" as the schedule, when the file holds valid settings.
std::optional<Settings> load_settings(const std::filesystem::path& path);

shell::Result<NightStatus> night_status(NightState& state, platform::Platform& system);
// Saved through a temporary sibling, so a failed write keeps the previous schedule whole.
shell::Result<NightStatus> night_settings(NightState& state, platform::Platform& system, const Settings& settings);
shell::Result<NightStatus> night_pause(NightState& state, platform::Platform& system);
shell::Result<void> night_manual_override(NightState& state, platform::Platform& system);

// The main window's subclass: the three system messages that may move the local time.
void window_subclass_proc(std::atomic<std::uint64_t>& changes, std::uint32_t message);

// One turn of the night thread per call: the local time read again every 30 s or when the change
// counter moved, whole seconds on the monotonic clock counted in between, the schedule applied.
// False once `stop` is set.
class NightTicker {
 public:
  NightTicker(NightState& state, platform::Platform system);
  bool turn();

 private:
  NightState& state_;
  platform::Platform system_;
  DayTime base_;
  platform::Clock::Monotonic base_instant_;
  std::uint64_t seen_changes_;
};

// The setup step's first module start: recovery and the schedule under the lock, the main
// window subclassed, the night thread started (owned by the state).
void init_night(const shell::AppHandle& app);
// The exit step: stop set, the thread woken and joined.
void stop_night(NightState& state);

// --- Monitor brightness ---------------------------------------------------------------------

// One VCP write over DDC/CI: the first display whose first physical monitor accepts it ends the
// walk. Only the brightness code with 0–100, and (the command table's rule) only from the windows
// that host the Vision card ("main", "game-panel"): no other window or code reaches a monitor.
shell::Result<void> set_monitor_vcp(platform::Platform& system, std::uint8_t code, std::uint32_t value);

// The module in the program's start and exit, and the full-screen colour effect beside it
// (module.cpp).
extern const modules::Descriptor descriptor;
extern const modules::Descriptor colour_effect_descriptor;

}  // namespace night
