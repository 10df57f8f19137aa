// The simulated keys' state file and the desktop's own keyboard in their place; what every back
// end does with keys is in contract/keyboard.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/host/host_platform.h"
#include "platform/host/keyboard.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

TEST(SimulatedKeyboard, CodesOutsideTheVirtualKeysAndAnUnreadableStateAreUp) {
  TestState state;
  HostKeyboard keyboard(StateFolder(state.folder()));
  state.set_key(0, true);
  state.set_key(255, true);
  state.set_key(1000, true);
  for (std::uint32_t code : {0u, 255u, 1000u}) EXPECT_EQ(keyboard.async_key_state(code), 0) << code;

  state.set_key('A', true);
  ASSERT_EQ(static_cast<std::uint16_t>(keyboard.async_key_state('A')), key_down_bit);  // and no other bit
  std::filesystem::remove(state.folder() / "keys");
  std::filesystem::create_directory(state.folder() / "keys");  // read fails: EISDIR
  EXPECT_FALSE(key_down(keyboard, 'A'));
}

TEST(SimulatedKeyboard, TheDesktopsOwnKeyboardTakesThePlaceOfTheSimulatedKeys) {
  struct Held final : Keyboard {
    std::int16_t async_key_state(std::uint32_t code) override {
      return code == vk::space ? static_cast<std::int16_t>(key_down_bit) : 0;
    }
  } held;
  TestState state;
  state.set_key('A', true);
  HostPlatform desktop(StateFolder(state.folder()), &held);
  EXPECT_TRUE(key_down(desktop.platform().keyboard, vk::space));
  EXPECT_FALSE(key_down(desktop.platform().keyboard, 'A'));
  EXPECT_TRUE(key_down(desktop.with_clock(desktop.platform().clock).keyboard, vk::space));
}

}  // namespace
}  // namespace platform::host
