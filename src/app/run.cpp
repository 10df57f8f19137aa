#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/commands.h"
#include "app/window_host.h"
#include "app/links.h"
#include "app/modules.h"
#include "app/setup.h"
#include "app/signals.h"
#include "app/system.h"
#include "core/data_files/data_files.h"
#include "modules/emergency/emergency.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/visual_capture/native_engine.h"
#include "shell/embedded_documents.h"

namespace app {
namespace {

// How often a start that waits for an exiting instance looks again.
constexpr std::chrono::milliseconds kInstanceEndPoll{50};

}  // namespace

shell::Result<Application> build_application(Arguments args, platform::Platform& platform, shell::HostOptions options,
                                             std::function<void(const shell::AppHandle&)> after_setup,
                                             std::function<void(shell::AppContext&)> adjust_context) {
  shell::Builder builder;
  // Before the modules: the zoom module's engine runs on its port from the start.
  auto engine_ports = install_engine_ports(platform, builder);
  auto needs = std::make_shared<const modules::Needs>(
      module_needs(platform, [&platform] { return std::make_unique<visual_capture::NativeEngine>(platform); }));
  register_module_states(builder, *needs);
  // The platform's facilities, for every module that calls the system.
  builder.manage<platform::Platform>(platform);

  builder.updater(shell::updater::make_service(platform));
  builder.dialog();
  builder.global_shortcut([](const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
    hotkeys::handle_hotkey(app, shortcut, state);
    ring_cycles(app);
  });

  auto handlers_app = std::make_shared<shell::AppHandle>();
  std::vector<std::string> arguments(args.begin(), args.end());
  builder.setup([arguments = std::move(arguments), after_setup = std::move(after_setup), needs](shell::AppHandle app) {
    auto result = setup_app(app, arguments, *needs);
    if (result && after_setup) after_setup(app);
    return result;
  });
  builder.on_window_event([handlers_app](const shell::Window& window, shell::WindowEvent& event) {
    on_window_event(*handlers_app, window, event);
  });
  builder.invoke_handler([handlers_app](shell::CommandRequest& request) {
    const bool handled = invoke_handler(request);
    // A task row may change things once it has run as well; what it changes rings on its own.
    if (*handlers_app) ring_cycles(*handlers_app);
    return handled;
  });
  builder.core_events({"activity-update", "clock-update", "crosshair-saved", "crosshair-update", "effects-hidden",
                       "effects-update", "experience-changed", "hud-edit-mode-changed", "metrics-update", "open-metrics",
                       "overlay-visibility-changed", "panel-opened", "pylar-panic-hide", "settings-changed",
                       "updater-progress"});
  // The overlay refresh repeats these on every pass; their views keep the last one they heard.
  builder.state_events({"activity-update", "clock-update"});

  auto documents = shell::document_set_from(shell::embedded_documents(), shell::page_script_hash_source());
  auto context = shell::build_app_context_on_thread(std::move(documents));
  if (!context) return shell::Failure{context.error()};
  if (adjust_context) adjust_context(*context);

  // Every window's change ends the rest of the cycles that follow the windows.
  options.on_window_change = [inner = std::move(options.on_window_change), handlers_app](const shell::Window& window,
                                                                                        shell::WindowChange change) {
    if (inner) inner(window, change);
    if (*handlers_app) ring_cycles(*handlers_app);
  };
  // The server's waits go by the platform's clock, as the modules' do.
  if (!options.clock) options.clock = &platform.clock;
  auto built = builder.build(std::move(*context), std::move(options));
  if (!built) return shell::Failure{"error while building Pylarix: " + built.error()};
  *handlers_app = built->handle();
  return Application(std::move(engine_ports), std::move(*built), std::move(handlers_app));
}

int Application::run(shell::RunEventHandler also) {
  const int code = app_.run([&](shell::AppHandle app, shell::RunEvent event) {
    if (also) also(app, event);
    handle_run_event(app, event);
  });
  // A start that failed after the setup began its module threads never saw the exit step.
  join_modules(handle());
  // The handlers hold the application; let it go with them.
  handle().tray().remove(emergency::kTrayIconId);
  *handlers_app_ = shell::AppHandle();
  return code;
}

void handle_run_event(const shell::AppHandle& app, shell::RunEvent event) {
  if (event == shell::RunEvent::Exit) shutdown_modules(app);
}

int run(Arguments args, std::function<void(shell::AppContext&)> adjust_context) {
  if (auto collector = collector_entry(args)) return *collector;

  // Before the mutex exists: a signal from here on ends the program through its exit step.
  QuitOnSignals signals;
  auto settings = host_settings_from_environment();
  auto start = System::open(settings);
  if (!start) return kStartFailed;
  platform::Platform& system = start->platform();

  // Held until the process ends; a mutex that cannot be created at all makes this the first
  // instance, and only an existing one a second.
  auto instance = system.kernel_objects.create_mutex(kSingleInstanceMutex);
  while (instance && instance->already_existed) {
    if (start->hand_over_to_first_instance(args)) return 0;
    // The running instance is in its exit: this start goes on once it has ended.
    instance->handle.reset();
    system.clock.sleep_for(kInstanceEndPoll);
    instance = system.kernel_objects.create_mutex(kSingleInstanceMutex);
  }

  if (settings && !settings->chosen_host.empty()) {
    std::printf("%s\n", settings->chosen_host.c_str());
    std::fflush(stdout);
  }

  // No other instance can be writing settings now: what a killed one left goes.
  if (auto folder = data_files::data_folder()) data_files::remove_write_leftovers(system.files, *folder);
  shell::updater::remove_installer_leftovers(system);
  start->first_instance_started();

  if (!settings) {
    std::fprintf(stderr, "%s\n", settings.error().c_str());
    return kStartFailed;
  }
  DesktopPublisher publisher(system.desktop, system.displays);
  shell::HostOptions options = publisher.host_options(*settings);
  start->complete_host_options(options);
  // Requests for our windows wait in the inbox until the setup is done.
  auto application =
      build_application(args, system, std::move(options), [&](const shell::AppHandle& app) {
        publisher.start(app);
        signals.arm(app);
        start->announce_main_window(app);
      },
      std::move(adjust_context));
  if (!application) {
    std::fprintf(stderr, "%s\n", application.error().c_str());
    return kStartFailed;
  }
  const int code = application->run([&](const shell::AppHandle&, shell::RunEvent event) {
    if (event == shell::RunEvent::Exit) start->application_exiting();
  });
  start->application_ended();
  signals.disarm();
  publisher.stop();
  return code;
}

}  // namespace app
