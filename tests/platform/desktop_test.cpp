// The windows of other programs on the simulated desktop, as tests script them; what every back
// end does with the program's own windows is in contract/desktop.cpp.
#include <gtest/gtest.h>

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
  // A visible window of another program. The rectangle holds edges, not a size: 10 to 810 and 10
  // to 610 make it 800 × 600, which the positioning test relies on.
  WindowInfo foreign(std::string title, std::uint32_t pid = 4242) {
    WindowInfo w;
    w.title = std::move(title);
    w.class_name = "Chrome_WidgetWin_1";
    w.process_id = pid;
    w.visible = true;
    w.rect = {10, 10, 810, 610};
    return w;
  }

  // Must come before the desktop, which is built from this state.
  TestState state;
  HostDesktop desktop{state.state()};
};

TEST_F(DesktopTest, WindowsListFrontToBackAndForegroundComesToTheFront) {
  const WindowHandle browser = state.add_window(foreign("Browser"));
  const WindowHandle game = state.add_game("cs2.exe", "Counter-Strike 2");
  std::vector<WindowInfo> list = desktop.windows();
  ASSERT_EQ(list.size(), 2u);
  // The window added last stands in front.
  EXPECT_EQ(list[0].handle, game);
  EXPECT_EQ(list[1].handle, browser);
  EXPECT_EQ(list[0].rect, (Rect{0, 0, 1920, 1080}));
  // Being in front is not the same as being in the foreground: adding windows gives none of them
  // that role.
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
  // A second object over the same state plays the part of another writer, whose changes the first
  // object can learn of through what they share.
  HostDesktop other(state.state());
  ASSERT_TRUE(desktop.set_foreground(game));
  settle();
  EXPECT_EQ(desktop.foreground(), game);
  // Asked twice so that the second answer can come from the kept state and must equal the first.
  EXPECT_EQ(desktop.foreground(), game);
  ASSERT_TRUE(other.set_foreground(browser));
  // The first object had just kept a state with the game in the foreground, so a stale copy would
  // show up here.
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
    // Built inside the child, so that the window belongs to the child's process and ends with it.
    HostDesktop own(state.state());
    WindowInfo panel;
    panel.title = "Published";
    if (!own.publish_window(panel)) return 1;
    // The first byte tells the parent that the window is published. The child then stays alive
    // until the parent answers, or for ten seconds at most, so that a failed parent cannot leave
    // it waiting for good.
    channel.send('p');
    channel.receive(10s);
    return 0;
  });
  ASSERT_EQ(publisher.channel().receive(), 'p');
  // Backdated after the child's write, so the searches below work with a state that may be kept.
  settle();
  EXPECT_TRUE(desktop.find_window(std::nullopt, "Published").has_value());
  EXPECT_TRUE(desktop.find_window(std::nullopt, "Published").has_value());
  publisher.channel().send('q');
  EXPECT_EQ(publisher.wait(), 0);
  // The child exited without withdrawing its window, so the desktop has to notice that the
  // publisher has ended.
  EXPECT_EQ(desktop.find_window(std::nullopt, "Published"), std::nullopt);
}

TEST_F(DesktopTest, FindWindowMatchesExactlyAndSeesHiddenWindows) {
  WindowInfo main = foreign("Pylarix");
  main.visible = false;
  const WindowHandle handle = state.add_window(main);
  // Added later and so in front: a search by prefix would find this window first.
  state.add_window(foreign("Pylarix — notes"));
  EXPECT_EQ(desktop.find_window(std::nullopt, "Pylarix"), handle);
  EXPECT_EQ(desktop.find_window(std::nullopt, "pylarix"), std::nullopt);
  EXPECT_EQ(desktop.find_window("Chrome_WidgetWin_1", "Pylarix"), handle);
  EXPECT_EQ(desktop.find_window("Other", "Pylarix"), std::nullopt);
}

