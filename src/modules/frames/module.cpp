#include "modules/frames/frames.h"
#include "modules/module.h"
#include "shell/app.h"

namespace frames {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<FramesState>(); }

// PresentMon ended and its trace session closed.
void exit(const shell::AppHandle& app) { stop_collection(app); }

// The frame readers end with their PresentMon; a stop that had to wait ends here too.
void join(const shell::AppHandle& app) { join_threads(app); }

}  // namespace

const modules::Descriptor descriptor{
    .name = "frames", .register_state = register_state, .exit = exit, .join = join};

}  // namespace frames
