// The night colour module in the program's start and exit, and the full-screen colour effect
// beside it: prepared last at setup, put back to identity last at exit.
#include "modules/module.h"
#include "shell/app.h"
#include "modules/night/night.h"

namespace night {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<NightState>(); }

// An interrupted Vision filter reset, the schedule loaded, the night thread started.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) {
  init_night(app);
  return {};
}

// The night thread ends on its stop flag and is waited for, so it sends nothing after the reset;
// then the colour matrix and gamma reset, Vision back to neutral, the night window paused, the
// marker deleted.
void exit(const shell::AppHandle& app) {
  stop_night(app.state<NightState>());
  (void)reset_display_filter(app);
}

void join(const shell::AppHandle& app) { stop_night(app.state<NightState>()); }

shell::Result<void> prepare_colour_effect(const shell::AppHandle& app, const modules::Needs&) {
  (void)magnification_ready(app.state<NightState>().magnification, app.state<platform::Platform>().display_color);
  return {};
}

// Identity colour matrix and linear gamma ramp, whatever happened before.
void reset_colour_effect(const shell::AppHandle& app) {
  (void)night_color_reset(app.state<NightState>().magnification, app.state<platform::Platform>().display_color);
}

}  // namespace

const modules::Descriptor descriptor{
    .name = "night", .register_state = register_state, .start = start, .exit = exit, .join = join};

const modules::Descriptor colour_effect_descriptor{
    .name = "colour effect", .start = prepare_colour_effect, .exit = reset_colour_effect};

}  // namespace night
