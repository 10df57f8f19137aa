#pragma once
// The key texts that the program polls (zoom, compare and cycle keys, the HUD hold key), such as
// "F8" or "Ctrl+Shift+F10", read into a virtual-key code and modifier bits.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace visual_capture {

inline constexpr std::uint32_t kModifierCtrl = 1;
inline constexpr std::uint32_t kModifierShift = 2;
inline constexpr std::uint32_t kModifierAlt = 4;

struct Hotkey {
  std::uint32_t virtual_key = 0;  // Windows virtual-key code of the main key
  std::uint32_t modifiers = 0;    // kModifier… bits or-ed
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// The parsed key, or the text that refuses it. Pure; any thread.
core::Result<Hotkey> validate_hotkey(std::string_view text);

}  // namespace visual_capture
