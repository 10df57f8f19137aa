#include "modules/module.h"
#include "shell/app.h"
#include "modules/needs.h"
#include "modules/updater/updater.h"

namespace updater {
namespace {

// The exit step runs before an update's installer starts.
void register_state(shell::Builder& builder, const modules::Needs& needs) {
  builder.manage<UpdateState>(needs.exit_step);
}

}  // namespace

const modules::Descriptor descriptor{.name = "updater", .register_state = register_state};

}  // namespace updater
