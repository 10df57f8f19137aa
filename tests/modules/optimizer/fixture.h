#pragma once
// The optimizer over a fresh simulated system: its own state folder (processes, priorities,
// registry, powercfg), a private data folder and a clock the test moves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "modules/optimizer/boost.h"
#include "modules/optimizer/optimizer.h"
#include "modules/optimizer/process_list.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "system_programs/script.h"

namespace optimizer_test {

using namespace std::chrono_literals;

struct Simulated {
  Simulated()
      : host(platform::host::StateFolder(state.folder())),
        system(host.with_clock(clock)),
        data_folder(state.folder() / "data") {
    std::filesystem::create_directories(data_folder);
    ::setenv("PYLARIX_DATA_DIR", data_folder.c_str(), 1);
  }
  ~Simulated() { ::unsetenv("PYLARIX_DATA_DIR"); }

  const platform::host::StateFolder& folder() const { return state.state(); }

  // A running background program of another process; its id.
  std::uint32_t add(const std::string& name, std::uint64_t working_set = 0) {
    platform::host::SimulatedProcess process;
    process.name = name;
    process.image_path = "C:\\Programs\\" + name;
    process.working_set_bytes = working_set;
    return state.add_process(process);
  }
  platform::host::ControlledProcess control(std::uint32_t pid) const {
    return platform::host::HostProcessControl::read(folder(), pid);
  }
  optimizer::ProcessList list() {
    optimizer::ProcessList list;
    list.refresh_processes(system.processes, system.clock, false);
    list.refresh_memory(system.system_info);
    return list;
  }
  // The arguments of every powercfg run so far.
  std::vector<std::vector<std::string>> powercfg_calls() const {
    return system_programs::calls(folder(), system_programs::kPowercfgCalls);
  }

  platform::host::TestState state;
  platform::ManualClock clock;
  platform::host::HostPlatform host;
  platform::Platform system;
  std::filesystem::path data_folder;
};

// A failure inside the module's critical section, as a crashed holder leaves it.
inline void poison(optimizer::OptimizerState& state) {
  try {
    auto held = state.data.lock();
    throw std::runtime_error("failed while holding the optimizer lock");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace optimizer_test
