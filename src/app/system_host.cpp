// The composition for Linux: the simulated Windows state, on the desktop host with the X display's
// keyboard, window in front, displays and colours; the engines over the host ports (the simulated
// capture, Vulkan); the display-mode switcher and its watchdog over the application's displays.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "app/run.h"
#include "app/system.h"
#include "core/data_files/data_files.h"
#include "display_switcher/display_switcher.h"
#include "display_switcher/host/host_port.h"
#include "display_switcher/switcher.h"
#include "modules/fps_broker/fps_broker.h"
#include "modules/frames/presentmon.h"
#include "modules/screenfit/screenfit.h"
#include "motion_engine/engine.h"
#include "motion_engine/host/host_port.h"
#include "platform/crypto.h"
#include "platform/host/host_platform.h"
#include "platform/host/x11_desktop.h"
#include "platform/host/x11_display_color.h"
#include "platform/host/x11_displays.h"
#include "platform/host/x11_keyboard.h"
#include "platform/host/x11_randr.h"
#include "visual_engine/engine.h"
#include "visual_engine/host/host_port.h"
#include "shell/window_labels.h"
#include "x11_engines/capture.h"
#include "x11_engines/pointer.h"
#include "x11_engines/presenters.h"
#include "x11_engines/windows.h"

namespace app {
namespace {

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

// The exit step puts this in place of the address: what a second start reads then is an instance
// ending.
constexpr std::string_view kExitingMark = "exiting";

void mark_exiting(const platform::host::StateFolder& folder, std::uint32_t pid) {
  const std::string own = std::to_string(pid);
  try {
    folder.update(kInstanceRecord, [&](platform::host::Records& records) {
      bool changed = false;
      for (platform::host::Record& r : records) {
        if (r.size() == 3 && r[0] == own) {
          r[2] = std::string(kExitingMark);
          changed = true;
        }
      }
      return changed;
    });
  } catch (const std::system_error&) {
  }
}

struct RunningInstance {
  std::string address;  // kExitingMark: in its exit
};

std::optional<RunningInstance> running_instance(const platform::host::StateFolder& folder) {
  for (const platform::host::Record& r : folder.read(kInstanceRecord)) {
    if (r.size() != 3) continue;
    std::uint32_t pid = 0;
    std::uint64_t started = 0;
    if (std::from_chars(r[0].data(), r[0].data() + r[0].size(), pid).ec != std::errc() ||
        std::from_chars(r[1].data(), r[1].data() + r[1].size(), started).ec != std::errc()) {
      continue;
    }
    if (platform::host::process_start_time(pid) == started) return RunningInstance{r[2]};
  }
  return std::nullopt;
}

// A second instance: silent with "--tray", otherwise the running instance's main window is
// restored and brought to the front (results ignored; nothing when it is not there yet), and its
// address is printed. An instance in its exit is not handed over to.
bool hand_over_to_first_instance(platform::Desktop& desktop, const platform::host::StateFolder& folder,
                                 Arguments args) {
  const auto running = running_instance(folder);
  if (running && running->address == kExitingMark) return false;
  if (has_tray_arg(args)) return true;
  auto window = desktop.find_window(std::nullopt, kMainWindowTitle);
  if (!window) return true;
  (void)desktop.show_window(*window, platform::ShowCommand::restore);
  (void)desktop.set_foreground(*window);
  if (running) {
    std::printf("Pylarix is already running: %s\n", running->address.c_str());
    std::fflush(stdout);
  }
  return true;
}

// On the desktop the keys the workers poll, the other programs' windows with the one in front,
// the displays and their colours are the X display's (the displays and colours where its server
// speaks RandR 1.2); the program's own windows are published on the simulated desktop.
struct X11Facilities {
  explicit X11Facilities(const platform::host::StateFolder& folder)
      : simulated(folder), displays(screen, folder), color(screen, folder), desktop(simulated, {}, outputs()) {}
  platform::Displays* outputs() { return screen.usable() ? &displays : nullptr; }
  platform::DisplayColor* ramps() { return screen.usable() ? &color : nullptr; }

