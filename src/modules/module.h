#pragma once
// A module as the program sees it: one descriptor, defined in the module's own module.cpp. The
// program lists the descriptors in its three orders (state registration, setup, exit) and calls
// nothing else of a module at start and exit.

#include <string_view>

#include "shell/app_handle.h"
#include "shell/result.h"

namespace shell {
class Builder;
}  // namespace shell

namespace modules {

// What a module takes from the program around it (needs.h).
struct Needs;

struct Descriptor {
  std::string_view name;
  // Registers its state (or states) with their initial values.
  void (*register_state)(shell::Builder& builder, const Needs& needs) = nullptr;
  // Its part of the setup step, in the setup order; a failure ends the start.
  shell::Result<void> (*start)(const shell::AppHandle& app, const Needs& needs) = nullptr;
  // Its windows' rules, once every module has started and the fixed shortcuts are registered; a
  // failure ends the start.
  shell::Result<void> (*place_windows)(const shell::AppHandle& app) = nullptr;
  // Its part of the exit step: stop flags set, engines stopped, what it changed put back.
  void (*exit)(const shell::AppHandle& app) = nullptr;
  // Its threads joined: after the exit step, and after a start that failed part-way. Harmless a
  // second time.
  void (*join)(const shell::AppHandle& app) = nullptr;
};

}  // namespace modules
