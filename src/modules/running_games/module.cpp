#include "modules/module.h"
#include "shell/app.h"
#include "modules/running_games/running_games.h"

namespace running_games {
namespace {

// The one listing of processes that every get_running_games caller shares.
void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<ProcessNameCache>(); }

}  // namespace

const modules::Descriptor descriptor{.name = "running games", .register_state = register_state};

}  // namespace running_games
