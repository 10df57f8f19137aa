#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "child.h"
#include "platform/win32/window_messages.h"

namespace platform::win32 {
namespace {

// What one subclass saw of the three messages the program listens for.
struct Seen {
  std::mutex mutex;
  std::vector<std::uint32_t> messages;

  WindowMessages::Subclass subclass() {
    return [this](std::uint32_t message) {
      if (message != window_message::setting_change && message != window_message::time_change &&
          message != window_message::power_broadcast) {
        return;
      }
      std::lock_guard lock(mutex);
      messages.push_back(message);
    };
  }
  std::vector<std::uint32_t> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  }
};

using Messages = std::vector<std::uint32_t>;

WindowHandle published(Win32Desktop& desktop, const char* title) {
  WindowInfo info;
  info.title = title;
  info.class_name = "PylarixMessagesWindow";
  info.visible = true;
  info.rect = {0, 0, 200, 100};
  info.style = WS_OVERLAPPEDWINDOW;
  auto handle = desktop.publish_window(info);
  EXPECT_TRUE(handle.ok()) << handle.error().message;
  return handle.ok() ? *handle : 0;
}

TEST(Win32WindowMessages, EverySubclassOfAWindowSeesWhatIsSentUntilRemoved) {
  Win32Desktop desktop;
  Win32WindowMessages messages(desktop);
  const WindowHandle main = published(desktop, "Pylarix messages main");
  const WindowHandle other = published(desktop, "Pylarix messages other");
  Seen first, second, on_other;
  ASSERT_TRUE(messages.set_window_subclass(main, 42771, first.subclass()));
  ASSERT_TRUE(messages.set_window_subclass(main, 7, second.subclass()));
  ASSERT_TRUE(messages.set_window_subclass(other, 42771, on_other.subclass()));

  messages.send_message(main, window_message::time_change);
  EXPECT_EQ(first.taken(), Messages{window_message::time_change});
  EXPECT_EQ(second.taken(), Messages{window_message::time_change});
  EXPECT_EQ(on_other.taken(), Messages{});

  messages.broadcast(window_message::power_broadcast);
  EXPECT_EQ(first.taken(), Messages{window_message::power_broadcast});
  EXPECT_EQ(second.taken(), Messages{window_message::power_broadcast});
  EXPECT_EQ(on_other.taken(), Messages{window_message::power_broadcast});

  messages.remove_window_subclass(main, 42771);
  messages.send_message(main, window_message::setting_change);
  EXPECT_EQ(first.taken(), Messages{});
  EXPECT_EQ(second.taken(), Messages{window_message::setting_change});

  // The same id again replaces the subclass.
  Seen replacing;
  ASSERT_TRUE(messages.set_window_subclass(main, 7, replacing.subclass()));
  messages.send_message(main, window_message::setting_change);
  EXPECT_EQ(second.taken(), Messages{});
  EXPECT_EQ(replacing.taken(), Messages{window_message::setting_change});
}

TEST(Win32WindowMessages, AWindowOfTheCallingThreadIsSubclassedDirectly) {
  Win32Desktop desktop;
  Win32WindowMessages messages(desktop);
  HWND own = ::CreateWindowExW(0, L"STATIC", L"Pylarix own thread", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  const auto handle = static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(own));
  Seen seen;
  ASSERT_TRUE(messages.set_window_subclass(handle, 1, seen.subclass()));
  messages.send_message(handle, window_message::time_change);
  EXPECT_EQ(seen.taken(), Messages{window_message::time_change});
  // Gone with its window; removing it afterwards is harmless.
  ::DestroyWindow(own);
  messages.remove_window_subclass(handle, 1);
}

TEST(Win32WindowMessages, OnlyThisProcesssWindowsCanBeSubclassed) {
  Win32Desktop desktop;
  Win32WindowMessages messages(desktop);
  platform_test::Child other("publish-window", "PylarixMessagesForeign");
  ASSERT_EQ(other.hear(), "shown");
  const auto foreign = desktop.find_window(std::nullopt, "PylarixMessagesForeign");
  ASSERT_TRUE(foreign.has_value());
  Seen seen;
  EXPECT_FALSE(messages.set_window_subclass(*foreign, 1, seen.subclass()));
  EXPECT_FALSE(messages.set_window_subclass(0, 1, seen.subclass()));
  const WindowHandle main = published(desktop, "Pylarix messages empty");
  EXPECT_FALSE(messages.set_window_subclass(main, 1, WindowMessages::Subclass()));
  // Nothing is sent to another process's window.
  messages.send_message(*foreign, window_message::time_change);
  EXPECT_EQ(seen.taken(), Messages{});
}

TEST(Win32WindowMessages, AWithdrawnWindowTakesItsSubclassesWithIt) {
  Win32Desktop desktop;
  Win32WindowMessages messages(desktop);
  const WindowHandle main = published(desktop, "Pylarix messages withdrawn");
  Seen seen;
  ASSERT_TRUE(messages.set_window_subclass(main, 3, seen.subclass()));
  desktop.withdraw_window(main);
  messages.broadcast(window_message::time_change);
  EXPECT_EQ(seen.taken(), Messages{});
  messages.remove_window_subclass(main, 3);
}

}  // namespace
}  // namespace platform::win32
