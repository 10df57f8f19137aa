// The messages the system sends the program's own windows, as their subclasses see them.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/contract/backend.h"
#include "platform/contract/helpers.h"

namespace platform_contract {
namespace {

using platform::WindowHandle;
using platform::WindowMessages;
namespace window_message = platform::window_message;
using Messages = std::vector<std::uint32_t>;

// What one subclass saw of the three messages the program listens for.
struct Seen {
  // Guards the list, which the callback appends to and taken() empties.
  std::mutex mutex;
  Messages messages;

  // The callback keeps a plain pointer to this object, so it must not be called once the object is
  // gone. Other messages are dropped because a window may receive them at any time, and the tests
  // compare whole lists.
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
  // Empties the list as it returns it, so each check covers what arrived since the previous one.
  Messages taken() {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  }
};

class WindowMessagesContract : public Contract {
 protected:
  WindowMessages& messages() { return system().window_messages; }

  // Gives 0 when publishing fails, the handle that set_window_subclass is expected to refuse.
  WindowHandle published(const char* title) {
    auto handle = system().desktop.publish_window(shown_window(title, "PylarixMessagesWindow"));
    EXPECT_TRUE(handle.ok()) << handle.error().message;
    return handle.ok() ? *handle : 0;
  }
};

TEST_F(WindowMessagesContract, EverySubclassOfAWindowSeesWhatIsSentUntilRemoved) {
  const WindowHandle main = published("Pylarix messages main");
  const WindowHandle other = published("Pylarix messages other");
  Seen first, second, on_other;
  ASSERT_TRUE(messages().set_window_subclass(main, 42771, first.subclass()));
  ASSERT_TRUE(messages().set_window_subclass(main, 7, second.subclass()));
  // The same id as on the main window: ids count per window, so both registrations stand side by
  // side.
  ASSERT_TRUE(messages().set_window_subclass(other, 42771, on_other.subclass()));

  messages().send_message(main, window_message::time_change);
  // Checked without waiting, so send_message must have run the subclasses before it returns.
  EXPECT_EQ(first.taken(), Messages{window_message::time_change});
  EXPECT_EQ(second.taken(), Messages{window_message::time_change});
  EXPECT_EQ(on_other.taken(), Messages{});

  // A broadcast takes no handle and must reach both windows, each subclass once.
  messages().broadcast(window_message::power_broadcast);
  EXPECT_EQ(first.taken(), Messages{window_message::power_broadcast});
  EXPECT_EQ(second.taken(), Messages{window_message::power_broadcast});
  EXPECT_EQ(on_other.taken(), Messages{window_message::power_broadcast});

  // Removal goes by window and id together, so id 7 on the same window goes on listening.
  messages().remove_window_subclass(main, 42771);
  messages().send_message(main, window_message::setting_change);
  EXPECT_EQ(first.taken(), Messages{});
  EXPECT_EQ(second.taken(), Messages{window_message::setting_change});

  // The same id again replaces the subclass.
  Seen replacing;
  ASSERT_TRUE(messages().set_window_subclass(main, 7, replacing.subclass()));
  messages().send_message(main, window_message::setting_change);
  EXPECT_EQ(second.taken(), Messages{});
  EXPECT_EQ(replacing.taken(), Messages{window_message::setting_change});
}

TEST_F(WindowMessagesContract, NoWindowAndNoSubclassAreRefused) {
  Seen seen;
  // Each of the two refusals has one bad argument: first no window with a working callback, then a
  // real window with an empty callback.
  EXPECT_FALSE(messages().set_window_subclass(0, 1, seen.subclass()));
  const WindowHandle main = published("Pylarix messages empty");
  EXPECT_FALSE(messages().set_window_subclass(main, 1, WindowMessages::Subclass()));
}

TEST_F(WindowMessagesContract, OnlyThisProcesssWindowsCanBeSubclassed) {
  auto other = backend().start("publish-window", "PylarixMessagesForeign");
  // Waiting for the other process to say "shown" ensures its window exists before the search
  // below.
  ASSERT_EQ(other->hear(), "shown");
  const auto foreign = system().desktop.find_window(std::nullopt, "PylarixMessagesForeign");
  ASSERT_TRUE(foreign.has_value());
  Seen seen;
  EXPECT_FALSE(messages().set_window_subclass(*foreign, 1, seen.subclass()));
  // Nothing is sent to another process's window.
  messages().send_message(*foreign, window_message::time_change);
  EXPECT_EQ(seen.taken(), Messages{});
}

TEST_F(WindowMessagesContract, AWithdrawnWindowTakesItsSubclassesWithIt) {
  const WindowHandle main = published("Pylarix messages withdrawn");
  Seen seen;
  ASSERT_TRUE(messages().set_window_subclass(main, 3, seen.subclass()));
  // The subclass is deliberately not removed first; withdrawing the window has to drop it, so the
  // broadcast must not reach the callback.
  system().desktop.withdraw_window(main);
  messages().broadcast(window_message::time_change);
  EXPECT_EQ(seen.taken(), Messages{});
  // Removing a subclass that went with its window must do no harm; there is no result to check.
  messages().remove_window_subclass(main, 3);
}

}  // namespace
}  // namespace platform_contract
