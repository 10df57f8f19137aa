/*
 * Answers which candidate executables are running, from a cached process listing when it is fresh
 * enough. get_running_games fetches the shared facilities and hands over to running_games, which
 * lowers the candidates, tries the cache, and otherwise lists the processes and stores the result.
 * Both paths go through matching_games, so cached and fresh names are compared alike.
 */
#include "modules/running_games/running_games.h"

#include "core/unicode/unicode.h"
#include "platform/platform.h"

namespace running_games {

namespace {

// Strips repeatedly: "a.exe.exe" gives "a", and ".exe" alone gives an empty name.
std::string_view without_exe(std::string_view name) {
  constexpr std::string_view exe = ".exe";
  while (name.ends_with(exe)) name.remove_suffix(exe.size());
  return name;
}

}  // namespace

bool game_name_matches(std::string_view listed, std::string_view candidate) {
  return listed == candidate || without_exe(listed) == without_exe(candidate);
}

std::vector<std::string> matching_games(const std::vector<std::string>& listing, const std::vector<std::string>& candidates) {
  std::vector<std::string> found;
  for (const std::string& name : listing) {
    for (const std::string& candidate : candidates) {
      if (game_name_matches(name, candidate)) {
        found.push_back(name);
        // Stops one process being added twice when several candidates match it; two processes with
        // the same name still give two entries.
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> running_games(ProcessNameCache& cache, platform::Processes& processes, platform::Clock& clock,
                                       std::vector<std::string> candidates) {
  // The comparison is byte for byte and the listing is stored lower-cased. The vector is the
  // function's own copy, so the caller's names stay unchanged.
  for (std::string& candidate : candidates) candidate = unicode::ascii_lower(candidate);
  if (candidates.empty()) return {};

  if (auto held = cache.listing.lock()) {
    if (const auto& listing = **held) {
      const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - listing->stored);
      // At 2199 ms the listing is reused; at 2200 ms a new one is made.
      if (age < kProcessListingReuse) return matching_games(listing->names, candidates);
    }
  }

  std::vector<std::string> names;
  for (const platform::ProcessInfo& process : processes.list()) names.push_back(unicode::ascii_lower(process.name));
  // Matching comes before the store below, which moves the names away.
  std::vector<std::string> found = matching_games(names, candidates);

  // If the lock fails, the listing is not stored, but the answer already found is still returned.
  if (auto held = cache.listing.lock()) **held = ProcessListing{clock.now(), std::move(names)};
  return found;
}

shell::Result<std::vector<std::string>> get_running_games(const shell::AppHandle& app,
                                                          const std::vector<std::string>& candidates) {
  auto& system = app.state<platform::Platform>();
  return running_games(app.state<ProcessNameCache>(), system.processes, system.clock, candidates);
}

}  // namespace running_games
