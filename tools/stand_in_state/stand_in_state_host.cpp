/*
 * Carries out the State interface through the simulated platform's library: a State holds only the
 * root path, and the record operations build a StateFolder from it on each call, so no records are
 * cached between calls.
 */
#include "stand_in_state.h"

#include <csignal>

#include "platform/host/processes.h"
#include "platform/host/state_folder.h"

namespace stand_in {

State State::from_environment() { return State(platform::host::StateFolder::from_environment().root()); }

Records State::read(std::string_view name) const { return platform::host::StateFolder(root_).read(name); }

void State::update(std::string_view name, const std::function<bool(Records&)>& change) const {
  platform::host::StateFolder(root_).update(name, change);
}

std::optional<std::string> State::read_text(std::string_view name) const {
  return platform::host::read_text_file(root_ / name);
}

void State::replace_text(std::string_view name, std::string_view text) const {
  platform::host::replace_text_file(platform::host::StateFolder(root_).entry(name), text);
}

bool State::process_running(std::uint32_t pid) const {
  platform::host::HostProcesses processes{platform::host::StateFolder(root_)};
  return processes.is_running(pid);
}

// With the signal ignored, a write to a closed pipe returns the error EPIPE; the default action
// would end the process.
void keep_writes_to_closed_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// Linux's C library has no text mode.
void write_standard_output_as_given() {}

}  // namespace stand_in
