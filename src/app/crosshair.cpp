#include "app/crosshair.h"

#include "app/setup.h"
#include "experience/experience.h"
#include "platform/platform.h"

namespace app {

shell::PhysicalPosition crosshair_overlay_position(const shell::Monitor& monitor) {
  const std::int64_t size = kCrosshairOverlaySize;
  const std::int64_t left = monitor.position.x + (std::int64_t(monitor.size.width) - size) / 2;
  const std::int64_t top = monitor.position.y + (std::int64_t(monitor.size.height) - size) / 2;
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

shell::Result<void> set_overlay_window_visible(const shell::AppHandle& app, bool visible) {
  if (visible && experience::current_category(app) != experience::Category::story) {
    return shell::Failure{std::string(experience::kStoryOnlyText)};
  }
  auto window = app.window("overlay");
  if (!window) return shell::Failure{std::string(kOverlayMissingText)};
  if (!visible) return window->hide();

  // On the primary monitor whichever monitor the game uses; placement and style failures leave
  // the window where it was and still show it.
  auto monitor = window->primary_monitor();
  if (monitor && *monitor) {
    (void)window->set_position(crosshair_overlay_position(**monitor));
    (void)window->set_size(shell::PhysicalSize{kCrosshairOverlaySize, kCrosshairOverlaySize});
  }
  // A shown window may have lost the style to the platform; it is put back at every show.
  if (auto handle = window->native_handle(); handle && *handle != 0) {
    make_click_through(app.state<platform::Platform>().desktop, *handle);
  }
  return window->show();
}

}  // namespace app
