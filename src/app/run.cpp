#include "app/run.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "app/commands.h"
#include "app/host.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/running_games/running_games.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "modules/night/night.h"
#include "app/signals.h"
#include "app/states.h"
#include "modules/cloud/backup.h"
#include "core/data_files/data_files.h"
#include "display_switcher/display_switcher.h"
#include "display_switcher/switcher.h"
#ifdef _WIN32
#include "display_switcher/win32/win32_port.h"
#include "platform/win32/handle.h"
#include "platform/win32/kernel_objects.h"
#include "platform/win32/win32_platform.h"
#else
#include "display_switcher/host/host_port.h"
#include "platform/host/host_platform.h"
#include "platform/host/x11_desktop.h"
#include "platform/host/x11_keyboard.h"
#endif
#include "shell/embedded_documents.h"

namespace app {

namespace {

#ifdef _WIN32

// The running instance's main window address, published under a session-wide name for a second
// start to print; it goes with the process that published it, a killed one included.
constexpr std::string_view kMainAddressName = "Local\\PylarixMainWindowAddress";

// A second instance: silent with "--tray", otherwise the running instance's main window is
// restored and brought to the front (results ignored; nothing when it is not there yet), and its
// address is printed. The address does not wait on the window: the headless host has none.
void hand_over_to_first_instance(platform::Desktop& desktop, Arguments args) {
  if (has_tray_arg(args)) return;
  if (auto window = desktop.find_window(std::nullopt, kMainWindowTitle)) {
    (void)desktop.show_window(*window, platform::ShowCommand::restore);
    (void)desktop.set_foreground(*window);
  }
  auto address = platform::win32::SharedText::read(kMainAddressName);
  if (address && *address) {
    std::printf("Pylarix is already running: %s\n", (*address)->c_str());
    std::fflush(stdout);
  }
}

// The steps of the start that are the system's own: here Windows itself.
class SystemStart {
 public:
  static std::unique_ptr<SystemStart> open(const shell::Result<HostSettings>&) {
    return std::make_unique<SystemStart>();
  }
  SystemStart() = default;
  ~SystemStart() {
    if (switcher_installed_) display_switcher::process_switcher().install_port(nullptr);
  }
  SystemStart(const SystemStart&) = delete;
  SystemStart& operator=(const SystemStart&) = delete;

  platform::Platform& platform() { return host_.platform(); }
  void hand_over_to_first_instance(Arguments args) { app::hand_over_to_first_instance(host_.platform().desktop, args); }
  // The display-mode switcher's port for the rest of the run (the exit step's stop included). A
  // watchdog killed while it held a mode left no one to put the previous mode back: done here.
  void first_instance_started() {
    display_switcher::process_switcher().install_port(&switcher_port_);
    switcher_installed_ = true;
    screenfit_recover_abandoned_session();
  }
  void announce_main_window(const shell::AppHandle& app) {
    auto window = app.window("main");
    if (!window) return;
    // Published first: whoever has read the line may start a second instance at once.
    if (auto published = platform::win32::SharedText::publish(kMainAddressName, window->url())) {
      main_address_.emplace(std::move(*published));
    }
    std::printf("Pylarix main window: %s\n", window->url().c_str());
    std::fflush(stdout);
  }
  void application_ended() { main_address_.reset(); }
  // The framework finds the folder of the files shipped beside the program through Linux's /proc:
  // here the system names the executable (PresentMon lies beside it).
  void complete_host_options(shell::HostOptions& options) {
    if (auto executable = host_.platform().processes.executable_file()) {
      options.resource_dir = platform::win32::narrow(executable->parent_path().wstring());
    }
  }

