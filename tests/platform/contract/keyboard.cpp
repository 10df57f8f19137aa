// The keyboard as key polls read it.
#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using platform::key_down_bit;
namespace vk = platform::vk;

// Keys are pressed through the back end and read back through the platform's keyboard.
class KeyboardContract : public Contract {
 protected:
  platform::Keyboard& keyboard() { return system().keyboard; }
  // Looks at the down bit alone, so other bits of the state cannot change the answer.
  bool down(std::uint32_t key) { return static_cast<std::uint16_t>(keyboard().async_key_state(key)) & key_down_bit; }
};

TEST_F(KeyboardContract, APressedKeyIsDownUntilLetGo) {
  // Function keys have consecutive codes: f1 + 7 is F8, and f1 + 8 below its neighbour F9.
  constexpr std::uint32_t f8 = vk::f1 + 7;
  EXPECT_FALSE(down(f8));
  backend().press(f8, true);
  EXPECT_TRUE(down(f8));
  EXPECT_FALSE(down(vk::f1 + 8));
  backend().press(vk::control, true);
  backend().press(vk::control, true);  // pressing twice holds it once
  EXPECT_TRUE(down(vk::control));
  EXPECT_FALSE(down(vk::shift));
  backend().press(vk::control, false);
  EXPECT_FALSE(down(vk::control));
  EXPECT_TRUE(down(f8)) << "letting go of one key let go of another";
  backend().press(f8, false);
  EXPECT_FALSE(down(f8));
}

TEST_F(KeyboardContract, CodesOutsideTheVirtualKeysAreUp) {
  // Virtual keys run from 1 to 254. The whole state is compared here, so no bit at all may be set.
  for (std::uint32_t code : {0u, 255u, 1000u}) EXPECT_EQ(keyboard().async_key_state(code), 0) << code;
}

}  // namespace
}  // namespace platform_contract
