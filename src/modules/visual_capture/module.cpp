#include "modules/module.h"
#include "shell/app.h"
#include "modules/needs.h"
#include "modules/visual_capture/visual_capture.h"

namespace visual_capture {
namespace {

void register_state(shell::Builder& builder, const modules::Needs& needs) {
  builder.manage<VisualState>(needs.zoom_engine(), needs.zoom);
}

// The engine's worker stopped and waited for. The run counter moves first: a start between its
// last look and the engine's own start would otherwise switch the engine on again after this
// stop, and the exit would wait for it for ever.
void exit(const shell::AppHandle& app) { stop_capture(app); }

}  // namespace

const modules::Descriptor descriptor{.name = "zoom", .register_state = register_state, .exit = exit};

}  // namespace visual_capture