 private:
  platform::win32::Win32Platform host_;
  display_switcher::Win32Port switcher_port_;
  bool switcher_installed_ = false;
  std::optional<platform::win32::SharedText> main_address_;
};

#else

// The running instance's main window address, kept in the private state folder for a second
// start to print: a user who closed the browser tab gets back in. The record names its process,
// so one left by a killed run is passed over.
constexpr std::string_view kInstanceRecord = "instance";

void record_main_address(const platform::host::StateFolder& folder, std::uint32_t pid, const std::string& url) {
  const auto started = platform::host::process_start_time(pid);
  if (!started) return;
  try {
    folder.update(kInstanceRecord, [&](platform::host::Records& records) {
      records = {{std::to_string(pid), std::to_string(*started), url}};
      return true;
    });
  } catch (const std::system_error&) {
    // Then a second start cannot tell the address; the application is not harmed.
  }
}

void forget_main_address(const platform::host::StateFolder& folder, std::uint32_t pid) {
  const std::string own = std::to_string(pid);
  try {
    folder.update(kInstanceRecord, [&](platform::host::Records& records) {
      return std::erase_if(records, [&](const platform::host::Record& r) { return !r.empty() && r[0] == own; }) > 0;
    });
  } catch (const std::system_error&) {
  }
}

std::optional<std::string> running_main_address(const platform::host::StateFolder& folder) {
  for (const platform::host::Record& r : folder.read(kInstanceRecord)) {
    if (r.size() != 3) continue;
    std::uint32_t pid = 0;
    std::uint64_t started = 0;
    if (std::from_chars(r[0].data(), r[0].data() + r[0].size(), pid).ec != std::errc() ||
        std::from_chars(r[1].data(), r[1].data() + r[1].size(), started).ec != std::errc()) {
      continue;
    }
    if (platform::host::process_start_time(pid) == started) return r[2];
  }
  return std::nullopt;
}

// A second instance: silent with "--tray", otherwise the running instance's main window is
// restored and brought to the front (results ignored; nothing when it is not there yet), and its
// address is printed.
void hand_over_to_first_instance(platform::Desktop& desktop, const platform::host::StateFolder& folder,
                                 Arguments args) {
  if (has_tray_arg(args)) return;
  auto window = desktop.find_window(std::nullopt, kMainWindowTitle);
  if (!window) return;
  (void)desktop.show_window(*window, platform::ShowCommand::restore);
  (void)desktop.set_foreground(*window);
  if (auto address = running_main_address(folder)) {
    std::printf("Pylarix is already running: %s\n", address->c_str());
    std::fflush(stdout);
  }
}

// On the desktop the keys the workers poll and the window in front are the X display's; the
// other windows stay those of the simulated desktop.
struct X11Facilities {
  explicit X11Facilities(const platform::host::StateFolder& folder) : simulated(folder), desktop(simulated) {}
  platform::host::X11Keyboard keyboard;
  platform::host::HostDesktop simulated;
  platform::host::X11Desktop desktop;
};

// Later writes would fail one by one, naming no folder: both folders are tried before the start.
bool folders_writable(const platform::host::StateFolder& state) {
  bool writable = true;
  auto report = [&](const char* what, const std::string& path, const std::string& why, std::string_view variable) {
    std::fprintf(stderr,
                 "Pylarix cannot write to its %s %s: %s. Make it writable, or choose another folder with "
                 "%s=/path/to/folder\n",
                 what, path.c_str(), why.c_str(), std::string(variable).c_str());
    writable = false;
  };
  if (auto data = data_files::data_folder_location()) {
    if (auto why = platform::host::folder_write_problem(*data)) {
      report("data folder", data->string(), *why, data_files::data_folder_variable);
    }
  } else {
    std::fprintf(stderr,
                 "Pylarix has no data folder: neither HOME nor XDG_CONFIG_HOME is set. Choose one with "
                 "%s=/path/to/folder\n",
                 std::string(data_files::data_folder_variable).c_str());
    writable = false;
  }
  if (auto why = platform::host::folder_write_problem(state.root())) {
    report("platform state folder", state.root().string(), *why, platform::host::StateFolder::environment_variable);
  }
  std::fflush(stderr);
  return writable;
}

void announce_main_window(const shell::AppHandle& app, const platform::host::StateFolder& folder,
                          std::uint32_t pid) {
  auto window = app.window("main");
  if (!window) return;
  // Recorded first: whoever has read the line may start a second instance at once.
  record_main_address(folder, pid, window->url());
  std::printf("Pylarix main window: %s\n", window->url().c_str());
  std::fflush(stdout);
}

// The steps of the start that are the system's own: here the simulated Windows, on the desktop
// host with the X display's keyboard and window in front, and the main window's address kept in
// the state folder for a second start.
class SystemStart {
 public:
  // Nothing when a folder the program writes to is not writable (said on standard error).
  static std::unique_ptr<SystemStart> open(const shell::Result<HostSettings>& settings) {
    auto folder = platform::host::StateFolder::from_environment();
    if (!folders_writable(folder)) return nullptr;
    return std::make_unique<SystemStart>(std::move(folder), settings && settings->host == shell::HostKind::Gtk);
  }
  SystemStart(platform::host::StateFolder folder, bool on_display)
      : folder_(folder),
        x11_(on_display ? std::make_unique<X11Facilities>(folder_) : nullptr),
        host_(std::move(folder), x11_ ? &x11_->keyboard : nullptr, x11_ ? &x11_->desktop : nullptr) {}
  ~SystemStart() {
    if (switcher_port_) display_switcher::process_switcher().install_port(nullptr);
  }
  SystemStart(const SystemStart&) = delete;
  SystemStart& operator=(const SystemStart&) = delete;

