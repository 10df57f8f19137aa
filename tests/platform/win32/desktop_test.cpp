#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "child.h"
#include "platform/win32/desktop.h"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;

WindowInfo shown_window(std::string title) {
  WindowInfo info;
  info.title = std::move(title);
  info.class_name = "PylarixTestWindow";
  info.visible = true;
  info.rect = {100, 120, 500, 420};
  info.style = WS_OVERLAPPEDWINDOW;
  return info;
}

// Requests as they arrive, until `done` holds for what has arrived (or a generous limit passes).
template <class Done>
std::vector<WindowRequest> collect(WindowInbox& inbox, Done done) {
  std::vector<WindowRequest> all;
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!done(all) && std::chrono::steady_clock::now() < limit) {
    for (const WindowRequest& request : inbox.wait(std::stop_token(), 1s)) all.push_back(request);
  }
  return all;
}

// wine activates another thread's window later, not within the call: this waits for it.
bool comes_to_front(Desktop& desktop, WindowHandle handle) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (desktop.foreground() != std::optional<WindowHandle>(handle)) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    ::Sleep(1);
  }
  return true;
}

bool has(const std::vector<WindowRequest>& requests, WindowRequest::Kind kind) {
  return std::any_of(requests.begin(), requests.end(), [&](const WindowRequest& r) { return r.kind == kind; });
}

TEST(Win32Desktop, APublishedWindowIsListedAsItWasGivenAndGoesWhenWithdrawn) {
  Win32Desktop desktop;
  const WindowInfo given = shown_window("Pylarix — Ночь");
  auto handle = desktop.publish_window(given);
  ASSERT_TRUE(handle.ok()) << handle.error().message;

  const auto listed = desktop.windows();
  const auto entry = std::find_if(listed.begin(), listed.end(), [&](const WindowInfo& w) { return w.handle == *handle; });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ(entry->title, given.title);
  EXPECT_EQ(entry->class_name, given.class_name);
  EXPECT_EQ(entry->process_id, ::GetCurrentProcessId());
  EXPECT_EQ(entry->owner, 0u);
  EXPECT_TRUE(entry->visible);
  EXPECT_FALSE(entry->minimised);
  EXPECT_EQ(entry->rect, given.rect);
  EXPECT_EQ(entry->style & WS_OVERLAPPEDWINDOW, static_cast<std::uint32_t>(WS_OVERLAPPEDWINDOW));

  EXPECT_EQ(desktop.find_window(given.class_name, given.title), std::optional<WindowHandle>(*handle));
  EXPECT_EQ(desktop.find_window(std::nullopt, given.title), std::optional<WindowHandle>(*handle));
  EXPECT_EQ(desktop.find_window(given.class_name, "Pylarix"), std::nullopt);
  EXPECT_TRUE(desktop.monitor_from_window(*handle, MonitorDefault::nearest).has_value());

  desktop.withdraw_window(*handle);
  EXPECT_EQ(desktop.window(*handle), std::nullopt);
  EXPECT_EQ(desktop.find_window(std::nullopt, given.title), std::nullopt);
}

TEST(Win32Desktop, ShowHideStylesAndPlaceActOnTheWindow) {
  Win32Desktop desktop;
  auto handle = desktop.publish_window(shown_window("Pylarix overlay"));
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  EXPECT_TRUE(desktop.show_window(*handle, ShowCommand::hide));   // it was visible
  EXPECT_FALSE(desktop.window(*handle)->visible);
  EXPECT_FALSE(desktop.show_window(*handle, ShowCommand::show));  // it was not
  EXPECT_TRUE(desktop.window(*handle)->visible);
  desktop.show_window(*handle, ShowCommand::minimise);
  EXPECT_TRUE(desktop.window(*handle)->minimised);
  desktop.show_window(*handle, ShowCommand::restore);
  EXPECT_FALSE(desktop.window(*handle)->minimised);

  const std::uint32_t click_through = window_style::ex_transparent | window_style::ex_layered;
  auto before = desktop.window_long(*handle, WindowLong::ex_style);
  ASSERT_TRUE(before.ok());
  auto previous = desktop.set_window_long(*handle, WindowLong::ex_style, *before | click_through);
  ASSERT_TRUE(previous.ok()) << previous.error().message;
  EXPECT_EQ(*previous, *before);
  EXPECT_EQ(*desktop.window_long(*handle, WindowLong::ex_style) & click_through, click_through);

  ASSERT_TRUE(desktop.set_window_pos(*handle, {10, 20, 310, 220}, window_pos::no_zorder | window_pos::no_activate).ok());
  EXPECT_EQ(desktop.window(*handle)->rect, (Rect{10, 20, 310, 220}));
  ASSERT_TRUE(desktop.set_window_pos(*handle, {50, 60, 0, 0}, window_pos::no_size | window_pos::no_zorder).ok());
  EXPECT_EQ(desktop.window(*handle)->rect, (Rect{50, 60, 350, 260}));
}

TEST(Win32Desktop, CallsOnWhatIsNoWindowFail) {
  Win32Desktop desktop;
  auto gone = desktop.publish_window(shown_window("Pylarix gone"));
  ASSERT_TRUE(gone.ok());
  desktop.withdraw_window(*gone);
  for (const WindowHandle handle : {WindowHandle{0}, *gone}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(desktop.window(handle), std::nullopt);
    EXPECT_FALSE(desktop.show_window(handle, ShowCommand::restore));
    EXPECT_FALSE(desktop.set_foreground(handle));
    EXPECT_EQ(desktop.window_long(handle, WindowLong::style).error().code, 1400);
    EXPECT_EQ(desktop.set_window_long(handle, WindowLong::style, 0).error().code, 1400);
    EXPECT_EQ(desktop.set_window_pos(handle, {0, 0, 10, 10}, 0).error().code, 1400);
    EXPECT_EQ(desktop.extend_frame_into_client_area(handle).error().code, 1400);
    EXPECT_EQ(desktop.monitor_from_window(handle, MonitorDefault::nearest), std::nullopt);
    WindowInfo info = shown_window("x");
    info.handle = handle;
    EXPECT_EQ(desktop.update_window(info).error().code, 1400);
  }
}

