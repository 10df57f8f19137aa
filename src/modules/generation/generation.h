#pragma once
// Motion smoothing: the commands that list the candidate game windows, start the native motion
// engine over one of them, stop it and read its status. The run counter lets a stop that comes
// while a start still waits for the engine cancel that start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/generation/records.h"
#include "motion_engine/engine.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "shell/run_counter.h"
#include "shell/runtime.h"
#include "window_list/window_list.h"
#include "modules/module.h"

namespace platform {
class Desktop;
class Processes;
}  // namespace platform

namespace generation {

struct GenerationState {
  // Advanced by every start and stop of the motion engine; a blocking start whose number moved
  // while it waited gives up.
  shell::RunCounter run_counter;
  // Held by a blocking start for its whole length: engine starts never overlap.
  shell::GuardedLock start;
  // The engine behind motion_start and its siblings; tests put one over their own port.
  motion_engine::Engine* engine = &motion_engine::process_engine();
  std::chrono::nanoseconds start_wait = motion_engine::default_start_wait;
};

// Names every rate that is accepted.
inline constexpr std::string_view kSourceRateText =
    "Для генерации выберите 0 (Auto), 30, 40, 60, 72, 120, 144 или 240 FPS источника";
inline constexpr std::string_view kMultiplierText = "Поддерживаются множители: 0 (Auto-Hz), 2 (x2), 3 (x3), 4 (x4)";
inline constexpr std::string_view kPickGameText = "Выберите окно игры";
inline constexpr std::string_view kWindowClosedText = "Окно закрыто. Обновите список игр";
inline constexpr std::string_view kBusyText = "Генератор кадров занят";
inline constexpr std::string_view kCancelledText = "Включение отменено";
inline constexpr std::string_view kUnavailableText = "Генерация кадров недоступна";
// A start whose engine did not report in time and then came up: the engine holds no text then.
inline constexpr std::string_view kStartTimedOutText = "Сглаживание не запустилось вовремя";

struct StartRequest {
  shell::AppHandle app;
  std::uint64_t run = 0;  // the counter's value right after this start's own step
  std::uint64_t window = 0;
  std::uint32_t pid = 0;  // from the matched list entry
  std::uint32_t source_fps = 0;
  std::uint32_t multiplier = 0;
};

// The window handle, or the refusal text of the first check that fails.
shell::Result<std::uint64_t> validate_params(std::string_view target, std::uint32_t source_fps,
                                             std::uint32_t multiplier);

shell::Task<shell::Result<void>> start_frame_generation(shell::AppHandle app, std::string target,
                                                        std::uint32_t source_fps, std::uint32_t multiplier);
// The start's blocking part, on the runtime's blocking pool.
shell::Result<void> start_motion_blocking(const StartRequest& request);
// The counter moves, then the engine stops and is waited for. The stop command, the exit and the
// two emergency-hide shortcuts.
void stop_motion(const shell::AppHandle& app);
shell::Result<void> stop_frame_generation(const shell::AppHandle& app);

GenerationStatus status_from_record(const MotionStatusRecord& record);
GenerationStatus read_status(const shell::AppHandle& app);
shell::Result<GenerationStatus> get_generation_status(const shell::AppHandle& app);
shell::Result<std::vector<GenerationTarget>> get_generation_targets(const shell::AppHandle& app);

// The list callback of enum_top_windows: the user pointer is a std::vector<GenerationTarget>.
void enum_targets_proc(WindowListHandle window, std::uint32_t pid, const std::uint16_t* title, void* user);
// enum_top_windows with enum_targets_proc over the desktop's windows of this moment.
std::vector<GenerationTarget> generation_targets(platform::Desktop& desktop, platform::Processes& processes);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace generation
