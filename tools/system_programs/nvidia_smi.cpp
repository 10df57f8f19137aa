// Stand-in of the GPU driver's nvidia-smi.exe for the one query the program makes:
// "--query-gpu=utilization.gpu,temperature.gpu,memory.used,memory.total
// --format=csv,noheader,nounits", answering as the simulated state scripts it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "system_programs/programs.h"

int main(int argc, char** argv) {
  const auto folder = stand_in::State::from_environment();
  // Noted before the arguments are checked, so rejected calls are recorded too.
  system_programs::note_call(folder, system_programs::kNvidiaCalls, argc, argv);
  bool query = false, format = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each argument must match as a whole, in either order; the same fields listed in another
    // order end the run with exit code 2.
    if (arg == "--query-gpu=utilization.gpu,temperature.gpu,memory.used,memory.total") query = true;
    else if (arg == "--format=csv,noheader,nounits") format = true;
    else {
      std::printf("Invalid combination of input arguments. Please run 'nvidia-smi -h' for help.\r\n");
      return 2;
    }
  }
  if (!query || !format) {
    std::printf("Invalid combination of input arguments. Please run 'nvidia-smi -h' for help.\r\n");
    return 2;
  }
  std::optional<stand_in::Record> how;
  for (const auto& r : folder.read(system_programs::kNvidiaFile)) {
    // Each later record overwrites the earlier choice. Empty ones are skipped because r[0] is read
    // below without a check.
    if (!r.empty()) how = r;
  }
  if (!how) {
    std::printf("NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver. Make sure that the "
                "latest NVIDIA driver is installed and running.\r\n\r\n");
    return 9;
  }
  const auto& r = *how;
  if (r[0] == "gpu" && r.size() == 5) {
    std::printf("%s, %s, %s, %s\r\n", r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str());
  } else if (r[0] == "raw" && r.size() == 3) {
    // Written by size rather than as a format string, so percent signs and zero bytes in the
    // scripted text have no special effect.
    std::fwrite(r[2].data(), 1, r[2].size(), stdout);
    return std::atoi(r[1].c_str());
  } else if (r[0] == "hang" && r.size() == 2) {
    // A caller that waits out the sleep still gets a well-formed line and exit code 0.
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(r[1].c_str())));
    std::printf("1, 40, 100, 8192\r\n");
  }
  // A record of another kind, or with the wrong number of fields, also ends here, having printed
  // nothing.
  return 0;
}
