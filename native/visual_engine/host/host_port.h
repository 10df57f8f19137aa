#pragma once
// The whole port on this machine over one simulated platform state: tests build one and install
// it into an engine; the program builds one with program_port_options() and installs it into the
// process engine for as long as it lives.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "visual_engine/host/presenter.h"
#include "visual_engine/host/simulation.h"
#include "visual_engine/port.h"

namespace visual_engine::host {

struct HostPortOptions {
  std::unique_ptr<Renderer> renderer;      // draws the frames; none: presents are recorded only
  std::unique_ptr<Clock> clock;            // default: the simulated clock
  platform::Keyboard* keyboard = nullptr;  // the key state; none: scripted through windows()
  bool paint_frames = true;                // false: captured frames carry no pixels (else while the renderer draws)
  std::size_t kept_presents = 0;           // the newest presents kept in the record; 0: all
  // A desktop's own capture, presenter and window system over the simulated ones (which they pass
  // the simulated desktop's windows to), and its pointer in place of the scripted cursor; none: the
  // simulated.
  std::function<std::unique_ptr<CaptureSource>(Clock& clock, CaptureSource& simulated)> capture;
  std::function<std::unique_ptr<Presenter>(SimulatedPresenter& recorded, CaptureSource& capture)> presenter;
  std::function<std::unique_ptr<WindowSystem>(WindowSystem& simulated, CaptureSource& capture, SystemInfo& system)> windows;
  std::function<std::optional<ScreenPoint>()> pointer;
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
  std::unique_ptr<CaptureSource> own_capture_;
  std::unique_ptr<Presenter> own_presenter_;
  std::unique_ptr<WindowSystem> own_windows_;
  Port port_;
};

// A clock of real time: QueryPerformanceCounter in milliseconds, waits of about half a millisecond.
class SteadyClock final : public Clock {
 public:
  double now_ms() override;
  void short_wait() override;
};

// The program's port: real time, the platform's keyboard, the lens drawn on a Vulkan device
// opened for each start (with none, the lens runs undrawn and `on_no_device` is told once) and a
// short record of presents.
HostPortOptions program_port_options(platform::Platform& platform,
                                     std::function<void(const std::string& reason)> on_no_device);

}  // namespace visual_engine::host
