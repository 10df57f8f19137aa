// Stand-in of the update installer that the updater downloads and starts. It installs nothing:
// it notes its command line in the simulated state's "update-installer-runs" (one record per
// run: the arguments), and copies the state files that the script "update-installer" names
// ({"snapshot", <state file>} records) to "update-installer-saw/<state file>" as it found them on
// its start, so a test sees what the program had done before the installer ran. Built for both
// systems: the Windows program starts the Windows build of it.

#include "stand_in_state.h"

int main(int argc, char** argv) {
  const auto state = stand_in::State::from_environment();
  for (const stand_in::Record& record : state.read("update-installer")) {
    if (record.size() != 2 || record[0] != "snapshot") continue;
    state.replace_text("update-installer-saw/" + record[1], state.read_text(record[1]).value_or(""));
  }
  state.update("update-installer-runs", [&](stand_in::Records& records) {
    records.emplace_back(argv + 1, argv + argc);
    return true;
  });
  return 0;
}