  platform::host::X11Keyboard keyboard;
  platform::host::HostDesktop simulated;
  platform::host::RandrScreen screen;
  platform::host::X11Displays displays;
  platform::host::X11DisplayColor color;
  platform::host::X11Desktop desktop;
};

// Which X display the application's displays are, for the watchdogs it starts, which must switch
// and restore the same ones: the state file "x11-display", none for the simulated displays.
constexpr std::string_view kX11DisplayRecord = "x11-display";

void record_x11_display(const platform::host::StateFolder& folder, const std::optional<std::string>& display) {
  try {
    folder.update(kX11DisplayRecord, [&](platform::host::Records& records) {
      platform::host::Records wanted;
      if (display) wanted.push_back({"display", *display});
      if (records == wanted) return false;
      records = std::move(wanted);
      return true;
    });
  } catch (const std::system_error&) {
    // A watchdog then switches the simulated displays and fails to find these outputs there.
  }
}

std::optional<std::string> recorded_x11_display(const platform::host::StateFolder& folder) {
  try {
    for (const platform::host::Record& r : folder.read(kX11DisplayRecord)) {
      if (r.size() == 2 && r[0] == "display") return r[1];
    }
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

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
  auto window = app.window(shell::labels::kMain);
  if (!window) return;
  // Recorded first: whoever has read the line may start a second instance at once.
  record_main_address(folder, pid, window->url());
  std::printf("Pylarix main window: %s\n", window->url().c_str());
  std::fflush(stdout);
}

// The steps of the start that are the system's own: here the simulated Windows, on the desktop
// host with the X display's keyboard and window in front, and the main window's address kept in
// the state folder for a second start.
class HostSystem final : public System {
 public:
  // Nothing when a folder the program writes to is not writable (said on standard error).
  HostSystem(platform::host::StateFolder folder, bool on_display)
      : folder_(folder),
        x11_(on_display ? std::make_unique<X11Facilities>(folder_) : nullptr),
        host_(std::move(folder), x11_ ? &x11_->keyboard : nullptr, x11_ ? &x11_->desktop : nullptr,
              x11_ ? x11_->outputs() : nullptr, x11_ ? x11_->ramps() : nullptr) {}
  ~HostSystem() override {
    if (switcher_port_) display_switcher::process_switcher().install_port(nullptr);
  }
  HostSystem(const HostSystem&) = delete;
  HostSystem& operator=(const HostSystem&) = delete;

  platform::Platform& platform() override { return host_.platform(); }
  bool hand_over_to_first_instance(Arguments args) override {
    return app::hand_over_to_first_instance(host_.platform().desktop, folder_, args);
  }
  void first_instance_started() override {
    // The windows of the start are published and placed in memory, and written to the desktop
    // file once, before the address.
    auto* desktop = x11_ ? &x11_->simulated : dynamic_cast<platform::host::HostDesktop*>(&host_.platform().desktop);
    if (desktop) start_writes_ = desktop->hold_writes();
    record_x11_display(folder_, x11_ && x11_->outputs() ? std::optional(x11_->screen.display_name()) : std::nullopt);
    switcher_port_.emplace(host_.platform(), host_.state());
    display_switcher::process_switcher().install_port(&*switcher_port_);
    screenfit_recover_abandoned_session();
  }
  void announce_main_window(const shell::AppHandle& app) override {
    start_writes_.release();
    app::announce_main_window(app, folder_, host_.platform().processes.current_process_id());
  }
  void application_exiting() override {
    start_writes_.release();
    mark_exiting(folder_, host_.platform().processes.current_process_id());
  }
  // The record, marked by the exit step, stays to the process's end: until the mutex has gone too a
  // second start waits; after, it passes over the record of a process that is no more.
  void application_ended() override {}
  // The framework's own folder of the executable serves.
  void complete_host_options(shell::HostOptions&) override {}

 private:
  const platform::host::StateFolder folder_;
  std::unique_ptr<X11Facilities> x11_;
  platform::host::HostPlatform host_;
  std::optional<display_switcher::HostPort> switcher_port_;
  // Released at the address, or at the exit of a start that never got there. Last, so that it is
  // written before the platform goes.
  platform::host::HostDesktop::WriteHold start_writes_;
};

void report_no_zoom_device(const std::string& reason) {
  std::fprintf(stderr, "the zoom lens draws nothing: %s; its frames go on without pictures\n", reason.c_str());
  std::fflush(stderr);
}

void report_no_motion_device(const std::string& reason) {
  std::fprintf(stderr, "the motion blur draws nothing: %s; its frames go on without pictures\n", reason.c_str());
  std::fflush(stderr);
}

// The lens over the platform's capture windows, drawn on Vulkan; the motion engine likewise, in
// real time, painting while it draws (undrawn, and the log says so once, where no device opens).
// On an X display the windows of other programs are captured from the display and the engines'
// pictures shown over them there, the lens at the display's pointer.
class HostEnginePorts final : public EnginePorts {
 public:
  explicit HostEnginePorts(platform::Platform& platform)
      : on_display_(on_display(platform)),
        visual(platform.capture_desktop, platform.capture_displays, platform.processes,
               with_display(visual_engine::host::program_port_options(platform, report_no_zoom_device))),
        motion(platform.capture_desktop, platform.capture_displays, platform.processes,
               with_display(motion_engine::host::program_port_options(report_no_motion_device))) {
    visual_engine::process_engine().install_port(&visual.port());
    motion_engine::host::paint_while_drawing(motion);
    motion_engine::process_engine().install_port(&motion.port());
  }
  ~HostEnginePorts() override {
    // their workers run on these ports
    visual_engine::Engine& lens = visual_engine::process_engine();
    visual_stop();
    if (lens.port() == &visual.port()) lens.install_port(nullptr);
    motion_engine::Engine& blur = motion_engine::process_engine();
    blur.stop();
    if (blur.port() == &motion.port()) blur.install_port(nullptr);
  }
  HostEnginePorts(const HostEnginePorts&) = delete;
  HostEnginePorts& operator=(const HostEnginePorts&) = delete;

 private:
  static bool on_display(platform::Platform& platform) {
    const auto* desktop = dynamic_cast<const platform::host::X11Desktop*>(&platform.capture_desktop);
    return desktop && desktop->connected();
  }
  visual_engine::host::HostPortOptions with_display(visual_engine::host::HostPortOptions options) {
    if (!on_display_) return options;
    options.capture = [](visual_engine::Clock& clock, visual_engine::CaptureSource& simulated) {
      return std::make_unique<x11_engines::X11Capture>(clock, simulated);
    };
    options.presenter = [](visual_engine::host::SimulatedPresenter& recorded, visual_engine::CaptureSource& capture) {
      // The pictures go to the screen; keeping each one as well would cost a copy a frame.
      recorded.keep_pictures(false);
      return std::make_unique<x11_engines::X11Presenter>(recorded, dynamic_cast<x11_engines::X11Capture&>(capture));
    };
    options.pointer = [this] { return pointer_.position(); };
    options.windows = windows_on_display;
    return options;
  }
  motion_engine::host::HostPortOptions with_display(motion_engine::host::HostPortOptions options) {
    if (!on_display_) return options;
    options.capture = [](visual_engine::Clock& clock, visual_engine::CaptureSource& simulated) {
      return std::make_unique<x11_engines::X11Capture>(clock, simulated);
    };
    options.gpu = [](motion_engine::host::SimulatedMotionGpu& recorded, visual_engine::CaptureSource& capture) {
      // As the lens's: the pictures go to the screen, not into the record as well.
      if (auto* program = dynamic_cast<motion_engine::host::ProgramMotionRenderer*>(recorded.renderer()))
        program->keep_pictures(false);
      return std::make_unique<x11_engines::X11MotionGpu>(recorded, dynamic_cast<x11_engines::X11Capture&>(capture));
    };
    options.windows = windows_on_display;
    return options;
  }

  // The game window's facts from the capture's events, not asked of the display on every pass.
  static std::unique_ptr<visual_engine::WindowSystem> windows_on_display(visual_engine::WindowSystem& simulated,
                                                                         visual_engine::CaptureSource& capture,
                                                                         visual_engine::SystemInfo& system) {
    return std::make_unique<x11_engines::X11Windows>(simulated, dynamic_cast<x11_engines::X11Capture&>(capture), system);
  }

  const bool on_display_;
  x11_engines::Pointer pointer_;

 public:
  visual_engine::host::HostPort visual;
  motion_engine::host::HostPort motion;
};

std::string base64_of(const std::vector<std::uint8_t>& bytes) { return platform::base64(bytes); }

shell::Result<json::Value> zoom_last_present(HostEnginePorts& ports) {
  const auto present = ports.visual.presenter().last_drawn_present();
  if (!present) return shell::Failure{"the lens has drawn no present"};
  std::vector<std::uint8_t> source;
  if (present->source) source = visual_engine::host::png_of(present->source_width, present->source_height, *present->source);
  return json::Value(json::Object{
      {"width", present->width},
      {"height", present->height},
      {"picture", base64_of(visual_engine::host::png_of(present->width, present->height, present->picture))},
      {"source", base64_of(source)},
      {"settings", base64_of({present->constants.begin(), present->constants.end()})}});
}

std::vector<std::uint8_t> png_of_frame(const visual_engine::CapturedFrame& frame) {
  if (!frame.has_pixels()) return {};
  const std::uint8_t* bytes = frame.bytes();
  return visual_engine::host::png_of(
      frame.surface_width, frame.surface_height,
      {bytes, bytes + static_cast<std::size_t>(frame.surface_width) * frame.surface_height * 4});
}

// The settings of the lens's last present, drawn or not (on a display its pictures go to the
// screen and are not kept).
shell::Result<json::Value> zoom_last_settings(HostEnginePorts& ports) {
  const auto presents = ports.visual.presenter().presents();
  if (presents.empty()) return shell::Failure{"the lens has presented nothing"};
  const auto& constants = presents.back().constants;
  return json::Value(json::Object{{"settings", base64_of({constants.begin(), constants.end()})}});
}

shell::Result<json::Value> motion_last_present(HostEnginePorts& ports) {
  const auto present = ports.motion.program_renderer()->last_present();
  if (!present) return shell::Failure{"the motion blur has drawn no present"};
  std::vector<std::uint8_t> settings;
  for (const auto& constants : present->flows) settings.insert(settings.end(), constants.begin(), constants.end());
  settings.insert(settings.end(), present->blur.begin(), present->blur.end());
  struct {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> texels;
  } flow;
  if (!present->flow.levels.empty()) {
    const auto& level = present->flow.levels.front();
    flow.width = level.width;
    flow.height = level.height;
    flow.texels.resize(level.texels.size() * sizeof level.texels.front());
    std::memcpy(flow.texels.data(), level.texels.data(), flow.texels.size());
  }
  return json::Value(json::Object{
      {"width", present->width},
      {"height", present->height},
      {"number", present->number},
      {"picture", present->picture.empty() ? std::string()
                                           : base64_of(visual_engine::host::png_of(present->width, present->height,
                                                                                  present->picture))},
      {"current", base64_of(png_of_frame(present->current))},
      {"previous", base64_of(png_of_frame(present->previous))},
      {"withFlow", present->with_flow},
      {"settings", base64_of(settings)},
      {"flowWidth", flow.width},
      {"flowHeight", flow.height},
      {"flow", base64_of(flow.texels)}});
}
// The displays of the application that started this watchdog: the X server's it recorded, else
// the simulated ones. An X server it cannot reach lists no display, and the watchdog fails.
struct WatchdogDisplays {
  explicit WatchdogDisplays(const platform::host::StateFolder& folder) {
    if (auto display = recorded_x11_display(folder)) {
      screen.emplace(*display);
      displays.emplace(*screen, folder);
    }
  }
  platform::Displays* chosen() { return displays ? &*displays : nullptr; }
  std::optional<platform::host::RandrScreen> screen;
  std::optional<platform::host::X11Displays> displays;
};

class HostWatchdogSystem final : public WatchdogSystem {
 public:
  explicit HostWatchdogSystem(platform::host::StateFolder folder)
      : displays_(folder),
        host_(std::move(folder), nullptr, nullptr, displays_.chosen()),
        port_(host_.platform(), host_.state()) {
    display_switcher::process_switcher().install_port(&port_);
  }
  ~HostWatchdogSystem() override { display_switcher::process_switcher().install_port(nullptr); }
  HostWatchdogSystem(const HostWatchdogSystem&) = delete;
  HostWatchdogSystem& operator=(const HostWatchdogSystem&) = delete;

 private:
  WatchdogDisplays displays_;
  platform::host::HostPlatform host_;
  display_switcher::HostPort port_;
};

}  // namespace

void choose_default_window_host(HostSettings& settings) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    settings.chosen_host =
        "no display (DISPLAY is not set): starting on the headless host; open the printed address in a browser";
  } else if (!platform::host::x11_display_opens()) {
    settings.chosen_host = std::string("the display ") + display +
                           " cannot be opened: starting on the headless host instead; open the printed address in a "
                           "browser";
  } else {
    settings.host = shell::HostKind::Gtk;
    settings.chosen_host = std::string("starting Pylarix on the display ") + display;
  }
}

