#pragma once
// The keyboard on this machine. Without a desktop of its own the keys held down are simulated
// state: the state file "keys" holds one record per virtual key held, so a test presses keys for
// every process of the program (scripting.h). On the gtk host the real keyboard of the X display
// answers (x11_keyboard.h).

#include <bitset>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/host/state_folder.h"
#include "platform/keyboard.h"

namespace platform::host {

using KeySet = std::bitset<256>;  // by virtual-key code

// Keys read as a whole: one reading answers every poll of the next millisecond, so a worker that
// polls ten keys per pass asks the source once.
class PolledKeyboard : public Keyboard {
 public:
  std::int16_t async_key_state(std::uint32_t virtual_key) final;

 protected:
  virtual KeySet read_keys() = 0;  // every key down now; called under the reading's lock

 private:
  std::mutex mutex_;
  KeySet keys_;
  std::chrono::steady_clock::time_point read_at_{};
  bool read_once_ = false;
};

class HostKeyboard final : public Keyboard {
 public:
  explicit HostKeyboard(StateFolder folder) : folder_(std::move(folder)) {}
  // Read afresh every time: a key a test has just pressed is down at the next poll.
  std::int16_t async_key_state(std::uint32_t virtual_key) override;

  // The scripting side: presses or lets go of one key, or sets which keys are down.
  static void set_key(const StateFolder& folder, std::uint32_t virtual_key, bool down);
  // Exactly these keys down, every other one up.
  static void set_keys_down(const StateFolder& folder, const std::vector<std::uint32_t>& virtual_keys);

 private:
  StateFolder folder_;
};

}  // namespace platform::host
