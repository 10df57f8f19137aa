#include "modules/generation/generation.h"
#include "modules/module.h"
#include "shell/app.h"

namespace generation {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<GenerationState>(); }

// The run counter advanced, so a start in flight gives up, then the engine's worker stopped and
// waited for.
void exit(const shell::AppHandle& app) { stop_motion(app); }

}  // namespace

const modules::Descriptor descriptor{.name = "motion smoothing", .register_state = register_state, .exit = exit};

}  // namespace generation
