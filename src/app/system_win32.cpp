// The composition for Windows: the Win32 facilities, the display-mode switcher over the Win32
// display calls, and the running instance found through a session-wide name.
#include <cstdio>
#include <optional>

#include "app/run.h"
#include "app/system.h"
#include "display_switcher/display_switcher.h"
#include "display_switcher/switcher.h"
#include "display_switcher/win32/win32_port.h"
#include "modules/fps_broker/fps_broker.h"
#include "modules/frames/presentmon.h"
#include "modules/screenfit/screenfit.h"
#include "motion_engine/engine.h"
#include "platform/win32/handle.h"
#include "platform/win32/kernel_objects.h"
#include "platform/win32/win32_platform.h"
#include "visual_engine/engine.h"
#include "shell/window_labels.h"

namespace app {
namespace {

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
class Win32System final : public System {
 public:
  Win32System() = default;
  ~Win32System() override {
    if (switcher_installed_) display_switcher::process_switcher().install_port(nullptr);
  }
  Win32System(const Win32System&) = delete;
  Win32System& operator=(const Win32System&) = delete;

  platform::Platform& platform() override { return host_.platform(); }
  void hand_over_to_first_instance(Arguments args) override { app::hand_over_to_first_instance(host_.platform().desktop, args); }
  void first_instance_started() override {
    display_switcher::process_switcher().install_port(&switcher_port_);
    switcher_installed_ = true;
    screenfit_recover_abandoned_session();
  }
  void announce_main_window(const shell::AppHandle& app) override {
    auto window = app.window(shell::labels::kMain);
    if (!window) return;
    // Published first: whoever has read the line may start a second instance at once.
    if (auto published = platform::win32::SharedText::publish(kMainAddressName, window->url())) {
      main_address_.emplace(std::move(*published));
    }
    std::printf("Pylarix main window: %s\n", window->url().c_str());
    std::fflush(stdout);
  }
  void application_ended() override { main_address_.reset(); }
  // The framework finds the folder of the files shipped beside the program through Linux's /proc:
  // here the system names the executable (PresentMon lies beside it).
  void complete_host_options(shell::HostOptions& options) override {
    if (auto executable = host_.platform().processes.executable_file()) {
      options.resource_dir = platform::win32::narrow(executable->parent_path().wstring());
    }
    // No web view shows the main window yet: where it is shown, the browser opens its address.
    options.browser_window = std::string(shell::labels::kMain);
    options.on_browser_failed = [](const std::string& address, const std::string& error) {
      std::fprintf(stderr, "the default browser did not start (%s): open %s\n", error.c_str(), address.c_str());
      std::fflush(stderr);
    };
  }

 private:
  // No window of the program has a web view yet: what the framework's windows publish stays off
  // the screen, so no empty window is ever mapped (a full-screen panel over the game included).
  platform::win32::Win32Platform host_{platform::win32::Win32Desktop::Published::off_screen};
  display_switcher::Win32Port switcher_port_;
  bool switcher_installed_ = false;
  std::optional<platform::win32::SharedText> main_address_;
};

// No Windows ports of the engines yet (Direct3D 11, Graphics Capture, composition): none is
// installed, and the engines answer E_NOTIMPL. They are still stopped before the program ends.
class Win32EnginePorts final : public EnginePorts {
 public:
  ~Win32EnginePorts() override {
    visual_stop();
    motion_engine::process_engine().stop();
  }
};

// The watchdog switches the system's own displays.
class Win32WatchdogSystem final : public WatchdogSystem {
 public:
  Win32WatchdogSystem() { display_switcher::process_switcher().install_port(&port_); }
  ~Win32WatchdogSystem() override { display_switcher::process_switcher().install_port(nullptr); }
  Win32WatchdogSystem(const Win32WatchdogSystem&) = delete;
  Win32WatchdogSystem& operator=(const Win32WatchdogSystem&) = delete;

 private:
  display_switcher::Win32Port port_;
};

}  // namespace

std::unique_ptr<System> System::open(const shell::Result<HostSettings>&) { return std::make_unique<Win32System>(); }

void choose_default_window_host(HostSettings& settings) {
  settings.host = shell::HostKind::Win32;
  settings.chosen_host =
      "Pylarix runs in the notification area; its pages have no window of their own yet: the main window opens "
      "in the default browser";
}

std::optional<int> run_frame_collector(Arguments args) {
  platform::win32::Win32Platform host;
  return fps_broker::try_run_helper(args, host.platform(), frames::presentmon_digest());
}

std::unique_ptr<WatchdogSystem> open_watchdog_system() { return std::make_unique<Win32WatchdogSystem>(); }

std::unique_ptr<EnginePorts> install_engine_ports(platform::Platform&, shell::Builder&) {
  return std::make_unique<Win32EnginePorts>();
}

}  // namespace app