  platform::Platform& platform() { return host_.platform(); }
  void hand_over_to_first_instance(Arguments args) {
    app::hand_over_to_first_instance(host_.platform().desktop, folder_, args);
  }
  // The display-mode switcher's port for the rest of the run (the exit step's stop included). A
  // watchdog killed while it held a mode left no one to put the previous mode back: done here.
  void first_instance_started() {
    switcher_port_.emplace(host_.platform(), host_.state());
    display_switcher::process_switcher().install_port(&*switcher_port_);
    screenfit_recover_abandoned_session();
  }
  void announce_main_window(const shell::AppHandle& app) {
    app::announce_main_window(app, folder_, host_.platform().processes.current_process_id());
  }
  void application_ended() { forget_main_address(folder_, host_.platform().processes.current_process_id()); }
  // The framework's own folder of the executable serves.
  void complete_host_options(shell::HostOptions&) {}

 private:
  const platform::host::StateFolder folder_;
  std::unique_ptr<X11Facilities> x11_;
  platform::host::HostPlatform host_;
  std::optional<display_switcher::HostPort> switcher_port_;
};

#endif

}  // namespace

shell::Result<Application> build_application(Arguments args, platform::Platform& platform, shell::HostOptions options,
                                             std::function<void(const shell::AppHandle&)> after_setup,
                                             std::function<void(shell::AppContext&)> adjust_context) {
  shell::Builder builder;
  register_module_states(builder, platform);
  register_control_operations(builder);
  // The platform's facilities, for every module that calls the system.
  builder.manage<platform::Platform>(platform);
  // The one listing of processes that every get_running_games caller shares.
  builder.manage<ProcessNameCache>();

  builder.updater(shell::updater::make_service(platform));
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

  // The server's waits go by the platform's clock, as the modules' do.
  if (!options.clock) options.clock = &platform.clock;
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
  night::stop_night(handle().state<night::NightState>());
  handle().state<system_metrics::MetricsState>().thread.stop();
  handle().state<game_overlay::PanelState>().thread.stop();
  screenfit::stop_screenfit(handle());
  handle().state<optimizer::OptimizerState>().monitor.stop();
  // Its sleep reads the platform's clock, which goes with the application.
  cloud::stop_cloud_uploader(handle());
  // The handlers hold the application; let it go with them.
  handle().tray().remove(kTrayIconId);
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
  auto start = SystemStart::open(settings);
  if (!start) return kStartFailed;
  platform::Platform& system = start->platform();

  // Held until the process ends; a mutex that cannot be created at all makes this the first
  // instance, and only an existing one a second.
  auto instance = system.kernel_objects.create_mutex(kSingleInstanceMutex);
  if (instance && instance->already_existed) {
    start->hand_over_to_first_instance(args);
    return 0;
  }

  if (settings && !settings->chosen_host.empty()) {
    std::printf("%s\n", settings->chosen_host.c_str());
    std::fflush(stdout);
  }

  // No other instance can be writing settings now: what a killed one left goes.
  if (auto folder = data_files::data_folder()) data_files::remove_write_leftovers(system.files, *folder);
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
  const int code = application->run();
  start->application_ended();
  signals.disarm();
  publisher.stop();
  return code;
}

}  // namespace app
