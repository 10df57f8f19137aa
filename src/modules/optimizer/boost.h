#pragma once
// The boost step: from a fresh process list, whether a boost is due, and the system brought into
// the boosted state or back out of it. Runs under the optimizer's lock, held by its caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "modules/optimizer/optimizer.h"
#include "modules/optimizer/process_list.h"
#include "platform/platform.h"

namespace optimizer {

inline constexpr std::chrono::seconds kTrimSpacing{20};
inline constexpr std::string_view kManualModeName = "ручной режим";
inline constexpr std::string_view kBoostEndedText = "Буст завершён: приоритеты фона и план питания восстановлены.";

// The lower-cased name of a running watched game (the first in the list's order), or nothing.
std::optional<std::string> find_active_game(const ProcessList& list, const std::vector<std::string>& watched_games);

// The processes a boost throttles and trims, in the list's order: named in `throttleApps`, not a
// watched game, not protected, not the program itself and no id below 5. `running` (when given)
// receives the id of every listed process.
std::vector<std::uint32_t> throttle_candidates(const ProcessList& list, const OptimizerConfig& config,
                                               std::uint32_t own_pid, std::unordered_set<std::uint32_t>* running = nullptr);

// Bytes one process's working-set trim freed; 0 on any failure.
std::uint64_t trim_working_set(platform::ProcessControl& control, std::uint32_t pid);

// round(bytes / 2^20 × 10) / 10, halves away from zero.
double rounded_mb(double mb);

// One step; force_trim trims whatever `trimRam` and the last trim's time say.
void boost_step(OptimizerData& data, platform::Platform& system, const ProcessList& list, bool force_trim);

// Every recorded process back to its class and efficiency mode as they were (one that ended, or
// whose priority someone else changed since, is passed over), the map emptied, the saved plan
// back, and the record removed. Leaves the flags and the message alone.
void restore_all(OptimizerData& data, platform::Platform& system);

// What the record of a boost that never ended (the program was killed) still holds, put back:
// the processes as restore_all does, the plan that was active before the switch. The record is
// removed afterwards.
void recover_boost_record(OptimizerData& data, platform::Platform& system);

}  // namespace optimizer
