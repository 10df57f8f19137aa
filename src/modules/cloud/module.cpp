#include "modules/cloud/backup.h"
#include "modules/cloud/cloud.h"
#include "modules/module.h"
#include "shell/app.h"
#include "modules/needs.h"

namespace cloud {
namespace {

void register_state(shell::Builder& builder, const modules::Needs& needs) {
  builder.manage<CloudState>(needs.cloud_settings());
}

shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) {
  // Before the modules whose settings it puts back load them.
  finish_interrupted_apply(app);
  start_cloud_uploader(app);
  return {};
}

// The upload thread ends on its stop flag; it is waited for last.
void exit(const shell::AppHandle& app) { app.state<CloudState>().stop = true; }

// The upload thread wakes from its sleep at once; an upload already running goes to its end, so
// its copy is confirmed or stays queued, never half recorded. Its sleep reads the platform's
// clock, which goes with the application.
void join(const shell::AppHandle& app) { stop_cloud_uploader(app); }

}  // namespace

const modules::Descriptor descriptor{
    .name = "cloud", .register_state = register_state, .start = start, .exit = exit, .join = join};

}  // namespace cloud
