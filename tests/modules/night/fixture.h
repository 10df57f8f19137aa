#pragma once
// Vision over a fresh simulated platform: a state folder, a data folder and a clock at a chosen
// local time. restart() is a new process on the same display and files.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "modules/night/night.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"

namespace night_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2024-03-04 (a Monday) at hh:mm:ss, as wall time with a zero offset.
inline platform::Clock::Wall at(int hour, int minute = 0, int second = 0, int day_offset = 0) {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 4} + days{day_offset} + hours{hour} + minutes{minute} + seconds{second};
}

inline const std::int64_t kMonday = night::day_number(2024, 3, 4);

struct Process {
  explicit Process(const platform::host::TestState& state)
      : host(platform::host::StateFolder(state.folder())), system(host.with_clock(clock)) {}
  // What the setup step's start does under the lock.
  void start() {
    auto held = vision.record.lock();
    night::recover(**held, vision.magnification, system);
  }
  night::Record record() { return **vision.record.lock(); }

  platform::host::HostPlatform host;
  platform::ManualClock clock;
  platform::Platform system;
  night::NightState vision;
};

struct VisionTest : ::testing::Test {
  VisionTest() {
    fs::create_directories(data);
    ::setenv("PYLARIX_DATA_DIR", data.c_str(), 1);
    restart();
  }
  ~VisionTest() override { ::unsetenv("PYLARIX_DATA_DIR"); }

  // A new process: the display and the files stay, memory starts again.
  Process& restart() {
    process = std::make_unique<Process>(state);
    process->clock.set_wall(at(12));
    return *process;
  }
  Process& p() { return *process; }
  fs::path marker() const { return data / night::kMarkerFileName; }
  platform::host::SimulatedDisplayColor display() const { return state.display_color(); }
  std::size_t calls() const { return state.display_color_calls().size(); }

  platform::host::TestState state;
  fs::path data = state.folder() / "data";
  std::unique_ptr<Process> process;
};

inline bool identity_shown(const platform::host::SimulatedDisplayColor& color) {
  return (!color.matrix || *color.matrix == night::identity_matrix()) && (!color.ramp || *color.ramp == night::linear_ramp());
}

}  // namespace night_test
