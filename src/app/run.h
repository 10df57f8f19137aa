#pragma once
// The desktop application's start: the collector check, the single-instance check, the module
// states, the framework services and handlers, the application context and the event loop.

#include <functional>
#include <memory>
#include <string_view>

#include "app/roles.h"
#include "app/system.h"
#include "platform/platform.h"
#include "shell/app.h"

namespace app {

inline constexpr std::string_view kSingleInstanceMutex = "Global\\PylarixSingleInstanceMutex";
// The main window's title, by which a second instance finds the running one.
inline constexpr std::string_view kMainWindowTitle = "Pylarix";

// Exit code of every unrecoverable start error.
inline constexpr int kStartFailed = 101;

// The application assembled and ready to run.
class Application {
 public:
  shell::AppHandle handle() const { return app_.handle(); }
  // The main thread becomes the UI thread until an exit is asked for; returns the exit code.
  // also sees every run event before the program's own callback.
  int run(shell::RunEventHandler also = {});

 private:
  friend shell::Result<Application> build_application(Arguments, platform::Platform&, shell::HostOptions,
                                                      std::function<void(const shell::AppHandle&)>,
                                                      std::function<void(shell::AppContext&)>);
  Application(std::unique_ptr<EnginePorts> engine_ports, shell::App app, std::shared_ptr<shell::AppHandle> handlers_app)
      : engine_ports_(std::move(engine_ports)), app_(std::move(app)), handlers_app_(std::move(handlers_app)) {}
  // Goes after the application, whose modules stop the engines first.
  std::unique_ptr<EnginePorts> engine_ports_;
  shell::App app_;
  // The handle the window-event handler reaches the application through, set once built.
  std::shared_ptr<shell::AppHandle> handlers_app_;
};

// Steps 1 to 6 of the start: states, services, handlers, context (on its 8 MiB thread), build.
// after_setup runs on the UI thread once the setup step has succeeded. The failure texts are the
// start's own ("unable to create thread with 8MiB stack: …", "the application context failed
// during creation: …", "error while building Pylarix: …"). adjust_context changes the built
// context before the framework gets it: tests put their own update key in; the program never does.
shell::Result<Application> build_application(Arguments args, platform::Platform& platform, shell::HostOptions options,
                                             std::function<void(const shell::AppHandle&)> after_setup = {},
                                             std::function<void(shell::AppContext&)> adjust_context = {});

// The run-event callback: the exit event runs shutdown_modules; every other event is ignored.
void handle_run_event(const shell::AppHandle& app, shell::RunEvent event);

// The application start after the roles' checks: returns the process's exit code. adjust_context
// as for build_application (a test-only build of the program).
int run(Arguments args, std::function<void(shell::AppContext&)> adjust_context = {});

}  // namespace app
