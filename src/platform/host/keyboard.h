#pragma once
// The keys held down, as the simulated state lists them (file "keys", one virtual-key code a
// record), so tests press and release keys for every process of the program.

#include "platform/host/state_folder.h"
#include "platform/keyboard.h"

namespace platform::host {

class HostKeyboard final : public Keyboard {
 public:
  explicit HostKeyboard(StateFolder folder) : folder_(std::move(folder)) {}
  bool key_down(std::uint32_t virtual_key) override;

 private:
  StateFolder folder_;
};

}  // namespace platform::host
