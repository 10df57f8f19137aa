#include "modules/crosshair/crosshair.h"
#include "modules/module.h"
#include "shell/app.h"
#include "platform/platform.h"
#include "shell/overlay_style.h"
#include "shell/window_labels.h"

namespace crosshair {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<CrosshairState>(); }

// The overlay: untitled, undecorated, fixed in size, topmost, 400 × 400 physical pixels centred on
// its monitor, click-through and hidden. A placement failure is dropped; the others end the start.
shell::Result<void> place_windows(const shell::AppHandle& app) {
  auto window = app.window(shell::labels::kCrosshair);
  if (!window) return {};
  if (auto r = window->set_title(""); !r) return r;
  if (auto r = window->set_decorations(false); !r) return r;
  if (auto r = window->set_shadow(false); !r) return r;
  if (auto r = window->set_resizable(false); !r) return r;
  if (auto r = window->set_always_on_top(true); !r) return r;
  auto monitor = window->current_monitor();
  if (monitor && *monitor) {
    (void)window->set_position(crosshair_overlay_position(**monitor));
    (void)window->set_size(shell::PhysicalSize{kCrosshairOverlaySize, kCrosshairOverlaySize});
  }
  shell::apply_click_through(app.state<platform::Platform>().desktop, *window);
  if (auto r = window->set_ignore_cursor_events(true); !r) return r;
  (void)window->hide();
  return {};
}

}  // namespace

const modules::Descriptor descriptor{
    .name = "crosshair", .register_state = register_state, .place_windows = place_windows};

}  // namespace crosshair