TEST_F(DesktopTest, ShowCommandsChangeVisibilityAndMinimisedState) {
  const WindowHandle handle = state.add_window(foreign("Game"));
  // One row of the sequence: the command, the visibility before it, which is what show_window
  // returns, and the state it leaves.
  struct Step {
    ShowCommand command;
    bool was_visible;
    bool visible;
    bool minimised;
  };
  // The rows build on each other. Minimising leaves the window visible but minimised; hiding it
  // then keeps the minimised mark; restoring returns false because it was hidden, and sets it
  // visible and not minimised. The last two rows hide and show it without minimising.
  for (const Step& s : {Step{ShowCommand::minimise, true, true, true}, Step{ShowCommand::hide, true, false, true},
                        Step{ShowCommand::restore, false, true, false}, Step{ShowCommand::hide, true, false, false},
                        Step{ShowCommand::show, false, true, false}}) {
    EXPECT_EQ(desktop.show_window(handle, s.command), s.was_visible);
    const WindowInfo info = *desktop.window(handle);
    EXPECT_EQ(info.visible, s.visible);
    EXPECT_EQ(info.minimised, s.minimised);
  }
  // An unknown handle gives false, the same answer as for a window that was hidden.
  EXPECT_FALSE(desktop.show_window(0xDEAD, ShowCommand::show));
}

TEST_F(DesktopTest, HidingTheForegroundWindowPassesForegroundOn) {
  const WindowHandle back = state.add_window(foreign("Back"));
  const WindowHandle front = state.add_window(foreign("Front"));
  state.set_foreground(front);
  // A minimised window still counts as visible, yet it must give up the foreground to the next
  // window.
  desktop.show_window(front, ShowCommand::minimise);
  EXPECT_EQ(desktop.foreground(), back);
  desktop.show_window(back, ShowCommand::hide);
  // The other window is still minimised, so none is left to take over.
  EXPECT_EQ(desktop.foreground(), std::nullopt);
}

TEST_F(DesktopTest, ClickThroughStylesReadBack) {
  WindowInfo overlay = foreign("");
  overlay.style = 0x16CF0000;  // caption, thick frame and the rest of an overlapped window
  const WindowHandle handle = state.add_window(overlay);

  const std::uint32_t style = *desktop.window_long(handle, WindowLong::style);
  // The mask clears the caption and thick frame bits: 0x16CF0000 becomes 0x160B0000, and adding
  // popup gives the 0x960B0000 expected below. The call returns the style from before the change.
  EXPECT_EQ(*desktop.set_window_long(handle, WindowLong::style, (style & 0x7F3BFFFF) | window_style::popup), style);
  const std::uint32_t ex = *desktop.window_long(handle, WindowLong::ex_style);
  // The four bits in 0x080800A0 are the named styles compared below; that exact match also
  // requires that no other bits were set before.
  EXPECT_EQ(*desktop.set_window_long(handle, WindowLong::ex_style, ex | 0x080800A0), ex);
  EXPECT_TRUE(desktop.extend_frame_into_client_area(handle).ok());
  // The flags include no move and no size, so the empty rectangle must be ignored.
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
  // With no_size just the top left corner counts. The window keeps its 800 × 600, so the right
  // edge is 760 + 800 = 1560 and the bottom 340 + 600 = 940.
  ASSERT_TRUE(desktop.set_window_pos(handle, {760, 340, 1160, 740}, window_pos::no_size).ok());
  EXPECT_EQ(desktop.window(handle)->rect, (Rect{760, 340, 1560, 940}));
  // With no_move the corner stays at (760, 340) and the new size is 400 × 400, giving 1160 and
  // 740.
  ASSERT_TRUE(desktop.set_window_pos(handle, {0, 0, 400, 400}, window_pos::no_move).ok());
  EXPECT_EQ(desktop.window(handle)->rect, (Rect{760, 340, 1160, 740}));
  EXPECT_EQ(desktop.monitor_from_window(handle, MonitorDefault::none)->device, "\\\\.\\DISPLAY1");
}

