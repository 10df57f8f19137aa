#pragma once
// The keyboard's state at this moment (GetAsyncKeyState).

#include <cstdint>

namespace platform {

namespace virtual_key {
inline constexpr std::uint32_t shift = 0x10;
inline constexpr std::uint32_t control = 0x11;
inline constexpr std::uint32_t menu = 0x12;  // Alt
inline constexpr std::uint32_t left_windows = 0x5B;
inline constexpr std::uint32_t right_windows = 0x5C;
}  // namespace virtual_key

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Whether the key with this virtual-key code is down now (the high bit of GetAsyncKeyState).
  virtual bool key_down(std::uint32_t virtual_key) = 0;
};

}  // namespace platform
