/*
 * Lets code behind the Keyboard interface read live key state from Windows.
 */
#pragma once
// GetAsyncKeyState itself.

#include "platform/keyboard.h"

namespace platform::win32 {

class Win32Keyboard final : public Keyboard {
 public:
  std::int16_t async_key_state(std::uint32_t virtual_key) override;
};

}  // namespace platform::win32
