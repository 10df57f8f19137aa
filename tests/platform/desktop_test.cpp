#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/child_process.h"
#include "platform/host/desktop.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

using namespace std::chrono_literals;
using platform_test::ChildProcess;

class DesktopTest : public ::testing::Test {
 protected:
  WindowInfo foreign(std::string title, std::uint32_t pid = 4242) {
    WindowInfo w;
    w.title = std::move(title);
    w.class_name = "Chrome_WidgetWin_1";
    w.process_id = pid;
    w.visible = true;
    w.rect = {10, 10, 810, 610};
    return w;
  }

  TestState state;
  HostDesktop desktop{state.state()};
};

TEST_F(DesktopTest, WindowsListFrontToBackAndForegroundComesToTheFront) {
  const WindowHandle browser = state.add_window(foreign("Browser"));
  const WindowHandle game = state.add_game("cs2.exe", "Counter-Strike 2");
  std::vector<WindowInfo> list = desktop.windows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].handle, game);
  EXPECT_EQ(list[1].handle, browser);
  EXPECT_EQ(list[0].rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(desktop.foreground(), std::nullopt);

  ASSERT_TRUE(desktop.set_foreground(browser));
  EXPECT_EQ(desktop.foreground(), browser);
  EXPECT_EQ(desktop.windows().front().handle, browser);
  EXPECT_FALSE(desktop.set_foreground(0xDEAD));
}

// Queries keep the state they read while the file stays the same; every change, by this process
// or another, and the end of a publishing process still show at once.
TEST_F(DesktopTest, TheStateKeptBetweenQueriesFollowsEveryChange) {
  const std::filesystem::path file = state.folder() / "desktop";
  // As if the last change were a second old: a settled file's state is kept.
  auto settle = [&] { std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - 1s); };
  const WindowHandle browser = state.add_window(foreign("Browser"));
  const WindowHandle game = state.add_game("cs2.exe", "Counter-Strike 2");
  HostDesktop other(state.state());
  ASSERT_TRUE(desktop.set_foreground(game));
  settle();
  EXPECT_EQ(desktop.foreground(), game);
  EXPECT_EQ(desktop.foreground(), game);
  ASSERT_TRUE(other.set_foreground(browser));
  EXPECT_EQ(desktop.foreground(), browser);
  EXPECT_EQ(desktop.windows().front().handle, browser);
  settle();
  EXPECT_EQ(desktop.foreground(), browser);
  other.remove_window(browser);
  EXPECT_EQ(desktop.window(browser), std::nullopt);
  EXPECT_EQ(desktop.foreground(), std::nullopt);
  settle();
  EXPECT_EQ(desktop.windows().size(), 1u);

  // A window another process published goes with it, though the file stays as it was.
  ChildProcess publisher([&](ChildProcess::Channel& channel) {
    HostDesktop own(state.state());
    WindowInfo panel;
    panel.title = "Published";
    if (!own.publish_window(panel)) return 1;
    channel.send('p');
    channel.receive(10s);
    return 0;
  });
  ASSERT_EQ(publisher.channel().receive(), 'p');
  settle();
  EXPECT_TRUE(desktop.find_window(std::nullopt, "Published").has_value());
  EXPECT_TRUE(desktop.find_window(std::nullopt, "Published").has_value());
  publisher.channel().send('q');
  EXPECT_EQ(publisher.wait(), 0);
  EXPECT_EQ(desktop.find_window(std::nullopt, "Published"), std::nullopt);
}

TEST_F(DesktopTest, FindWindowMatchesExactlyAndSeesHiddenWindows) {
  WindowInfo main = foreign("Pylarix");
  main.visible = false;
  const WindowHandle handle = state.add_window(main);
  state.add_window(foreign("Pylarix — notes"));
  EXPECT_EQ(desktop.find_window(std::nullopt, "Pylarix"), handle);
  EXPECT_EQ(desktop.find_window(std::nullopt, "pylarix"), std::nullopt);
  EXPECT_EQ(desktop.find_window("Chrome_WidgetWin_1", "Pylarix"), handle);
  EXPECT_EQ(desktop.find_window("Other", "Pylarix"), std::nullopt);
}

