// The keyboard of an X display (tests/shell/xvfb-session gives each run its own): keys and mouse
// buttons pressed through XTEST, as a person at the desktop would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/host/x11_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::host {
namespace {

using namespace std::chrono_literals;

// The keys are pressed on one connection and read through another, so a change may show up a
// little later. Polling every 2 ms for up to 5 s passes as soon as the state arrives. The
// condition is tried at least once.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Another client of the display, the one that presses.
struct Desk : ::testing::Test {
  Display* display = XOpenDisplay(nullptr);
  X11Keyboard keyboard;

  void SetUp() override {
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(keyboard.connected());
  }
  // This also runs when SetUp failed, and XCloseDisplay must not be given a null display.
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  void key(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    // XKeysymToKeycode gives 0 when no key carries the symbol. A failed ASSERT leaves this helper
    // only; the calling test goes on.
    ASSERT_NE(code, 0) << XKeysymToString(sym) << " has no key code";
    XTestFakeKeyEvent(display, code, down, CurrentTime);
    // Xlib buffers requests. XSync sends them and waits until the server has handled them, so
    // presses take effect in the order of the calls.
    XSync(display, False);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(display, number, down, CurrentTime);
    XSync(display, False);
  }
  bool down(std::uint32_t code) { return key_down(keyboard, code); }
  // Waits until exactly the expected codes among `watched` are down.
  bool shows(const std::vector<std::uint32_t>& watched, const std::vector<std::uint32_t>& expected) {
    // Each try reads the watched codes afresh and gives up at the first mismatch. An empty
    // `expected` therefore waits until all of them are up, and codes outside `watched` are not
    // looked at.
    return eventually([&] {
      for (std::uint32_t code : watched) {
        const bool wanted = std::find(expected.begin(), expected.end(), code) != expected.end();
        if (down(code) != wanted) return false;
      }
      return true;
    });
  }
};

TEST_F(Desk, EachKeyIsDownWhileHeldUnderItsVirtualKeyCode) {
  struct Case {
    KeySym sym;
    std::vector<std::uint32_t> codes;  // down while it is held
  };
  // Letters and digits use their ASCII codes, letters in upper case, and F keys count on from f1,
  // so F8 is f1 + 7. Control, Shift and Alt are down under two codes at once: the general one and
  // the one for their side.
  const Case cases[] = {
      {XK_F8, {vk::f1 + 7}},
      {XK_F12, {vk::f1 + 11}},
      {XK_a, {'A'}},
      {XK_z, {'Z'}},
      {XK_7, {'7'}},
      {XK_space, {vk::space}},
      {XK_Up, {vk::up}},
      {XK_Down, {vk::down}},
      {XK_Control_L, {vk::control, vk::left_control}},
      {XK_Control_R, {vk::control, vk::right_control}},
      {XK_Shift_L, {vk::shift, vk::left_shift}},
      {XK_Alt_L, {vk::menu, vk::left_menu}},
      {XK_Super_L, {vk::left_windows}},
  };
  // Holds codes that no case expects, such as right_shift and right_windows, so that a left key
  // reported as the right one is noticed.
  const std::vector<std::uint32_t> watched = {vk::f1 + 7, vk::f1 + 11, 'A', 'Z', '7', vk::space, vk::up, vk::down,
                                              vk::control, vk::left_control, vk::right_control, vk::shift,
                                              vk::left_shift, vk::right_shift, vk::menu, vk::left_menu,
                                              vk::right_menu, vk::left_windows, vk::right_windows};
  for (const Case& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.sym));
    // A key still down from the case before would blur this one, so the test stops here instead of
    // going on.
    ASSERT_TRUE(shows(watched, {}));
    key(c.sym, true);
    EXPECT_TRUE(shows(watched, c.codes));
    key(c.sym, false);
    EXPECT_TRUE(shows(watched, {}));
  }
}

TEST_F(Desk, KeysHeldTogetherAreAllDown) {
  key(XK_Control_L, true);
  key(XK_Shift_R, true);
  key(XK_F8, true);
  // left_shift and menu are watched but not expected: the right Shift must not count as the left
  // one.
  EXPECT_TRUE(shows({vk::control, vk::shift, vk::right_shift, vk::left_shift, vk::f1 + 7, vk::menu},
                    {vk::control, vk::shift, vk::right_shift, vk::f1 + 7}));
  key(XK_Shift_R, false);
  EXPECT_TRUE(shows({vk::control, vk::shift, vk::f1 + 7}, {vk::control, vk::f1 + 7}));
  key(XK_F8, false);
  key(XK_Control_L, false);
  EXPECT_TRUE(shows({vk::control, vk::f1 + 7}, {}));
}

TEST_F(Desk, MouseButtonsAreKeysTooTheExtraButtonsIncluded) {
  const std::vector<std::uint32_t> buttons = {vk::left_button, vk::right_button, vk::middle_button, vk::x_button1,
                                              vk::x_button2};
  // X numbers the middle button 2 and the right one 3. Buttons 4 to 7 are by convention the scroll
  // wheel, so the extra buttons are 8 and 9.
  const std::pair<unsigned, std::uint32_t> cases[] = {
      {1, vk::left_button}, {3, vk::right_button}, {2, vk::middle_button}, {8, vk::x_button1}, {9, vk::x_button2}};
  for (const auto& [number, code] : cases) {
    SCOPED_TRACE(number);
    button(number, true);
    EXPECT_TRUE(shows(buttons, {code}));
    button(number, false);
    EXPECT_TRUE(shows(buttons, {}));
  }
}

// F20 has no key on Xvfb's keyboard until one is given it: the keyboard follows the new mapping.
TEST_F(Desk, AKeyGivenANewSymbolCountsUnderItsNewCode) {
  int min = 0, max = 0;
  XDisplayKeycodes(display, &min, &max);
  int per = 0;
  // Borrows the highest key code. The reply holds `per` symbols for it, copied below so that the
  // key can be given back as it was.
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(max), 1, &per);
  ASSERT_NE(map, nullptr);
  std::vector<KeySym> before(map, map + per);
  XFree(map);
  KeySym f20[] = {XK_F20};
  XChangeKeyboardMapping(display, max, 1, f20, 1);
  XSync(display, False);

  // Pressed by key code instead of through key(), which would look the symbol up in this client's
  // own copy of the mapping.
  XTestFakeKeyEvent(display, max, True, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return down(vk::f1 + 19); }));
  XTestFakeKeyEvent(display, max, False, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return !down(vk::f1 + 19); }));

  // The server keeps the mapping after this client is gone, so the old symbols are put back for
  // the tests that follow.
  XChangeKeyboardMapping(display, max, per, before.data(), 1);
  XSync(display, False);
}

// Needs no fixture and no server: a failed connection has to answer "not down" instead of
// crashing.
TEST(X11Keyboard, ADisplayThatCannotBeOpenedHoldsNothing) {
  X11Keyboard keyboard(":999");
  EXPECT_FALSE(keyboard.connected());
  EXPECT_FALSE(key_down(keyboard, vk::f1 + 7));
  EXPECT_EQ(keyboard.async_key_state(vk::space), 0);
}

}  // namespace
}  // namespace platform::host
