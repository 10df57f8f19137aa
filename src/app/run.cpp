#include "app/run.h"

#include <cstdio>
#include <optional>

#include "app/commands.h"
#include "app/host.h"
#include "app/hotkeys.h"
#include "app/running_games.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "app/signals.h"
#include "app/states.h"
#include "data_files/data_files.h"
#include "platform/host/host_platform.h"
#include "platform/host/x11_desktop.h"
#include "platform/host/x11_keyboard.h"
#include "shell/embedded_documents.h"

namespace app {

namespace {

// A second instance: silent with "--tray", otherwise the running instance's main window is
// restored and brought to the front (results ignored; nothing when it is not there yet).
void hand_over_to_first_instance(platform::Desktop& desktop, Arguments args) {
  if (has_tray_arg(args)) return;
  auto window = desktop.find_window(std::nullopt, kMainWindowTitle);
  if (!window) return;
  (void)desktop.show_window(*window, platform::ShowCommand::restore);
  (void)desktop.set_foreground(*window);
}

// On the desktop the keys the workers poll and the window in front are the X display's; the
// other windows stay those of the simulated desktop.
struct X11Facilities {
  explicit X11Facilities(const platform::host::StateFolder& folder) : simulated(folder), desktop(simulated) {}
  platform::host::X11Keyboard keyboard;
  platform::host::HostDesktop simulated;
  platform::host::X11Desktop desktop;
};

void announce_main_window(const shell::AppHandle& app) {
  auto window = app.window("main");
  if (!window) return;
  std::printf("Pylarix main window: %s\n", window->url().c_str());
  std::fflush(stdout);
}

}  // namespace

shell::Result<Application> build_application(Arguments args, platform::Platform& platform, shell::HostOptions options,
                                             std::function<void(const shell::AppHandle&)> after_setup) {
  shell::Builder builder;
  register_module_states(builder, platform);
  // The platform's facilities, for every module that calls the system.
  builder.manage<platform::Platform>(platform);
  // The one listing of processes that every get_running_games caller shares.
  builder.manage<ProcessNameCache>();

  // The updater service with its default builder is registered here once it exists.
  builder.dialog();
  builder.global_shortcut(handle_hotkey);

  auto handlers_app = std::make_shared<shell::AppHandle>();
  std::vector<std::string> arguments(args.begin(), args.end());
  builder.setup([arguments = std::move(arguments), after_setup = std::move(after_setup)](shell::AppHandle app) {
    auto result = setup_app(app, arguments);
    if (result && after_setup) after_setup(app);
    return result;
  });
  builder.on_window_event([handlers_app](const shell::Window& window, shell::WindowEvent& event) {
    on_window_event(*handlers_app, window, event);
  });
  builder.invoke_handler(invoke_handler);

  auto documents = shell::document_set_from(shell::embedded_documents(), shell::page_script_hash_source());
  auto context = shell::build_app_context_on_thread(std::move(documents));
  if (!context) return shell::Failure{context.error()};

  auto built = builder.build(std::move(*context), std::move(options));
  if (!built) return shell::Failure{"error while building Pylarix: " + built.error()};
  *handlers_app = built->handle();
  return Application(std::move(*built), std::move(handlers_app));
}

int Application::run(shell::RunEventHandler also) {
  const int code = app_.run([&](shell::AppHandle app, shell::RunEvent event) {
    if (also) also(app, event);
    handle_run_event(app, event);
  });
  // A start that failed after the setup began its module threads never saw the exit step.
  handle().state<system_metrics::MetricsState>().thread.stop();
  handle().state<game_overlay::PanelState>().thread.stop();
  // The handlers hold the application; let it go with them.
  handle().tray().remove(kTrayIconId);
  *handlers_app_ = shell::AppHandle();
  return code;
}

void handle_run_event(const shell::AppHandle& app, shell::RunEvent event) {
  if (event == shell::RunEvent::Exit) shutdown_modules(app);
}

int run(Arguments args) {
  if (auto collector = collector_entry(args)) return *collector;

  // Before the mutex exists: a signal from here on ends the program through its exit step.
  QuitOnSignals signals;
  auto settings = host_settings_from_environment();
  auto folder = platform::host::StateFolder::from_environment();
  std::optional<X11Facilities> x11;
  if (settings && settings->host == shell::HostKind::Gtk) x11.emplace(folder);
  platform::host::HostPlatform host(std::move(folder), x11 ? &x11->keyboard : nullptr, x11 ? &x11->desktop : nullptr);
  platform::Platform& system = host.platform();

  // Held until the process ends; a mutex that cannot be created at all makes this the first
  // instance, and only an existing one a second.
  auto instance = system.kernel_objects.create_mutex(kSingleInstanceMutex);
  if (instance && instance->already_existed) {
    hand_over_to_first_instance(system.desktop, args);
    return 0;
  }

  // No other instance can be writing settings now: what a killed one left goes.
  if (auto folder = data_files::data_folder()) data_files::remove_write_leftovers(system.files, *folder);

  if (!settings) {
    std::fprintf(stderr, "%s\n", settings.error().c_str());
    return kStartFailed;
  }
  DesktopPublisher publisher(system.desktop, system.displays);
  // Requests for our windows wait in the inbox until the setup is done.
  auto application =
      build_application(args, system, publisher.host_options(*settings), [&](const shell::AppHandle& app) {
        publisher.start(app);
        signals.arm(app);
        announce_main_window(app);
      });
  if (!application) {
    std::fprintf(stderr, "%s\n", application.error().c_str());
    return kStartFailed;
  }
  const int code = application->run();
  signals.disarm();
  publisher.stop();
  return code;
}

}  // namespace app
