/*
 * Asks the system for a key's state at this moment, answering 0 for codes outside 1 to 254.
 */
#include "platform/win32/keyboard.h"

#include "platform/win32/handle.h"

namespace platform::win32 {

std::int16_t Win32Keyboard::async_key_state(std::uint32_t virtual_key) {
  if (virtual_key < 1 || virtual_key > 254) return 0;
  return ::GetAsyncKeyState(static_cast<int>(virtual_key));
}

}  // namespace platform::win32