TEST_F(DesktopTest, ShowCommandsChangeVisibilityAndMinimisedState) {
  const WindowHandle handle = state.add_window(foreign("Game"));
  struct Step {
    ShowCommand command;
    bool was_visible;
    bool visible;
    bool minimised;
  };
  for (const Step& s : {Step{ShowCommand::minimise, true, true, true}, Step{ShowCommand::hide, true, false, true},
                        Step{ShowCommand::restore, false, true, false}, Step{ShowCommand::hide, true, false, false},
                        Step{ShowCommand::show, false, true, false}}) {
    EXPECT_EQ(desktop.show_window(handle, s.command), s.was_visible);
    const WindowInfo info = *desktop.window(handle);
    EXPECT_EQ(info.visible, s.visible);
    EXPECT_EQ(info.minimised, s.minimised);
  }
  EXPECT_FALSE(desktop.show_window(0xDEAD, ShowCommand::show));
}

TEST_F(DesktopTest, HidingTheForegroundWindowPassesForegroundOn) {
  const WindowHandle back = state.add_window(foreign("Back"));
  const WindowHandle front = state.add_window(foreign("Front"));
  state.set_foreground(front);
  desktop.show_window(front, ShowCommand::minimise);
  EXPECT_EQ(desktop.foreground(), back);
  desktop.show_window(back, ShowCommand::hide);
  EXPECT_EQ(desktop.foreground(), std::nullopt);
}

TEST_F(DesktopTest, ClickThroughStylesReadBack) {
  WindowInfo overlay = foreign("");
  overlay.style = 0x16CF0000;  // caption, thick frame and the rest of an overlapped window
  const WindowHandle handle = state.add_window(overlay);

  const std::uint32_t style = *desktop.window_long(handle, WindowLong::style);
  EXPECT_EQ(*desktop.set_window_long(handle, WindowLong::style, (style & 0x7F3BFFFF) | window_style::popup), style);
  const std::uint32_t ex = *desktop.window_long(handle, WindowLong::ex_style);
  EXPECT_EQ(*desktop.set_window_long(handle, WindowLong::ex_style, ex | 0x080800A0), ex);
  EXPECT_TRUE(desktop.extend_frame_into_client_area(handle).ok());
  EXPECT_TRUE(desktop.set_window_pos(handle, {}, 0x37).ok());

  const WindowInfo info = *desktop.window(handle);
  EXPECT_EQ(info.style, 0x960B0000u);
  EXPECT_EQ(info.style & (window_style::caption | window_style::thick_frame), 0u);
  EXPECT_EQ(info.ex_style, window_style::ex_no_activate | window_style::ex_layered | window_style::ex_tool_window |
                               window_style::ex_transparent);
  EXPECT_EQ(info.rect, overlay.rect);  // no move, no size

  const auto gone = desktop.set_window_long(0xDEAD, WindowLong::ex_style, 0);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "Invalid window handle. (os error 1400)");
  EXPECT_EQ(desktop.window_long(0xDEAD, WindowLong::style).error().code, 1400);
}

TEST_F(DesktopTest, SetWindowPosHonoursItsFlags) {
  const WindowHandle handle = state.add_window(foreign("Crosshair"));
  ASSERT_TRUE(desktop.set_window_pos(handle, {760, 340, 1160, 740}, window_pos::no_size).ok());
  EXPECT_EQ(desktop.window(handle)->rect, (Rect{760, 340, 1560, 940}));
  ASSERT_TRUE(desktop.set_window_pos(handle, {0, 0, 400, 400}, window_pos::no_move).ok());
  EXPECT_EQ(desktop.window(handle)->rect, (Rect{760, 340, 1160, 740}));
  EXPECT_EQ(desktop.monitor_from_window(handle, MonitorDefault::none)->device, "\\\\.\\DISPLAY1");
}

