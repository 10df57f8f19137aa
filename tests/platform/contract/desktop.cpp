// Top-level windows: the program's own, published for other processes, and what those ask of
// them through the inbox; a second instance raising the first one's window. The windows of other
// programs that the simulated desktop scripts are tested beside the host back end.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/contract/backend.h"
#include "platform/contract/helpers.h"

namespace platform_contract {
namespace {

using namespace std::chrono_literals;
using namespace platform;

// Publishes windows, changes them from this process or a helper process, and checks both the
// window's state and the requests that reach the inbox. A test that listens opens its inbox before
// it publishes or changes anything, then gathers requests with collect(), which waits because they
// may come in several batches. Tests with a helper process wait for its first message or its exit
// before looking at the desktop. Handles come from publish(), where 0 stands for failure, so tests
// that depend on one check it first.
constexpr std::uint32_t overlapped = 0x00CF0000;  // WS_OVERLAPPEDWINDOW

bool has(const std::vector<WindowRequest>& requests, WindowRequest::Kind kind) {
  return std::any_of(requests.begin(), requests.end(), [&](const WindowRequest& r) { return r.kind == kind; });
}

// Looks at the show command as well as the kind, since hiding or minimising a window is also a
// request of kind show.
bool has_restore(const std::vector<WindowRequest>& requests) {
  return std::any_of(requests.begin(), requests.end(), [](const WindowRequest& r) {
    return r.kind == WindowRequest::Kind::show && r.show == ShowCommand::restore;
  });
}

// Requests as they arrive, until `done` holds for what has arrived (or a generous limit passes).
template <class Done>
std::vector<WindowRequest> collect(WindowInbox& inbox, Done done) {
  // Requests from earlier rounds stay in the list, so `done` can ask for two kinds that arrive in
  // separate waits. When the limit passes the list is returned as it stands, so callers still have
  // to check it.
  std::vector<WindowRequest> all;
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!done(all) && std::chrono::steady_clock::now() < limit) {
    // Waiting a second at a time brings the loop back to its time limit even when nothing arrives.
    // Every request of a batch is kept, including those that come after the one `done` was looking
    // for.
    for (const WindowRequest& request : inbox.wait(std::stop_token(), 1s)) all.push_back(request);
  }
  return all;
}

class DesktopContract : public Contract {
 protected:
  Desktop& desktop() { return system().desktop; }

  WindowHandle publish(const WindowInfo& info) {
    auto handle = desktop().publish_window(info);
    EXPECT_TRUE(handle.ok()) << handle.error().message;
    // Zero is the handle that names no window, so a caller can go on after a failure and test for
    // it.
    return handle.ok() ? *handle : 0;
  }

  // The window a second instance restores.
  WindowHandle publish_minimised(const std::string& title) {
    WindowInfo given = shown_window(title);
    given.minimised = true;
    return publish(given);
  }

