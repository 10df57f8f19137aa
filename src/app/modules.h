#pragma once
// The program's modules, each named once in every order it takes part in: state registration,
// setup and exit.

#include "modules/needs.h"
#include "shell/app.h"
#include "shell/app_handle.h"
#include "shell/result.h"

namespace app {

// Registers the module states with their initial values, in the registration order.
void register_module_states(shell::Builder& builder, const modules::Needs& needs);

// The modules' part of the setup step: each module's start in the setup order, then each one's
// window rules in the same order. The first failure ends it.
shell::Result<void> start_modules(const shell::AppHandle& app, const modules::Needs& needs);

// The exit step: each module's exit part in the exit order, then their threads joined. Run on the
// framework's exit event, or, when an update is installed, just before its installer starts.
void shutdown_modules(const shell::AppHandle& app);

// The modules' threads joined; also after a start that failed part-way, which never saw the exit
// step.
void join_modules(const shell::AppHandle& app);

}  // namespace app