TEST_F(DesktopTest, SecondInstanceRaisesTheWindowOfTheRunningOne) {
  ChildProcess first([&](ChildProcess::Channel& channel) {
    HostDesktop own(state.state());
    auto inbox = own.open_inbox();
    WindowInfo main;
    main.title = "Pylarix";
    main.class_name = "PylarixWindow";
    main.visible = false;  // in the tray
    auto published = own.publish_window(main);
    if (!inbox || !published) return 1;
    channel.send('r');
    std::vector<WindowRequest> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      for (const WindowRequest& r : (*inbox)->wait(std::stop_token{}, 1s)) seen.push_back(r);
    }
    const bool restored = seen.size() == 2 && seen[0].kind == WindowRequest::Kind::show &&
                          seen[0].show == ShowCommand::restore && seen[0].window == *published;
    const bool raised = seen.size() == 2 && seen[1].kind == WindowRequest::Kind::foreground;
    if (!restored) return 2;
    if (!raised) return 3;
    if (seen[0].from_process != static_cast<std::uint32_t>(::getppid())) return 4;
    channel.send('d');
    channel.receive(10s);
    return 0;
  });
  ASSERT_EQ(first.channel().receive(), 'r');

  // The second instance's side.
  const std::optional<WindowHandle> main = desktop.find_window(std::nullopt, "Pylarix");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(desktop.window(*main)->process_id, static_cast<std::uint32_t>(first.pid()));
  EXPECT_FALSE(desktop.show_window(*main, ShowCommand::restore));
  EXPECT_TRUE(desktop.set_foreground(*main));
  ASSERT_EQ(first.channel().receive(), 'd');
  EXPECT_TRUE(desktop.window(*main)->visible);
  EXPECT_EQ(desktop.foreground(), main);

  first.channel().send('q');
  EXPECT_EQ(first.wait(), 0);
  // A published window goes with its process.
  EXPECT_EQ(desktop.find_window(std::nullopt, "Pylarix"), std::nullopt);
  EXPECT_EQ(desktop.foreground(), std::nullopt);
}

TEST_F(DesktopTest, OwnWindowsArePublishedUpdatedAndWithdrawn) {
  auto inbox = desktop.open_inbox();
  ASSERT_TRUE(inbox.ok());
  WindowInfo overlay;
  overlay.title = "Pylarix HUD";
  auto handle = desktop.publish_window(overlay);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(desktop.window(*handle)->process_id, static_cast<std::uint32_t>(::getpid()));

  overlay.handle = *handle;
  overlay.visible = true;
  ASSERT_TRUE(desktop.update_window(overlay).ok());
  EXPECT_TRUE(desktop.window(*handle)->visible);

  // A change this process makes on its own window reaches its host too.
  ASSERT_TRUE(desktop.set_window_long(*handle, WindowLong::ex_style, window_style::ex_transparent).ok());
  const std::vector<WindowRequest> requests = (*inbox)->wait(std::stop_token{}, 1s);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, WindowRequest::Kind::set_long);
  EXPECT_EQ(requests[0].which, WindowLong::ex_style);
  EXPECT_EQ(requests[0].value, window_style::ex_transparent);

  desktop.withdraw_window(*handle);
  EXPECT_EQ(desktop.window(*handle), std::nullopt);
  EXPECT_EQ(desktop.update_window(overlay).error().code, 1400);
}

TEST_F(DesktopTest, InboxWaitEndsOnStopOrTimeOut) {
  auto inbox = desktop.open_inbox();
  ASSERT_TRUE(inbox.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE((*inbox)->wait(std::stop_token{}, 30ms).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_TRUE((*inbox)->wait(stop.get_token(), 1h).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(DesktopTest, ScriptedFailuresMakeCallsFail) {
  const WindowHandle handle = state.add_window(foreign("Game"));
  state.fail_call("window.set_foreground", 5, 1);
  EXPECT_FALSE(desktop.set_foreground(handle));
  EXPECT_TRUE(desktop.set_foreground(handle));
  state.fail_call("window.set_long", 5);
  EXPECT_EQ(desktop.set_window_long(handle, WindowLong::style, 0).error().code, 5);
}

}  // namespace
}  // namespace platform::host
