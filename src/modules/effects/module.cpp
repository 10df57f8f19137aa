/*
 * Registers the effects state and prepares the overlay window at start; a missing window counts as
 * success, whereas a failed click-through or hide call is returned as the start's error.
 */
#include "modules/effects/effects.h"
#include "modules/module.h"
#include "shell/app.h"
#include "shell/window_labels.h"

namespace effects {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<EffectsState>(); }

// The Focus overlay made click-through and hidden.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) {
  auto window = app.window(shell::labels::kFocus);
  if (!window) return {};
  if (auto r = window->set_ignore_cursor_events(true); !r) return r;
  return window->hide();
}

}  // namespace

const modules::Descriptor descriptor{.name = "effects", .register_state = register_state, .start = start};

}  // namespace effects
