#pragma once
// The keyboard and the mouse buttons as GetAsyncKeyState reads them: the state of one virtual
// key right now, whichever window has the focus. Workers poll it (the zoom keys, the HUD's hold
// key); it needs no window and no message loop.

#include <cstdint>

namespace platform {

// Virtual-key codes (VK_*) that the program's key polls use.
namespace vk {
inline constexpr std::uint32_t left_button = 0x01;
inline constexpr std::uint32_t right_button = 0x02;
inline constexpr std::uint32_t middle_button = 0x04;
inline constexpr std::uint32_t x_button1 = 0x05;  // "Mouse4"
inline constexpr std::uint32_t x_button2 = 0x06;  // "Mouse5"
inline constexpr std::uint32_t shift = 0x10;
inline constexpr std::uint32_t control = 0x11;
inline constexpr std::uint32_t menu = 0x12;  // Alt
inline constexpr std::uint32_t space = 0x20;
inline constexpr std::uint32_t up = 0x26;
inline constexpr std::uint32_t down = 0x28;
inline constexpr std::uint32_t left_windows = 0x5B;
inline constexpr std::uint32_t right_windows = 0x5C;
inline constexpr std::uint32_t f1 = 0x70;  // to F24, 0x87
inline constexpr std::uint32_t left_shift = 0xA0;
inline constexpr std::uint32_t right_shift = 0xA1;
inline constexpr std::uint32_t left_control = 0xA2;
inline constexpr std::uint32_t right_control = 0xA3;
inline constexpr std::uint32_t left_menu = 0xA4;
inline constexpr std::uint32_t right_menu = 0xA5;
}  // namespace vk

// The high bit of GetAsyncKeyState's answer: the key is down.
inline constexpr std::uint16_t key_down_bit = 0x8000;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // GetAsyncKeyState: key_down_bit set while the key is down; 0 for a code outside 1 to 254.
  virtual std::int16_t async_key_state(std::uint32_t virtual_key) = 0;
};

inline bool key_down(Keyboard& keyboard, std::uint32_t virtual_key) {
  return (static_cast<std::uint16_t>(keyboard.async_key_state(virtual_key)) & key_down_bit) != 0;
}

}  // namespace platform
