#pragma once
// Which of a list of executable names run right now. The page polls this every 2.5 s for the
// crosshair's automatic show and hide and for the per-game Vision profiles; one listing of the
// system's processes serves every call within 2200 ms of it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/processes.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "modules/module.h"

namespace running_games {

// Both already lower-cased: equal, or equal once every trailing ".exe" is taken off each.
bool game_name_matches(std::string_view listed, std::string_view candidate);

// The listed names that match some candidate, in listing order, once per listed process.
std::vector<std::string> matching_games(const std::vector<std::string>& listing, const std::vector<std::string>& candidates);

inline constexpr std::chrono::milliseconds kProcessListingReuse{2200};

struct ProcessListing {
  platform::Clock::Monotonic stored;
  std::vector<std::string> names;  // lower-cased, in listing order, one per process
};

// One for the whole process, beside the module states: the last listing and when it was taken.
// Empty at start, never cleared.
struct ProcessNameCache {
  shell::Guarded<std::optional<ProcessListing>> listing;
};

// The running names that match `candidates` (ASCII case-insensitively). An empty list answers at
// once without listing or touching the cache. The cache lock is held only to read or replace the
// listing, never while listing; a poisoned lock makes every call list for itself.
std::vector<std::string> running_games(ProcessNameCache& cache, platform::Processes& processes, platform::Clock& clock,
                                       std::vector<std::string> candidates);

// The command: over the application's process facility, clock and cache.
shell::Result<std::vector<std::string>> get_running_games(const shell::AppHandle& app,
                                                          const std::vector<std::string>& candidates);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace running_games
