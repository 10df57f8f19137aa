// The composition for Windows: the Win32 facilities, the engines over Direct3D 11, the
// display-mode switcher over the Win32 display calls, and the running instance found through a
// session-wide name.
#include <cstdio>
#include <optional>

#include "app/run.h"
#include "app/system.h"
#include "display_switcher/display_switcher.h"
#include "display_switcher/switcher.h"
#include "display_switcher/win32/win32_port.h"
#include "gpu/png.h"
#include "modules/fps_broker/fps_broker.h"
#include "modules/frames/presentmon.h"
#include "modules/screenfit/screenfit.h"
#include "motion_engine/engine.h"
#include "motion_engine/win32/win32_port.h"
#include "platform/crypto.h"
#include "platform/win32/handle.h"
#include "platform/win32/kernel_objects.h"
#include "platform/win32/win32_platform.h"
#include "visual_engine/engine.h"
#include "visual_engine/win32/win32_port.h"
#include "shell/window_labels.h"

namespace app {
namespace {

// The running instance's main window address, published under a session-wide name for a second
// start to print; it goes with the process that published it, a killed one included.
constexpr std::string_view kMainAddressName = "Local\\PylarixMainWindowAddress";
// Published by the exit step: the address no longer answers, and a second start waits for the
// process to end.
constexpr std::string_view kExitingName = "Local\\PylarixExiting";

// A second instance: silent with "--tray", otherwise the running instance's main window is
// restored and brought to the front (results ignored; nothing when it is not there yet), and its
// address is printed. The address does not wait on the window: the headless host has none.
bool hand_over_to_first_instance(platform::Desktop& desktop, Arguments args) {
  if (auto exiting = platform::win32::SharedText::read(kExitingName); exiting && *exiting) return false;
  if (has_tray_arg(args)) return true;
  if (auto window = desktop.find_window(std::nullopt, kMainWindowTitle)) {
    (void)desktop.show_window(*window, platform::ShowCommand::restore);
    (void)desktop.set_foreground(*window);
  }
  auto address = platform::win32::SharedText::read(kMainAddressName);
  if (address && *address) {
    std::printf("Pylarix is already running: %s\n", (*address)->c_str());
    std::fflush(stdout);
  }
  return true;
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
  bool hand_over_to_first_instance(Arguments args) override {
    return app::hand_over_to_first_instance(host_.platform().desktop, args);
  }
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
  void application_exiting() override {
    if (auto published = platform::win32::SharedText::publish(kExitingName, "1")) exiting_.emplace(std::move(*published));
    main_address_.reset();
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
  // Held to the process's end, after the single-instance mutex has gone.
  std::optional<platform::win32::SharedText> exiting_;
};

// The engines over Direct3D 11 on the adapter of the primary monitor. This build has no Graphics
// Capture: a start ends as on a system without it (E_NOTIMPL), unless PYLARIX_TEST_FRAMES=1 puts
// the test frame source in its place, whose frames are presented into textures that the control
// channel gives back (zoom_last_present, motion_last_present).
class Win32EnginePorts final : public EnginePorts {
 public:
  explicit Win32EnginePorts(bool test_frames)
      : visual(visual_engine::win32::Win32PortOptions{test_frames, visual_engine::win32::Driver::primary_adapter, nullptr}),
        motion(motion_engine::win32::Win32PortOptions{test_frames, visual_engine::win32::Driver::primary_adapter, nullptr}) {
    visual_engine::process_engine().install_port(&visual.port());
    motion_engine::process_engine().install_port(&motion.port());
  }
  ~Win32EnginePorts() override {
    // their workers run on these ports
    visual_engine::Engine& lens = visual_engine::process_engine();
    visual_stop();
    if (lens.port() == &visual.port()) lens.install_port(nullptr);
    motion_engine::Engine& blur = motion_engine::process_engine();
    blur.stop();
    if (blur.port() == &motion.port()) blur.install_port(nullptr);
  }
  Win32EnginePorts(const Win32EnginePorts&) = delete;
  Win32EnginePorts& operator=(const Win32EnginePorts&) = delete;

  visual_engine::win32::Win32Port visual;
  motion_engine::win32::Win32Port motion;
};

bool test_frames_asked() {
  wchar_t value[8] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"PYLARIX_TEST_FRAMES", value, 8);
  return n == 1 && value[0] == L'1';
}

std::string base64_png(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra) {
  std::vector<std::uint8_t> rgba(bgra.size());
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = bgra[i + 3];
  }
  return platform::base64(gpu::encode_png_rgba(width, height, rgba));
}

shell::Result<json::Value> zoom_last_present(Win32EnginePorts& ports) {
  const auto present = ports.visual.presenter().last_present();
  if (!present) return shell::Failure{"the lens has drawn no present"};
  std::string source;
  if (present->source) source = base64_png(present->source_width, present->source_height, *present->source);
  return json::Value(json::Object{
      {"width", present->width},
      {"height", present->height},
      {"picture", base64_png(present->width, present->height, present->picture)},
      {"source", source},
      {"settings", platform::base64(present->constants)}});
}

shell::Result<json::Value> motion_last_present(Win32EnginePorts& ports) {
  const auto present = ports.motion.gpu().last_present();
  if (!present) return shell::Failure{"the motion blur has drawn no present"};
  std::vector<std::uint8_t> settings;
  for (const auto& constants : present->flows) settings.insert(settings.end(), constants.begin(), constants.end());
  settings.insert(settings.end(), present->blur.begin(), present->blur.end());
  const auto frame = [&](const visual_engine::CapturedFrame& captured) {
    return captured.pixels ? base64_png(present->width, present->height, *captured.pixels) : std::string();
  };
  return json::Value(json::Object{
      {"width", present->width},
      {"height", present->height},
      {"picture", base64_png(present->width, present->height, present->picture)},
      {"current", frame(present->current)},
      {"previous", frame(present->previous)},
      {"withFlow", present->with_flow},
      {"settings", platform::base64(settings)}});
}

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

std::unique_ptr<EnginePorts> install_engine_ports(platform::Platform&, shell::Builder& builder) {
  const bool test_frames = test_frames_asked();
  auto ports = std::make_unique<Win32EnginePorts>(test_frames);
  if (test_frames) {
    builder.control_operation("zoom_last_present",
                              [ports = ports.get()](shell::AppHandle, const json::Value&) { return zoom_last_present(*ports); });
    builder.control_operation("motion_last_present", [ports = ports.get()](shell::AppHandle, const json::Value&) {
      return motion_last_present(*ports);
    });
  }
  return ports;
}

}  // namespace app