std::optional<int> run_frame_collector(Arguments args) {
  platform::host::HostPlatform host;
  return fps_broker::try_run_helper(args, host.platform(), frames::presentmon_digest());
}

std::unique_ptr<WatchdogSystem> open_watchdog_system() {
  return std::make_unique<HostWatchdogSystem>(platform::host::StateFolder::from_environment());
}

std::unique_ptr<System> System::open(const shell::Result<HostSettings>& settings) {
  auto folder = platform::host::StateFolder::from_environment();
  if (!folders_writable(folder)) return nullptr;
  return std::make_unique<HostSystem>(std::move(folder), settings && settings->host == shell::HostKind::Gtk);
}

std::unique_ptr<EnginePorts> install_engine_ports(platform::Platform& platform, shell::Builder& builder) {
  auto ports = std::make_unique<HostEnginePorts>(platform);
  builder.control_operation("zoom_last_present",
                            [ports = ports.get()](shell::AppHandle, const json::Value&) { return zoom_last_present(*ports); });
  builder.control_operation("motion_last_present", [ports = ports.get()](shell::AppHandle, const json::Value&) {
    return motion_last_present(*ports);
  });
  builder.control_operation("zoom_last_settings", [ports = ports.get()](shell::AppHandle, const json::Value&) {
    return zoom_last_settings(*ports);
  });
  return ports;
}

}  // namespace app
