// The win32 host's hot keys: every key the shortcut parser reads has a virtual-key code, so no
// combination the Parts accept is refused for want of one, and the codes are the system's.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/host_win32.h"
#include "shell/shortcuts.h"

namespace {

using shell::detail::virtual_key_of;

// The words parse_shortcut reads for a key (shortcuts.cpp), one of each spelling.
std::vector<std::string> key_words() {
  std::vector<std::string> words;
  for (char c = 'A'; c <= 'Z'; ++c) words.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) {
    words.emplace_back(1, c);
    words.push_back(std::string("Numpad") + c);
  }
  for (int n = 1; n <= 24; ++n) words.push_back("F" + std::to_string(n));
  for (const char* word : {"Space", "Tab", "Enter", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
                           "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Minus", "Equal",
                           "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote", "Comma",
                           "Period", "Slash", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
                           "NumpadDecimal", "NumpadEnter", "PrintScreen", "ScrollLock", "Pause", "CapsLock",
                           "NumLock"}) {
    words.emplace_back(word);
  }
  return words;
}

TEST(Win32HotKeys, EveryKeyTheParserReadsHasAVirtualKeyCode) {
  for (const std::string& word : key_words()) {
    auto shortcut = shell::parse_shortcut("Ctrl+Shift+" + word);
    ASSERT_TRUE(shortcut) << word;
    EXPECT_NE(virtual_key_of(shortcut->key), 0u) << word << " read as " << shortcut->key;
  }
}

TEST(Win32HotKeys, TheCodesAreTheSystemsOwn) {
  EXPECT_EQ(virtual_key_of("X"), static_cast<std::uint32_t>('X'));
  EXPECT_EQ(virtual_key_of("7"), static_cast<std::uint32_t>('7'));
  EXPECT_EQ(virtual_key_of("Space"), static_cast<std::uint32_t>(VK_SPACE));
  EXPECT_EQ(virtual_key_of("Tab"), static_cast<std::uint32_t>(VK_TAB));
  EXPECT_EQ(virtual_key_of("F1"), static_cast<std::uint32_t>(VK_F1));
  EXPECT_EQ(virtual_key_of("F24"), static_cast<std::uint32_t>(VK_F24));
  EXPECT_EQ(virtual_key_of("Numpad5"), static_cast<std::uint32_t>(VK_NUMPAD5));
  EXPECT_EQ(virtual_key_of("PageUp"), static_cast<std::uint32_t>(VK_PRIOR));
  EXPECT_EQ(virtual_key_of("Slash"), static_cast<std::uint32_t>(VK_OEM_2));
  EXPECT_EQ(virtual_key_of("F25"), 0u);
  EXPECT_EQ(virtual_key_of("x"), 0u);  // the parser's names only
  EXPECT_EQ(virtual_key_of(""), 0u);
}

// Two windows of one program asking for the same combination: the second is told 1409, the
// error a combination another program holds gives (what the host reports as the failure).
TEST(Win32HotKeys, ACombinationAlreadyHeldIsRefusedWith1409) {
  HWND first = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  HWND second = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(first && second);
  const UINT modifiers = MOD_CONTROL | MOD_SHIFT | MOD_ALT | MOD_NOREPEAT;
  ASSERT_TRUE(::RegisterHotKey(first, 1, modifiers, virtual_key_of("F13")));
  EXPECT_FALSE(::RegisterHotKey(second, 1, modifiers, virtual_key_of("F13")));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  EXPECT_EQ(ERROR_HOTKEY_ALREADY_REGISTERED, 1409);
  ::UnregisterHotKey(first, 1);
  ::DestroyWindow(first);
  ::DestroyWindow(second);
}

}  // namespace
