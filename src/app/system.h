#pragma once
// Everything that differs between the systems the program runs on, built in one composition
// file each: system_host.cpp (Linux: the simulated Windows, X11 on the desktop host) and
// system_win32.cpp (Windows).

#include <memory>
#include <optional>

#include "app/window_host.h"
#include "app/roles.h"
#include "platform/platform.h"
#include "shell/app.h"

namespace app {

// The steps of the start that are the system's own.
class System {
 public:
  // Nothing when the start cannot go on (said on standard error).
  static std::unique_ptr<System> open(const shell::Result<HostSettings>& settings);
  virtual ~System() = default;

  virtual platform::Platform& platform() = 0;
  // A second instance: silent with "--tray", otherwise the running instance's main window is
  // restored and brought to the front, and its address is printed. false when the running
  // instance is in its exit, whose address no longer answers: this start waits for it to end.
  virtual bool hand_over_to_first_instance(Arguments args) = 0;
  // The display-mode switcher's port for the rest of the run (the exit step's stop included). A
  // watchdog killed while it held a mode left no one to put the previous mode back: done here.
  virtual void first_instance_started() = 0;
  // The main window's address printed, and kept where a second start finds it.
  virtual void announce_main_window(const shell::AppHandle& app) = 0;
  // The exit step begins: a second start from now on waits for this process to end.
  virtual void application_exiting() = 0;
  virtual void application_ended() = 0;
  virtual void complete_host_options(shell::HostOptions& options) = 0;
};

// The native engines' ports on this system, installed into the process's zoom and motion engines
// for as long as this lives; both engines are stopped before their ports go.
class EnginePorts {
 public:
  virtual ~EnginePorts() = default;
};

// The ports over the platform, and the test control channel's operations that read what they
// drew.
std::unique_ptr<EnginePorts> install_engine_ports(platform::Platform& platform, shell::Builder& builder);

// The watchdog role's system: the display-mode switcher's port over the displays of the
// application that started the watchdog, installed into the process's switcher for as long as
// this lives.
class WatchdogSystem {
 public:
  virtual ~WatchdogSystem() = default;
};
std::unique_ptr<WatchdogSystem> open_watchdog_system();

// The window host of a start whose PYLARIX_HOST names none, and the line that tells the choice.
void choose_default_window_host(HostSettings& settings);

// The frame collector role over this system's platform (its outcome as fps_broker::try_run_helper
// gives it).
std::optional<int> run_frame_collector(Arguments args);

}  // namespace app
