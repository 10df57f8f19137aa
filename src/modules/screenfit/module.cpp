#include "display_switcher/display_switcher.h"
#include "modules/module.h"
#include "shell/app.h"
#include "modules/needs.h"
#include "modules/screenfit/screenfit.h"

namespace screenfit {
namespace {

void register_state(shell::Builder& builder, const modules::Needs& needs) {
  builder.manage<ScreenFitState>(needs.screenfit);
}

// The auto-profile thread, after loading the profiles.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) {
  start_screenfit(app);
  return {};
}

// No automatic profile starts a session from here on; a running watchdog is told to stop and
// waited for up to 5 s while it puts the previous display mode back.
void exit(const shell::AppHandle& app) {
  stop_screenfit(app);
  (void)screenfit_stop();
}

void join(const shell::AppHandle& app) { stop_screenfit(app); }

}  // namespace

const modules::Descriptor descriptor{
    .name = "screenfit", .register_state = register_state, .start = start, .exit = exit, .join = join};

}  // namespace screenfit
