#include <gtest/gtest.h>

#include <filesystem>

#include "platform/host/host_platform.h"
#include "platform/host/keyboard.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

TEST(SimulatedKeyboard, KeysPressedByTheTestAreDownForEveryProcessUntilLetGo) {
  TestState state;
  HostPlatform program(StateFolder(state.folder()));
  Keyboard& keyboard = program.platform().keyboard;
  EXPECT_EQ(keyboard.async_key_state(vk::f1 + 7), 0);

  state.set_key(vk::f1 + 7, true);
  state.set_key(vk::control, true);
  state.set_key(vk::control, true);  // pressing twice holds it once
  EXPECT_EQ(static_cast<std::uint16_t>(keyboard.async_key_state(vk::f1 + 7)), key_down_bit);
  EXPECT_TRUE(key_down(keyboard, vk::control));
  EXPECT_FALSE(key_down(keyboard, vk::shift));
  EXPECT_FALSE(key_down(keyboard, vk::f1 + 8));

  state.set_key(vk::control, false);
  EXPECT_FALSE(key_down(keyboard, vk::control));
  EXPECT_TRUE(key_down(keyboard, vk::f1 + 7)) << "letting go of one key let go of another";
  state.set_key(vk::f1 + 7, false);
  EXPECT_FALSE(key_down(keyboard, vk::f1 + 7));
}

TEST(SimulatedKeyboard, CodesOutsideTheVirtualKeysAndAnUnreadableStateAreUp) {
  TestState state;
  HostKeyboard keyboard(StateFolder(state.folder()));
  state.set_key(0, true);
  state.set_key(255, true);
  state.set_key(1000, true);
  for (std::uint32_t code : {0u, 255u, 1000u}) EXPECT_EQ(keyboard.async_key_state(code), 0) << code;

  state.set_key('A', true);
  ASSERT_TRUE(key_down(keyboard, 'A'));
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
