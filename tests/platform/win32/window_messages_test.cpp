// A window of the calling thread, which no other back end has; what every back end does with
// the program's windows' messages is in contract/window_messages.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win32/window_messages.h"

namespace platform::win32 {
namespace {

TEST(Win32WindowMessages, AWindowOfTheCallingThreadIsSubclassedDirectly) {
  Win32Desktop desktop;
  Win32WindowMessages messages(desktop);
  HWND own = ::CreateWindowExW(0, L"STATIC", L"Pylarix own thread", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  const auto handle = static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(own));
  int changes = 0;  // seen on this thread, in the call
  ASSERT_TRUE(messages.set_window_subclass(handle, 1, [&](std::uint32_t message) {
    if (message == window_message::time_change) ++changes;
  }));
  messages.send_message(handle, window_message::time_change);
  EXPECT_EQ(changes, 1);
  // Gone with its window; removing it afterwards is harmless.
  ::DestroyWindow(own);
  messages.remove_window_subclass(handle, 1);
}

}  // namespace
}  // namespace platform::win32
