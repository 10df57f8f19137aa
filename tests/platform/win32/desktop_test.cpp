// The Win32 desktop's way of publishing that no other back end has: windows kept off the screen,
// what the Windows program publishes while its pages have no window of their own. What every
// back end does with published windows is in contract/desktop.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/contract/helpers.h"
#include "platform/win32/desktop.h"
#include "platform/win32/child.h"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;
using platform_contract::shown_window;

bool is_show(const WindowRequest& r, ShowCommand command) {
  return r.kind == WindowRequest::Kind::show && r.show == command;
}

// Requests as they arrive, until one is the show asked (or a generous limit passes).
std::vector<WindowRequest> until_show(WindowInbox& inbox, ShowCommand command) {
  std::vector<WindowRequest> all;
  const auto limit = std::chrono::steady_clock::now() + 30s;
  auto heard = [&] { return std::any_of(all.begin(), all.end(), [&](const WindowRequest& r) { return is_show(r, command); }); };
  while (!heard() && std::chrono::steady_clock::now() < limit) {
    for (const WindowRequest& request : inbox.wait(std::stop_token(), 1s)) all.push_back(request);
  }
  return all;
}

// Found, styled and placed as given, and asked to show by another process, yet never on the
// screen nor in front.
TEST(Win32Desktop, AWindowKeptOffTheScreenIsNeverMappedButHearsWhatIsAskedOfIt) {
  Win32Desktop desktop(Win32Desktop::Published::off_screen);
  auto inbox = desktop.open_inbox();
  ASSERT_TRUE(inbox.ok());
  WindowInfo given = shown_window("Pylarix off the screen");
  given.visible = false;
  auto handle = desktop.publish_window(given);
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  EXPECT_EQ(desktop.find_window(std::nullopt, given.title), std::optional<WindowHandle>(*handle));

  // shown by its publisher, placed and styled: still unmapped
  given.handle = *handle;
  given.visible = true;
  given.rect = {10, 20, 610, 420};
  given.ex_style = window_style::ex_transparent;
  ASSERT_TRUE(desktop.update_window(given).ok());
  auto published = desktop.window(*handle);
  ASSERT_TRUE(published.has_value());
  EXPECT_FALSE(published->visible);
  EXPECT_EQ(published->rect, given.rect);
  EXPECT_EQ(published->ex_style & window_style::ex_transparent, window_style::ex_transparent);
  EXPECT_FALSE(desktop.set_foreground(*handle));

  // hidden by its publisher, then restored as a second instance does: the inbox hears the restore
  given.visible = false;
  ASSERT_TRUE(desktop.update_window(given).ok());
  platform_test::Child second("restore-window", "\"Pylarix off the screen\"");
  second.wait();
  const auto restored = until_show(**inbox, ShowCommand::restore);
  EXPECT_TRUE(std::any_of(restored.begin(), restored.end(),
                          [](const WindowRequest& r) { return is_show(r, ShowCommand::restore); }));
  for (const WindowRequest& request : restored) EXPECT_EQ(request.window, *handle);
  EXPECT_FALSE(desktop.window(*handle)->visible);

  // minimised by a call of this process's own: heard as a minimise, still unmapped
  EXPECT_FALSE(desktop.show_window(*handle, ShowCommand::minimise));
  const auto minimised = until_show(**inbox, ShowCommand::minimise);
  EXPECT_TRUE(std::any_of(minimised.begin(), minimised.end(),
                          [](const WindowRequest& r) { return is_show(r, ShowCommand::minimise); }));
  EXPECT_FALSE(desktop.window(*handle)->visible);
}

}  // namespace
}  // namespace platform::win32