  // A window of another process comes to the front when the system gets to it (wine activates
  // another thread's window after the call): this waits for it.
  bool comes_to_front(WindowHandle handle) {
    // The deadline turns a window that never comes forward into a failed expectation rather than a
    // test that hangs.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (desktop().foreground() != std::optional<WindowHandle>(handle)) {
      if (std::chrono::steady_clock::now() >= limit) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(DesktopContract, APublishedWindowIsListedAsItWasGivenAndGoesWhenWithdrawn) {
  const WindowInfo given = shown_window("Pylarix — Ночь");
  const WindowHandle handle = publish(given);
  ASSERT_NE(handle, 0u);

  const auto listed = desktop().windows();
  const auto entry =
      std::find_if(listed.begin(), listed.end(), [&](const WindowInfo& w) { return w.handle == handle; });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ(entry->title, given.title);
  EXPECT_EQ(entry->class_name, given.class_name);
  EXPECT_EQ(entry->process_id, backend().own_pid());
  EXPECT_EQ(entry->owner, 0u);
  EXPECT_TRUE(entry->visible);
  EXPECT_FALSE(entry->minimised);
  EXPECT_EQ(entry->rect, given.rect);
  // Masked so that only the overlapped bits have to be there; the system may add style bits of its
  // own.
  EXPECT_EQ(entry->style & overlapped, overlapped);

  EXPECT_EQ(desktop().find_window(given.class_name, given.title), std::optional<WindowHandle>(handle));
  EXPECT_EQ(desktop().find_window(std::nullopt, given.title), std::optional<WindowHandle>(handle));
  // The title is "Pylarix — Ночь", so its first word alone must find nothing.
  EXPECT_EQ(desktop().find_window(given.class_name, "Pylarix"), std::nullopt);
  EXPECT_TRUE(desktop().monitor_from_window(handle, MonitorDefault::nearest).has_value());

  desktop().withdraw_window(handle);
  EXPECT_EQ(desktop().window(handle), std::nullopt);
  EXPECT_EQ(desktop().find_window(std::nullopt, given.title), std::nullopt);
}

TEST_F(DesktopContract, FindWindowMatchesExactlyAndSeesHiddenWindows) {
  WindowInfo main = shown_window("Pylarix");
  main.visible = false;
  const WindowHandle hidden = publish(main);
  publish(shown_window("Pylarix — notes"));
  // The second window's title begins with the same word and is visible, so a search by prefix or
  // one that skips hidden windows could give the wrong handle.
  EXPECT_EQ(desktop().find_window(std::nullopt, "Pylarix"), hidden);
  EXPECT_EQ(desktop().find_window("PylarixTestWindow", "Pylarix"), hidden);
  EXPECT_EQ(desktop().find_window("Other", "Pylarix"), std::nullopt);
}

TEST_F(DesktopContract, FindWindowTellsLettersCaseApart) {
  publish(shown_window("Pylarix"));
  EXPECT_EQ(desktop().find_window(std::nullopt, "pylarix"), std::nullopt);
  EXPECT_EQ(desktop().find_window("pylarixtestwindow", "Pylarix"), std::nullopt);
}

TEST_F(DesktopContract, ShowHideStylesAndPlaceActOnTheWindow) {
  const WindowHandle handle = publish(shown_window("Pylarix overlay"));
  ASSERT_NE(handle, 0u);
  // The result tells whether the window was visible before the call, not whether the call worked,
  // which is why each step reads the state back.
  EXPECT_TRUE(desktop().show_window(handle, ShowCommand::hide));  // it was visible
  EXPECT_FALSE(desktop().window(handle)->visible);
  EXPECT_FALSE(desktop().show_window(handle, ShowCommand::show));  // it was not
  EXPECT_TRUE(desktop().window(handle)->visible);
  desktop().show_window(handle, ShowCommand::minimise);
  EXPECT_TRUE(desktop().window(handle)->minimised);
  desktop().show_window(handle, ShowCommand::restore);
  EXPECT_FALSE(desktop().window(handle)->minimised);

  const std::uint32_t click_through = window_style::ex_transparent | window_style::ex_layered;
  auto before = desktop().window_long(handle, WindowLong::ex_style);
  ASSERT_TRUE(before.ok());
  // The new bits are joined to the value just read, because the call replaces the whole style
  // word. It gives back the earlier value, which must match that reading.
  auto previous = desktop().set_window_long(handle, WindowLong::ex_style, *before | click_through);
  ASSERT_TRUE(previous.ok()) << previous.error().message;
  EXPECT_EQ(*previous, *before);
  EXPECT_EQ(*desktop().window_long(handle, WindowLong::ex_style) & click_through, click_through);

  constexpr std::uint32_t in_place = window_pos::no_zorder | window_pos::no_activate;
  ASSERT_TRUE(desktop().set_window_pos(handle, {10, 20, 310, 220}, in_place).ok());
  EXPECT_EQ(desktop().window(handle)->rect, (Rect{10, 20, 310, 220}));
  // With no_size the zero right and bottom edges are ignored and the window keeps its 300 by 200:
  // moved to 50, 60 it ends at 350, 260.
  ASSERT_TRUE(desktop().set_window_pos(handle, {50, 60, 0, 0}, window_pos::no_size | window_pos::no_zorder).ok());
  EXPECT_EQ(desktop().window(handle)->rect, (Rect{50, 60, 350, 260}));
  EXPECT_TRUE(desktop().extend_frame_into_client_area(handle).ok());
}

TEST_F(DesktopContract, CallsOnWhatIsNoWindowFail) {
  const WindowHandle gone = publish(shown_window("Pylarix gone"));
  ASSERT_NE(gone, 0u);
  desktop().withdraw_window(gone);
  // Two ways to name no window: the null handle, and one that was valid until its window was
  // withdrawn. Both have to fail alike in every call below.
  for (const WindowHandle handle : {WindowHandle{0}, gone}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(desktop().window(handle), std::nullopt);
    // False is also the answer for a window that was hidden, so this result alone can't tell a
    // caller that the handle is dead.
    EXPECT_FALSE(desktop().show_window(handle, ShowCommand::restore));
    EXPECT_FALSE(desktop().set_foreground(handle));
    const auto style = desktop().window_long(handle, WindowLong::style);
    ASSERT_FALSE(style.ok());
    EXPECT_EQ(style.error().message, "Invalid window handle. (os error 1400)");
    EXPECT_EQ(desktop().set_window_long(handle, WindowLong::style, 0).error().code, 1400);
    EXPECT_EQ(desktop().set_window_pos(handle, {0, 0, 10, 10}, 0).error().code, 1400);
    EXPECT_EQ(desktop().extend_frame_into_client_area(handle).error().code, 1400);
    EXPECT_EQ(desktop().monitor_from_window(handle, MonitorDefault::nearest), std::nullopt);
    WindowInfo info = shown_window("x");
    // An update finds its window by the handle inside the info, so the dead handle has to be put
    // there.
    info.handle = handle;
    EXPECT_EQ(desktop().update_window(info).error().code, 1400);
  }
}

TEST_F(DesktopContract, ChangesOnThePublishedWindowReachTheInboxButThePublishersUpdatesDoNot) {
  auto inbox = desktop().open_inbox();
  ASSERT_TRUE(inbox.ok());
  WindowInfo given = shown_window("Pylarix inbox test");
  const WindowHandle handle = publish(given);
  ASSERT_NE(handle, 0u);

  // Built on the current style so that the request differs from it by the transparent bit at most;
  // the same value is expected in the inbox and reused in the update further down.
  const std::uint32_t ex = *desktop().window_long(handle, WindowLong::ex_style) | window_style::ex_transparent;
  ASSERT_TRUE(desktop().set_window_long(handle, WindowLong::ex_style, ex).ok());
  // Waits for the kind wanted rather than for the first request, since one change may bring others
  // along with it.
  auto styled = collect(**inbox, [](const auto& all) { return has(all, WindowRequest::Kind::set_long); });
  const auto style = std::find_if(styled.begin(), styled.end(),
                                  [](const WindowRequest& r) { return r.kind == WindowRequest::Kind::set_long; });
  ASSERT_NE(style, styled.end());
  EXPECT_EQ(style->window, handle);
  EXPECT_EQ(style->which, WindowLong::ex_style);
  EXPECT_EQ(style->value, ex);

  ASSERT_TRUE(desktop().set_window_pos(handle, {0, 0, 200, 100}, window_pos::no_zorder | window_pos::no_activate).ok());
  auto placed = collect(**inbox, [](const auto& all) { return has(all, WindowRequest::Kind::set_pos); });
  const auto place = std::find_if(placed.begin(), placed.end(),
                                  [](const WindowRequest& r) { return r.kind == WindowRequest::Kind::set_pos; });
  ASSERT_NE(place, placed.end());
  EXPECT_EQ(place->rect, (Rect{0, 0, 200, 100}));

  // The publisher's own update, then a marker change: the marker is the next thing heard.
  given.handle = handle;
  given.title = "Pylarix inbox test, renamed";
  given.rect = {30, 30, 330, 230};
  // `given` still holds the extended style from before the change above; without this line the
  // update would hand the old value back to the window.
  given.ex_style = ex;
  ASSERT_TRUE(desktop().update_window(given).ok());
  const auto updated = desktop().window(handle);
  EXPECT_EQ(updated->title, given.title);
  EXPECT_EQ(updated->rect, given.rect);
  EXPECT_TRUE(updated->visible);
  constexpr std::uint32_t clip_children = 0x02000000;  // WS_CLIPCHILDREN
  ASSERT_TRUE(desktop().set_window_long(handle, WindowLong::style, updated->style | clip_children).ok());
  // Any request ends this wait. Had the update been reported, its request would be at the front,
  // ahead of the marker's, and the two checks below would fail.
  auto after = collect(**inbox, [](const auto& all) { return !all.empty(); });
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().kind, WindowRequest::Kind::set_long);
  EXPECT_EQ(after.front().which, WindowLong::style);
}

TEST_F(DesktopContract, InboxWaitEndsOnStopOrTimeOut) {
  auto inbox = desktop().open_inbox();
  ASSERT_TRUE(inbox.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE((*inbox)->wait(std::stop_token{}, 30ms).empty());
  // The lower bound catches a wait that comes back empty at once instead of lasting its time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The wait is for an hour, so only the stop can end it within the 10 s. An empty list is the
  // answer to a stop as it is to a time-out.
  EXPECT_TRUE((*inbox)->wait(stop.get_token(), 1h).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// What a second instance does to the running one's window: the window comes back and to the
// front, and the running one's inbox hears of both.
TEST_F(DesktopContract, ASecondProcessRestoresThePublishedWindowAndTheInboxHearsOfIt) {
  auto inbox = desktop().open_inbox();
  ASSERT_TRUE(inbox.ok());
  const WindowHandle handle = publish_minimised("Pylarix restore test");
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(desktop().window(handle)->minimised);

  // The helper finds the window by its title alone, so this has to be the title published above.
  auto second = backend().start("restore-window", "Pylarix restore test");
  EXPECT_EQ(second->wait(), 0);
  // Both kinds are awaited together because the restore and the raise are separate requests and
  // may come in different batches.
  const auto requests =
      collect(**inbox, [](const auto& all) { return has_restore(all) && has(all, WindowRequest::Kind::foreground); });
  for (const WindowRequest& request : requests) EXPECT_EQ(request.window, handle);
  EXPECT_TRUE(has_restore(requests));
  EXPECT_TRUE(has(requests, WindowRequest::Kind::foreground));
  // Read only after the inbox has heard of the restore, so the window has had time to change.
  EXPECT_FALSE(desktop().window(handle)->minimised);
  EXPECT_TRUE(comes_to_front(handle));
}

TEST_F(DesktopContract, TheInboxSaysWhichProcessAsked) {
  auto inbox = desktop().open_inbox();
  ASSERT_TRUE(inbox.ok());
  // The inbox is already open at this point, so nothing the helper asks can come before there is
  // someone to hear it.
  ASSERT_NE(publish_minimised("Pylarix asker test"), 0u);
  auto second = backend().start("restore-window", "Pylarix asker test");
  const std::uint32_t asker = second->pid();
  EXPECT_EQ(second->wait(), 0);
  const auto requests = collect(**inbox, [](const auto& all) { return has_restore(all); });
  ASSERT_TRUE(has_restore(requests));
  // The asker's id must be on each request gathered, not just on the restore.
  for (const WindowRequest& request : requests) EXPECT_EQ(request.from_process, asker);
}

// The running instance in the second process this time, its window in the tray; this process
// is the second instance.
TEST_F(DesktopContract, TheSecondInstanceRaisesTheWindowOfTheRunningOne) {
  auto first = backend().start("first-instance", "Pylarix");
  // Hearing this first makes sure the window exists; a search made earlier could miss it.
  ASSERT_EQ(first->hear(), "published");

  const std::optional<WindowHandle> main = desktop().find_window(std::nullopt, "Pylarix");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(desktop().window(*main)->process_id, first->pid());
  // False because the window was hidden, not because the call failed: the checks below see it
  // visible and in front.
  EXPECT_FALSE(desktop().show_window(*main, ShowCommand::restore));
  EXPECT_TRUE(desktop().set_foreground(*main));
  // The running instance reports what its inbox heard, and the order counts: restored first, then
  // raised.
  EXPECT_EQ(first->hear(), "restore, then raised");
  EXPECT_TRUE(desktop().window(*main)->visible);
  EXPECT_TRUE(comes_to_front(*main));

  first->say("quit");
  EXPECT_EQ(first->wait(), 0);
  // A published window goes with its process.
  EXPECT_EQ(desktop().find_window(std::nullopt, "Pylarix"), std::nullopt);
  // The old handle is tried as well as the title, since a handle kept from before must not outlive
  // the window's process.
  EXPECT_EQ(desktop().window(*main), std::nullopt);
  EXPECT_EQ(desktop().foreground(), std::nullopt);
}

TEST_F(DesktopContract, AnotherProcesssWindowCarriesItsProcessIdAndIsNotOursToUpdate) {
  auto other = backend().start("publish-window", "PylarixForeignWindow");
  ASSERT_EQ(other->hear(), "shown");
  auto found = desktop().find_window("PylarixChildWindow", "PylarixForeignWindow");
  ASSERT_TRUE(found.has_value());
  const auto info = desktop().window(*found);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->process_id, other->pid());
  const auto listed = desktop().windows();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const WindowInfo& w) {
    return w.handle == *found && w.process_id == other->pid();
  }));
  EXPECT_TRUE(desktop().set_foreground(*found));
  EXPECT_TRUE(comes_to_front(*found));

  WindowInfo theirs = *info;
  // Everything else is copied from the live window, so the refusal can only come from whose window
  // it is.
  theirs.title = "taken";
  EXPECT_EQ(desktop().update_window(theirs).error().code, 1400);
  desktop().withdraw_window(*found);
  // Withdrawing another process's window has no effect: it is still there, and its title shows
  // that the refused update left nothing behind.
  EXPECT_EQ(desktop().window(*found)->title, "PylarixForeignWindow");

  // It goes with its process.
  other->kill();
  // The exit is awaited so that the search doesn't run while the killed process is still going
  // down.
  other->wait();
  EXPECT_EQ(desktop().find_window("PylarixChildWindow", "PylarixForeignWindow"), std::nullopt);
}

}  // namespace
}  // namespace platform_contract