TEST_F(DesktopTest, ScriptedFailuresMakeCallsFail) {
  const WindowHandle handle = state.add_window(foreign("Game"));
  // Limited to one call, so the same request succeeds straight afterwards.
  state.fail_call("window.set_foreground", 5, 1);
  EXPECT_FALSE(desktop.set_foreground(handle));
  EXPECT_TRUE(desktop.set_foreground(handle));
  state.fail_call("window.set_long", 5);
  EXPECT_EQ(desktop.set_window_long(handle, WindowLong::style, 0).error().code, 5);
}

// Changes under a hold: this object sees each at once, the file none until the release, which
// writes what the same changes without a hold would have left; another writer waits for it.
TEST_F(DesktopTest, AHoldWritesItsChangesOnceAtTheRelease) {
  // A second, separate state takes the same changes without a hold and serves as the reference for
  // the file's contents.
  TestState plain_state;
  HostDesktop plain{plain_state.state()};
  const std::filesystem::path file = state.state().root() / "desktop";
  // Runs on both desktops so that they go through identical steps. An ASSERT that fails in here
  // leaves the lambda, not the test. The published handle is copied into the window before the
  // update, which needs it to find the window. The result is a hidden "Pylarix" and a "HUD" in the
  // foreground.
  const auto changes = [this](HostDesktop& d) {
    WindowInfo own = foreign("Pylarix");
    auto handle = d.publish_window(own);
    ASSERT_TRUE(handle);
    own.handle = *handle;
    own.rect = {0, 0, 300, 200};
    ASSERT_TRUE(d.update_window(own));
    ASSERT_TRUE(d.set_window_long(*handle, WindowLong::ex_style, 0x20));
    EXPECT_TRUE(d.show_window(*handle, ShowCommand::hide));
    auto second = d.publish_window(foreign("HUD"));
    ASSERT_TRUE(second);
    EXPECT_TRUE(d.set_foreground(*second));
  };
  // Both states must start alike, as their files are compared in full at the end.
  state.add_window(foreign("Game"));
  plain_state.add_window(foreign("Game"));
  // Taken after the set-up write and before the hold, so any later difference comes from the held
  // changes.
  const auto before = std::filesystem::last_write_time(file);
  const std::optional<std::string> text_before = read_text_file(file);

  auto hold = desktop.hold_writes();
  changes(desktop);
  changes(plain);
  EXPECT_EQ(read_text_file(file), text_before) << "nothing written while held";
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  ASSERT_EQ(desktop.windows().size(), 3u) << "the held state answers the queries";
  EXPECT_EQ(desktop.windows().front().title, "HUD");
  // Front to back the list is HUD, Pylarix, Game, so index 1 is the window whose style was
  // changed. It is hidden by now but still listed.
  EXPECT_EQ(desktop.window(desktop.windows()[1].handle)->ex_style, 0x20u);

  const std::filesystem::path lock = state.state().root() / "desktop.lock";
  // Tried rather than waited for, since the hold is released further down this same thread and
  // waiting would hang. The lock taken after the release is a temporary and is gone again by the
  // end of its statement.
  EXPECT_FALSE(FileLock::try_lock(lock, FileLock::Mode::exclusive).held()) << "another writer waits for the release";
  hold.release();
  EXPECT_TRUE(FileLock::try_lock(lock, FileLock::Mode::exclusive).held());
  auto written = read_text_file(file);
  ASSERT_TRUE(written);
  EXPECT_NE(written, text_before);
  EXPECT_EQ(written, read_text_file(plain_state.state().root() / "desktop"))
      << "the file the same changes leave without a hold";
  // A new object has nothing kept from the hold, so its three windows come from what was written.
  ASSERT_EQ(HostDesktop(state.state()).windows().size(), 3u);
  const auto once = std::filesystem::last_write_time(file);
  // A second release must do nothing; the unchanged file time shows that it wrote nothing.
  hold.release();
  EXPECT_EQ(std::filesystem::last_write_time(file), once) << "released once";
}

}  // namespace
}  // namespace platform::host
