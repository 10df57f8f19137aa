#pragma once
// Frame-rate capture: the module state, the start and stop protocol, direct and automatic
// collection with their PresentMon runs and reader threads, and the frame commands.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/fps_broker/fps_broker.h"
#include "modules/frames/intake.h"
#include "modules/frames/records.h"
#include "platform/children.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "shell/run_counter.h"
#include "shell/runtime.h"
#include "shell/thread_group.h"
#include "modules/visual_capture/records.h"
#include "modules/module.h"

namespace frames {

// The collection that runs: a PresentMon child of this process and its trace session, or the
// channel to the elevated collector.
struct RunningCollection {
  std::unique_ptr<platform::Child> child;
  std::string sessionName;
  std::shared_ptr<fps_broker::Channel> channel;
  std::uint64_t ticket = 0;  // stopRequests when its start was accepted
};

struct FramesState {
  // Every reader holds a reference, so a reader that outlives its run still writes valid memory
  // (the epoch keeps it from writing at all).
  std::shared_ptr<shell::Guarded<FramesStore>> store = std::make_shared<shell::Guarded<FramesStore>>();
  shell::Guarded<std::optional<RunningCollection>> current;
  shell::RunCounter epoch;                     // run numbers; every stop moves it too
  std::atomic<std::uint64_t> stopRequests{0};  // a start gives up when it moved since it was accepted
  shell::GuardedLock control;      // one start or stop at a time
  // A stop the user asked for holds against the heartbeat of a metrics view that keeps showing;
  // the program's own stops (no consumer left, a start that failed) do not.
  std::atomic<bool> userStopHolds{false};
  // Readers, deferred stops and automatic starts; joined at exit.
  shell::ThreadGroup threads;
  // Told after every start (the metrics thread, asleep while nothing needs metrics, then stops an
  // automatic one); set at setup, before any start.
  std::function<void()> started;
};

inline constexpr std::string_view kStopped = "Мониторинг FPS выключен";
inline constexpr std::string_view kBusy = "Мониторинг занят";
inline constexpr std::string_view kCancelled = "Запуск FPS отменён";
inline constexpr std::string_view kWindowClosed = "Окно игры закрыто. Обновите список";
inline constexpr std::string_view kStartFailed = "Ошибка запуска FPS";
inline constexpr std::string_view kAutoStartFailed = "Ошибка запуска авто-FPS";
inline constexpr std::string_view kPathUnusable = "Путь PresentMon недоступен";
inline constexpr std::string_view kNoFrameStream = "Поток кадров недоступен";
inline constexpr std::string_view kNoDiagnostics = "Диагностика недоступна";
inline constexpr std::string_view kStoreBusy = "Метрики заняты";
inline constexpr std::string_view kDirectStarting = "Запускаем сбор кадров игры…";
inline constexpr std::string_view kDirectEnded =
    "Игра завершена или сбор кадров остановлен. Выберите окно и повторите запуск.";
inline constexpr std::string_view kDirectRefused = "Windows запретила ETW. Разрешите отдельный сборщик кнопкой ниже.";
inline constexpr std::string_view kAutoTarget = "Авто";
inline constexpr std::string_view kAutoStarting = "Авто-FPS запущен · ожидаем кадры активного окна…";
inline constexpr std::string_view kAutoEnded = "Авто-сбор кадров остановлен.";
inline constexpr std::string_view kAutoRefused = "Windows запретила ETW. Нажмите «Разрешить FPS через Windows».";
inline constexpr std::string_view kElevatedFailed = "Ошибка разрешения FPS";
inline constexpr std::string_view kChannelBusy = "Канал FPS занят";
inline constexpr std::string_view kChannelMissing = "Канал FPS недоступен";
inline constexpr std::string_view kCollectorAuto = "Сборщик ETW подключён · Авто-FPS активен…";
inline constexpr std::string_view kCollectorDirect = "Сборщик ETW подключён. Ожидаем кадры игры…";
inline constexpr std::string_view kCollectorSays = "Сборщик: ";
inline constexpr std::string_view kCollectorEnded = "Сборщик остановлен или игра завершена. Можно повторить измерение.";

// Stops whatever runs and resets the status, never waiting for a start in progress (the stop
// then runs on a thread of its own). Any thread.
void stop_collection(const shell::AppHandle& app);
// Ends the collection in the slot and resets the store. The caller holds `control`.
void stop_session(const shell::AppHandle& app, FramesState& state);
void deferred_stop(shell::AppHandle app);

// The stored status with the statistics of the measured window. Never fails.
Snapshot current_status(const shell::AppHandle& app);
// Whether collection runs, and in automatic mode: the stored status's two flags alone, which is
// all an idle metrics cycle needs. Both false when the status lock is poisoned.
struct CollectionFlags {
  bool running = false;
  bool automatic = false;
};
CollectionFlags collection_flags(const shell::AppHandle& app);

// The PresentMon file beside the executable, checked against the built-in digest and held open.
shell::Result<std::unique_ptr<platform::ProgramFile>> presentmon_path(const shell::AppHandle& app);

struct DirectTarget {
  std::string window_id;
  std::string title;
  std::uint32_t pid = 0;
};

struct StartRequest {
  shell::AppHandle app;
  std::uint64_t ticket = 0;
  std::optional<DirectTarget> target;  // nothing: automatic collection over every process
};

// The blocking start of either mode.
shell::Result<void> start_collection(const StartRequest& request);
shell::Result<void> start_auto_collection(const shell::AppHandle& app, std::uint64_t ticket);

// A restart through the elevated collector: every field is filled before the body runs.
struct ElevatedRequest {
  shell::AppHandle app;
  std::string target_text;               // the window's title, or "Авто"
  std::optional<std::string> window_id;  // nothing in automatic mode
  std::uint64_t ticket = 0;
  std::uint32_t target_pid = 0;  // 0 in automatic mode
  bool automatic = false;
  fps_broker::Timings timings;
};

// The blocking body of frame_restart_elevated: the previous collection ended, the collector
// launched and its channel read by a reader thread.
shell::Result<void> restart_elevated(const ElevatedRequest& request);

// Starts automatic collection on a thread of its own unless a collection runs or Windows refused
// the trace; returns at once. A consumer that begins (the HUD switched on, a metrics view that
// begins to show) lifts a stop the user asked for.
void ensure_auto_collection(const shell::AppHandle& app);

// The heartbeat of a metrics view that keeps showing: as ensure_auto_collection, except while a
// stop the user asked for holds.
void resume_auto_collection(const shell::AppHandle& app);

// A stop the user asked for (the page's stop, the emergency hide): it holds until a consumer
// begins or a start is asked for.
void stop_collection_for_user(const shell::AppHandle& app);

// Commands; the command table lets only "main" and "game-panel" call them.
shell::Result<std::vector<visual_capture::CaptureTarget>> frame_targets(const shell::AppHandle& app);
shell::Result<void> frame_stop(const shell::AppHandle& app);
shell::Result<Snapshot> frame_status(const shell::AppHandle& app);
shell::Task<shell::Result<void>> frame_start(shell::AppHandle app, std::uint32_t pid);
shell::Task<shell::Result<void>> frame_start_auto(shell::AppHandle app);
shell::Task<shell::Result<void>> frame_restart_elevated(shell::AppHandle app);

// The exit step's last part: the module's threads are joined, and no new one starts.
void join_threads(const shell::AppHandle& app);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace frames
