#include "shell/host.h"

#include "shell/app.h"

namespace shell::detail {

// The WebView2 host, tray and shortcuts are not built for Windows yet: the program runs headless
// there, its page opened in a browser at the printed address.
namespace {
constexpr const char* kNoDesktopHost = "the desktop window host is not built for Windows yet";
}  // namespace

Result<void> gtk_display_available() { return Failure{kNoDesktopHost}; }
Result<std::unique_ptr<WindowHost>> make_gtk_host(AppCore&) { return Failure{kNoDesktopHost}; }

}  // namespace shell::detail

namespace shell {

Result<bool> raise_desktop_window(std::string_view) { return Failure{detail::kNoDesktopHost}; }

}  // namespace shell
