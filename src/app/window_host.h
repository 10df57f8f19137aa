#pragma once
// The window host the application runs on, and the glue that puts the headless host's windows on
// the platform's desktop.
//
// Settings, from the environment:
//   PYLARIX_HOST             "headless" or "gtk" (the X11 desktop); unset: gtk when the display
//                            ($DISPLAY) can be opened, else headless, and the choice is told.
//                            The Windows program: "headless" or "win32", its default
//   PYLARIX_PORT             the installation's loopback port (default kDefaultPort; 0: any free one)
//   PYLARIX_CONTROL_TOKEN    opens the headless host's control channel to requests with this token
//   PYLARIX_HELD_SHORTCUTS   combinations another program holds, comma-separated (headless host)

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "shell/app.h"

namespace app {

inline constexpr std::uint16_t kDefaultPort = 47130;

// Printed once when no tray of the desktop can show the icon.
inline constexpr std::string_view kNoTrayAdvice =
    "No tray on this desktop can show the Pylarix icon: closing the main window only hides it. "
    "Run Pylarix again to bring the window back; press Ctrl+C here (or send SIGTERM) to quit.";

// Printed once when the display has no compositing manager to blend see-through windows.
inline constexpr std::string_view kNoCompositorAdvice =
    "No compositing manager runs on this display, so the overlays cannot be see-through: the crosshair, "
    "HUD and clock show only what they draw, and the Focus overlay stays hidden. Start one (for example "
    "`xcompmgr &`) and they show as meant.";

// What the Focus page says when its overlay cannot be shown for want of one.
inline constexpr std::string_view kNoCompositorRefusal =
    "нет композитного менеджера окон, затемнение Focus закрыло бы весь экран. Запустите его (например, "
    "xcompmgr) и примените снова";

struct HostSettings {
  shell::HostKind host = shell::HostKind::Headless;
  // The line that tells the host chosen without PYLARIX_HOST, and why; empty when it was set.
  std::string chosen_host;
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> control_token;
  std::vector<std::string> held_shortcuts;
};

// Fails with the setting's name and value when one cannot be read.
shell::Result<HostSettings> host_settings_from_environment();

// The monitors of the platform's displays, as the framework sees them.
std::vector<shell::Monitor> desktop_monitors(platform::Displays& displays);

// Publishes every window of the headless host on the platform's desktop (so other processes find
// and act on them, as a second instance does with the main window) and carries out the requests
// that arrive in this process's inbox on the UI thread: show, foreground, window styles, place.
// The window styles the platform keeps are folded into what is published next; the
// transparent-to-the-mouse bit follows the window's click-through flag both ways; a window that
// takes the focus becomes the foreground window. The monitors follow the platform's displays.
class DesktopPublisher {
 public:
  DesktopPublisher(platform::Desktop& desktop, platform::Displays& displays);
  ~DesktopPublisher();
  DesktopPublisher(const DesktopPublisher&) = delete;
  DesktopPublisher& operator=(const DesktopPublisher&) = delete;

  // The host's options with the monitors of the displays and the window hook.
  shell::HostOptions host_options(const HostSettings& settings);
  // Starts carrying out the inbox's requests, on the UI thread once the setup is done. The inbox
  // itself is opened with the options, before any window is published, so no request is lost.
  void start(const shell::AppHandle& app);
  // Stops the inbox thread and withdraws every window still published.
  void stop();

 private:
  struct Published {
    platform::WindowHandle handle = 0;
    bool click_through = false;  // as last published
  };
  void window_changed(const shell::Window& window, shell::WindowChange change);
  void republish(const shell::WindowSnapshot& window, Published& entry);
  void carry_out(const platform::WindowRequest& request);
  void fold(const platform::WindowRequest& request);
  std::optional<shell::Window> window_of(platform::WindowHandle handle);
  void follow_displays();

  platform::Desktop& desktop_;
  platform::Displays& displays_;
  std::mutex mutex_;
  std::map<std::string, Published, std::less<>> published_;  // by label
  std::vector<shell::Monitor> monitors_;                     // as last read from the displays
  std::unique_ptr<platform::WindowInbox> inbox_;
  shell::AppHandle app_;
  std::jthread inbox_thread_;
};

}  // namespace app
