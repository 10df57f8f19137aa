#pragma once
// The whole port on this machine over one simulated platform state: tests build one and install
// it into an engine; the program installs default_port() into the process engine.

#include <memory>

#include "platform/platform.h"
#include "visual_engine/host/presenter.h"
#include "visual_engine/host/simulation.h"
#include "visual_engine/port.h"

namespace visual_engine::host {

struct HostPortOptions {
  std::unique_ptr<Renderer> renderer;  // draws the frames; none: presents are recorded only
  std::unique_ptr<Clock> clock;        // default: the simulated clock
};

class HostPort {
 public:
  HostPort(platform::Desktop& desktop, platform::Displays& displays, platform::Processes& processes,
           HostPortOptions options);
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  Port& port() { return port_; }
  Faults& faults() { return faults_; }
  Clock& clock() { return *clock_; }
  SimulatedClock* simulated_clock() { return dynamic_cast<SimulatedClock*>(clock_.get()); }
  SimulatedSystem& system() { return system_; }
  SimulatedWindows& windows() { return windows_; }
  SimulatedCapture& capture() { return capture_; }
  SimulatedPresenter& presenter() { return presenter_; }
  ScriptedMouseHook& hook() { return hook_; }

 private:
  Faults faults_;
  std::unique_ptr<Clock> clock_;
  SimulatedSystem system_;
  SimulatedWindows windows_;
  SimulatedCapture capture_;
  SimulatedPresenter presenter_;
  BuiltShaders compiler_;
  ScriptedMouseHook hook_;
  Port port_;
};

// A clock of real time: QueryPerformanceCounter in milliseconds, waits of about half a millisecond.
class SteadyClock final : public Clock {
 public:
  double now_ms() override;
  void short_wait() override;
};

// The port over the program's platform and real time; made once per process.
Port& default_port(platform::Platform& platform);

}  // namespace visual_engine::host
