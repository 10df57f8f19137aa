#pragma once
// The exit step: leaves the machine as the user had it before the program touched it.

#include "shell/app_handle.h"

namespace app {

// Runs every step in order; no step's result or failure stops the next one. Called on the
// framework's exit event, and by the update installation just before its installer starts.
void shutdown_modules(const shell::AppHandle& app);

}  // namespace app