TEST(Win32Desktop, ASecondProcessRestoresThePublishedWindowAndTheInboxHearsOfIt) {
  Win32Desktop desktop;
  auto inbox = desktop.open_inbox();
  ASSERT_TRUE(inbox.ok());
  WindowInfo given = shown_window("Pylarix restore test");
  given.minimised = true;
  auto handle = desktop.publish_window(given);
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  ASSERT_TRUE(desktop.window(*handle)->minimised);

  platform_test::Child second("restore-window", "\"Pylarix restore test\"");
  EXPECT_EQ(second.wait(), 0);
  const auto requests = collect(**inbox, [](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const WindowRequest& r) {
      return r.kind == WindowRequest::Kind::show && r.show == ShowCommand::restore;
    }) && has(all, WindowRequest::Kind::foreground);
  });
  for (const WindowRequest& request : requests) EXPECT_EQ(request.window, *handle);
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const WindowRequest& r) {
    return r.kind == WindowRequest::Kind::show && r.show == ShowCommand::restore;
  }));
  EXPECT_TRUE(has(requests, WindowRequest::Kind::foreground));
  EXPECT_FALSE(desktop.window(*handle)->minimised);
  EXPECT_TRUE(comes_to_front(desktop, *handle));
}

TEST(Win32Desktop, ChangesOnThePublishedWindowReachTheInboxButThePublishersUpdatesDoNot) {
  Win32Desktop desktop;
  auto inbox = desktop.open_inbox();
  ASSERT_TRUE(inbox.ok());
  WindowInfo given = shown_window("Pylarix inbox test");
  auto handle = desktop.publish_window(given);
  ASSERT_TRUE(handle.ok()) << handle.error().message;

  const std::uint32_t ex = *desktop.window_long(*handle, WindowLong::ex_style) | window_style::ex_transparent;
  ASSERT_TRUE(desktop.set_window_long(*handle, WindowLong::ex_style, ex).ok());
  auto styled = collect(**inbox, [](const auto& all) { return has(all, WindowRequest::Kind::set_long); });
  ASSERT_TRUE(has(styled, WindowRequest::Kind::set_long));
  const auto style = *std::find_if(styled.begin(), styled.end(),
                                   [](const WindowRequest& r) { return r.kind == WindowRequest::Kind::set_long; });
  EXPECT_EQ(style.which, WindowLong::ex_style);
  EXPECT_EQ(style.value, ex);

  ASSERT_TRUE(desktop.set_window_pos(*handle, {0, 0, 200, 100}, window_pos::no_zorder | window_pos::no_activate).ok());
  auto placed = collect(**inbox, [](const auto& all) { return has(all, WindowRequest::Kind::set_pos); });
  const auto place = std::find_if(placed.begin(), placed.end(),
                                  [](const WindowRequest& r) { return r.kind == WindowRequest::Kind::set_pos; });
  ASSERT_NE(place, placed.end());
  EXPECT_EQ(place->rect, (Rect{0, 0, 200, 100}));

  // The publisher's own update, then a marker change: the marker is the next thing heard.
  given.handle = *handle;
  given.title = "Pylarix inbox test, renamed";
  given.rect = {30, 30, 330, 230};
  given.ex_style = ex;
  ASSERT_TRUE(desktop.update_window(given).ok());
  const auto updated = desktop.window(*handle);
  EXPECT_EQ(updated->title, given.title);
  EXPECT_EQ(updated->rect, given.rect);
  EXPECT_TRUE(updated->visible);
  ASSERT_TRUE(desktop.set_window_long(*handle, WindowLong::style, updated->style | WS_CLIPCHILDREN).ok());
  auto after = collect(**inbox, [](const auto& all) { return !all.empty(); });
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().kind, WindowRequest::Kind::set_long);
  EXPECT_EQ(after.front().which, WindowLong::style);
}

TEST(Win32Desktop, AnotherProcesssWindowCarriesItsProcessIdAndIsNotOursToUpdate) {
  Win32Desktop desktop;
  platform_test::Child other("publish-window", "PylarixForeignWindow");
  ASSERT_EQ(other.hear(), "shown");
  auto found = desktop.find_window("PylarixChildWindow", "PylarixForeignWindow");
  ASSERT_TRUE(found.has_value());
  const auto info = desktop.window(*found);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->process_id, other.pid());
  const auto listed = desktop.windows();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const WindowInfo& w) {
    return w.handle == *found && w.process_id == other.pid();
  }));
  EXPECT_TRUE(desktop.set_foreground(*found));
  EXPECT_TRUE(comes_to_front(desktop, *found));

  WindowInfo theirs = *info;
  theirs.title = "taken";
  EXPECT_EQ(desktop.update_window(theirs).error().code, 1400);
  desktop.withdraw_window(*found);
  EXPECT_EQ(desktop.window(*found)->title, "PylarixForeignWindow");
}

TEST(Win32Desktop, TheFrameExtendsIntoTheClientArea) {
  Win32Desktop desktop;
  auto handle = desktop.publish_window(shown_window("Pylarix frame test"));
  ASSERT_TRUE(handle.ok());
  auto extended = desktop.extend_frame_into_client_area(*handle);
  EXPECT_TRUE(extended.ok()) << extended.error().message;
}

}  // namespace
}  // namespace platform::win32
