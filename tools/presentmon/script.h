#pragma once
// What the PresentMon stand-in reads from and writes to the simulated system's state folder, for
// the stand-in and the tests that script it.
//
//   presentmon.games     pid, application, swap-chain address, frame-time pattern: the frames a
//                        game presents, e.g. "16.667*99,33.333" (99 frames of 16.667 ms, one of
//                        33.333, repeated); several records of one pid are several swap chains
//   presentmon.fault     kind, value: "access_denied" (not for an elevated run), "failed_trace",
//                        "exit" (value: exit code), "stderr" (value: a count of lines
//                        "warning: note N" on standard error before the output starts),
//                        "hang", "long_line" (value: the bytes of one row, line feed included)
//   presentmon.runs      every run's arguments, one record each
//   presentmon.folders   every run's working directory, one record each, in the order of the runs
//   presentmon.sessions  the names of the trace sessions that are open

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/state_folder.h"

namespace presentmon_script {

inline constexpr std::string_view kGames = "presentmon.games";
inline constexpr std::string_view kFault = "presentmon.fault";
inline constexpr std::string_view kRuns = "presentmon.runs";
inline constexpr std::string_view kSessions = "presentmon.sessions";
inline constexpr std::string_view kFolders = "presentmon.folders";

struct Game {
  std::uint32_t pid = 0;
  std::string application;
  std::uint64_t address = 0;
  std::string pattern;
};

inline void add_game(const platform::host::StateFolder& folder, const Game& game) {
  folder.update(kGames, [&](platform::host::Records& records) {
    records.push_back({std::to_string(game.pid), game.application, std::to_string(game.address), game.pattern});
    return true;
  });
}

inline void set_fault(const platform::host::StateFolder& folder, std::string_view kind, std::string_view value = {}) {
  folder.update(kFault, [&](platform::host::Records& records) {
    records = {{std::string(kind), std::string(value)}};
    return true;
  });
}

inline std::vector<std::vector<std::string>> runs(const platform::host::StateFolder& folder) { return folder.read(kRuns); }

inline std::vector<std::string> run_folders(const platform::host::StateFolder& folder) {
  std::vector<std::string> folders;
  for (const auto& record : folder.read(kFolders)) folders.push_back(record.empty() ? std::string() : record[0]);
  return folders;
}

inline std::vector<std::string> open_sessions(const platform::host::StateFolder& folder) {
  std::vector<std::string> names;
  for (const auto& record : folder.read(kSessions)) {
    if (!record.empty()) names.push_back(record[0]);
  }
  return names;
}

}  // namespace presentmon_script
