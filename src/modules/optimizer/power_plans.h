#pragma once
// Power plans through the system's powercfg.exe: the active plan, the plans' display names, the
// switch to the fastest plan during a boost and the way back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/optimizer/optimizer.h"
#include "platform/platform.h"

namespace optimizer {

inline constexpr std::string_view kUltimateGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr std::string_view kHighPerformanceGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr std::string_view kBalancedGuid = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr std::string_view kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";
inline constexpr std::string_view kBalancedName = "Сбалансированный";
inline constexpr std::string_view kUnknownPlanName = "Не определён";

// A run that has not ended by then is killed and counts as failed: callers hold the optimizer's
// lock, and every optimizer command, the monitor and the exit wait for it.
inline constexpr std::chrono::seconds kPowercfgTimeLimit{3};

// powercfg.exe from the system folder by its full path, with these arguments; its standard
// output as UTF-8 (invalid sequences replaced), or nothing when it did not start, ran out of
// time or ended with a code other than 0.
std::optional<std::string> run_powercfg(platform::Platform& system, const std::vector<std::string>& arguments);

// The first 36-character GUID of the text (hex digits and hyphens at 8, 13, 18 and 23),
// lower-cased.
std::optional<std::string> find_scheme_guid(std::string_view output);

// "/getactivescheme", its GUID.
std::optional<std::string> active_scheme_guid(platform::Platform& system);

// The table's name of a known plan, "План " and the first eight characters and "…" for any
// other, "Не определён" for none.
std::string plan_name(std::string_view guid);

// During a boost: the fastest listed plan made active and the previous one saved, unless a fast
// plan is already active or one is saved; with `highPerformancePower` off, the saved plan back.
void switch_power_plan(OptimizerData& data, platform::Platform& system);

// The saved plan, if any, made active again and forgotten (whatever powercfg answers).
void restore_power_plan(OptimizerData& data, platform::Platform& system);

}  // namespace optimizer
