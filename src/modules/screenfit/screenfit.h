#pragma once
// Per-game display modes: the profiles and their file "screenfit.json", the session commands over
// the native display-mode switcher and its watchdog, the display and mode lists, and the
// auto-profile thread that applies a game's mode when the game starts and makes the overlays
// follow the primary monitor's geometry.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/screenfit/records.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/owned_thread.h"
#include "shell/result.h"
#include "shell/runtime.h"
#include "modules/module.h"

namespace screenfit {

inline constexpr std::string_view kProfilesFileName = "screenfit.json";
inline constexpr std::size_t kMaxProfiles = 32;

inline constexpr std::string_view kGameNameText = "Укажите имя процесса, например cs2.exe";
inline constexpr std::string_view kApplyAndConfirmFirstText = "Сначала примените и подтвердите режим";
inline constexpr std::string_view kNoModeToSaveText = "Нет режима для сохранения";
inline constexpr std::string_view kTooManyProfilesText = "Не более 32 профилей";
inline constexpr std::string_view kTooManyCopiedProfilesText = "Не более 32 профилей ScreenFit";
inline constexpr std::string_view kBadCopiedNameText = "Некорректное имя процесса в профиле ScreenFit";
inline constexpr std::string_view kBadModeText = "Некорректный режим монитора";
inline constexpr std::string_view kProfilesBusyText = "Профили ScreenFit заняты";
inline constexpr std::string_view kBusyText = "ScreenFit занят";
inline constexpr std::string_view kRestoreBeforeReplaceText = "Не удалось восстановить исходный режим перед заменой настроек";
inline constexpr std::string_view kRestoredSettingsText = "Настройки восстановлены; автопрофили выключены";
inline constexpr std::string_view kGameClosedText = "Игра закрыта: обновите окна";
inline constexpr std::string_view kConfirmPromptText =
    "Подтвердите изображение за 20 секунд. При закрытии приложения или игры режим восстановится.";
inline constexpr std::string_view kConfirmExpiredText = "Время подтверждения истекло";
inline constexpr std::string_view kConfirmedText =
    "Режим подтверждён. После выхода из игры или Pylarix экран восстановится.";
inline constexpr std::string_view kEndedText = "ScreenFit завершён. Восстановление исходного режима выполнено.";
inline constexpr std::string_view kRestoreFailedText = "Не удалось восстановить режим. Проверьте параметры экрана Windows.";
inline constexpr std::string_view kRestoredText = "Исходный режим восстановлен. Автопрофили выключены.";
inline constexpr std::string_view kDisplayGoneText = "Монитор отключён";

// A capture window as the session commands look a target up: its id and its process.
struct GameWindow {
  std::string id;
  std::uint32_t pid = 0;
};

// What ScreenFit calls of the modules above it; the program fills these in when it registers the
// state.
struct Neighbours {
  // The zoom module's run counter moved and its engine stopped.
  std::function<void(const shell::AppHandle&)> stop_zoom;
  std::function<void(const shell::AppHandle&)> hide_panel;
  // The HUD and clock overlays placed and updated again.
  std::function<void(const shell::AppHandle&)> refresh_overlays;
  // The capture windows, in the window system's order.
  std::function<std::vector<GameWindow>(const shell::AppHandle&)> capture_windows;
};

// Each field behind a lock of its own; apply_lock is always taken first and serialises everything
// that starts or stops a watchdog session or replaces the profiles.
struct ScreenFitState {
  explicit ScreenFitState(Neighbours with = {}) : neighbours(std::move(with)) {}

  shell::Guarded<Profiles> profiles;
  shell::Guarded<std::string> message;
  // The mode of the session the core started and has not yet seen end.
  shell::Guarded<std::optional<Config>> session;
  shell::GuardedLock apply_lock;
  shell::Guarded<bool> auto_enabled{false};
  Neighbours neighbours;
  shell::OwnedThread auto_thread;  // stopped and joined at exit
};

// "Некорректный режим монитора" unless 640-16384 × 480-16384 at 30-1000 Hz, scaling 0-2 and a
// device of at most 64 UTF-8 bytes without NUL.
shell::Result<void> validate_config(const Config& config);
// Trimmed (Unicode white space) and lower-cased, then checked; nothing when it breaks the rule.
std::optional<std::string> normalize_game_name(std::string_view name);
// The rule itself: 4 to 100 bytes of a-z, 0-9, "-", ".", "_", ending in ".exe".
bool is_game_name(std::string_view name);
// Lower case by the full Unicode rules, as far as a game name can come out of it in ASCII.
std::string lower_case(std::string_view text);
shell::Result<void> validate_profiles(const Profiles& profiles);

// Loads the profiles (a bad file leaves none) and starts the auto-profile thread.
void start_screenfit(const shell::AppHandle& app);
// The exit step: the auto-profile thread stopped and joined.
void stop_screenfit(const shell::AppHandle& app);
// "screenfit.json" read, or nothing for a missing, unreadable or refused file.
std::optional<Profiles> load_profiles_file();
// The text of "screenfit.json" as the start takes it: nothing unless it is UTF-8, reads as the
// profiles, holds at most 32 and every mode passes validate_config.
std::optional<Profiles> read_profiles_text(std::string_view text);

// The commands but screenfit_restore: the command table lets only the main window call them.
shell::Result<void> screenfit_auto(const shell::AppHandle& app, bool enabled);
shell::Result<void> screenfit_save_profile(const shell::AppHandle& app, std::string_view game);
shell::Result<void> screenfit_delete_profile(const shell::AppHandle& app, std::string_view game);

// The cloud copy's hooks.
shell::Result<Profiles> profiles_for_backup(const shell::AppHandle& app);
shell::Result<void> restore_profiles(const shell::AppHandle& app, const std::optional<Profiles>& profiles);

// The native session for a mode and a game process (0: none): nothing, or the driver's refusal.
shell::Result<void> start_session(const Config& config, std::uint32_t game_pid);

shell::Task<shell::Result<void>> screenfit_apply(shell::AppHandle app, Config config, std::string target);
// The blocking part of screenfit_apply, on the runtime's blocking pool.
shell::Result<void> apply_blocking(const shell::AppHandle& app, const Config& config, std::uint32_t game_pid);
shell::Result<void> screenfit_confirm(const shell::AppHandle& app);
shell::Result<ScreenFitStatus> screenfit_status(const shell::AppHandle& app);
shell::Task<shell::Result<void>> screenfit_restore(shell::AppHandle app);
shell::Result<void> restore_blocking(const shell::AppHandle& app);

shell::Result<std::vector<MonitorInfo>> screenfit_monitors();
shell::Result<std::vector<DisplayMode>> screenfit_modes(std::string_view device);
// The lists themselves.
std::vector<MonitorInfo> list_monitors();
std::vector<DisplayMode> list_modes_of(std::string_view device);

// The primary monitor's place and size in physical pixels.
struct Geometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// One look at the primary monitor: the first only records it; a change moves the overlays.
void follow_display_geometry(const shell::AppHandle& app, std::optional<Geometry>& remembered);

// What the auto-profile thread keeps between its ticks.
struct AutoProfiles {
  std::optional<Geometry> geometry;
  std::set<std::uint32_t> handled_pids;
};
// One tick after the sleep: the geometry follow, then at most one automatic apply.
void auto_profile_tick(const shell::AppHandle& app, AutoProfiles& kept);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace screenfit
