/*
 * Keeps the scripting and the recorded results as rows of text fields. add_game and set_fault edit
 * a file through the folder's update callback, while runs, run_folders and open_sessions only
 * read. Games add up from call to call, whereas a new fault takes the place of the one before.
 */
#pragma once
// The tests' scripting of the PresentMon stand-in over the simulated system's state folder (the
// files are named in script_names.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/state_folder.h"
#include "script_names.h"

namespace presentmon_script {

inline void add_game(const platform::host::StateFolder& folder, const Game& game) {
  folder.update(kGames, [&](platform::host::Records& records) {
    records.push_back({std::to_string(game.pid), game.application, std::to_string(game.address), game.pattern});
    return true;
  });
}

inline void set_fault(const platform::host::StateFolder& folder, std::string_view kind, std::string_view value = {}) {
  folder.update(kFault, [&](platform::host::Records& records) {
    // Assigning the whole list leaves one fault at a time. A kind without a value still gets two
    // fields, the second empty.
    records = {{std::string(kind), std::string(value)}};
    return true;
  });
}

inline std::vector<std::vector<std::string>> runs(const platform::host::StateFolder& folder) { return folder.read(kRuns); }

inline std::vector<std::string> run_folders(const platform::host::StateFolder& folder) {
  std::vector<std::string> folders;
  // An empty record still gives an entry, so entry i stays matched to record i of the file;
  // open_sessions drops such records instead.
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
