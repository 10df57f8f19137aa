// Stand-in of the update installer that the updater downloads and starts. It installs nothing:
// it notes its command line in the simulated state's "update-installer-runs" (one record per
// run: the arguments), and copies the state files that the script "update-installer" names
// ({"snapshot", <state file>} records) to "update-installer-saw/<state file>" as it found them on
// its start, so a test sees what the program had done before the installer ran.

#include <fstream>
#include <sstream>

#include "platform/host/state_folder.h"

int main(int argc, char** argv) {
  const auto folder = platform::host::StateFolder::from_environment();
  for (const platform::host::Record& record : folder.read("update-installer")) {
    if (record.size() != 2 || record[0] != "snapshot") continue;
    std::ostringstream text;
    if (auto content = platform::host::read_text_file(folder.root() / record[1])) text << *content;
    platform::host::replace_text_file(folder.entry("update-installer-saw/" + record[1]), text.str());
  }
  folder.update("update-installer-runs", [&](platform::host::Records& records) {
    records.emplace_back(argv + 1, argv + argc);
    return true;
  });
  return 0;
}
