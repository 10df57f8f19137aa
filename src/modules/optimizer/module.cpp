#include "modules/module.h"
#include "shell/app.h"
#include "modules/optimizer/optimizer.h"

namespace optimizer {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<OptimizerState>(); }

// The settings loaded, the active power plan named, the boost monitor started.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) {
  start_optimizer(app);
  return {};
}

// Throttled processes and the power plan restored, the boost monitor stopped.
void exit(const shell::AppHandle& app) { shutdown(app); }

void join(const shell::AppHandle& app) { app.state<OptimizerState>().monitor.stop(); }

}  // namespace

const modules::Descriptor descriptor{
    .name = "optimizer", .register_state = register_state, .start = start, .exit = exit, .join = join};

}  // namespace optimizer
