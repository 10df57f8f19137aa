// The switcher's Windows port against the system it runs on (wine here): displays, events,
// processes and the kept session.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "display_switcher/win32/win32_port.h"
#include "platform/win32/displays.h"

namespace display_switcher {
namespace {

// Widens byte by byte, which is right for ASCII only.
std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(SwitcherWin32Port, ThePrimaryDisplayListsItsCurrentModeAndTestsIt) {
  Win32Port port;
  std::optional<Device> primary;
  // Stops at the first attached display, as index 0 need not be attached; an empty result ends the
  // loop, and the assertion below catches the case of none.
  for (std::uint32_t i = 0; auto device = port.display_device(i); ++i) {
    if (device->state_flags & kAttachedToDesktop) {
      primary = device;
      break;
    }
  }
  ASSERT_TRUE(primary.has_value());
  const std::optional<DevMode> current = port.current_mode(primary->name);
  ASSERT_TRUE(current.has_value());
  EXPECT_GT(current->pels_width, 0u);
  bool listed = false;
  for (std::uint32_t i = 0; auto mode = port.listed_mode(primary->name, i); ++i) {
    // Compares the size alone, so an entry with another depth or refresh rate also counts.
    listed = listed || (mode->pels_width == current->pels_width && mode->pels_height == current->pels_height);
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(port.current_mode(u"\\\\.\\DISPLAY99"), std::nullopt);

  DevMode same = *current;
  // Limits the request to the size, so the answer does not hang on the rate, depth or orientation
  // of the current mode.
  same.fields = field::pels_width | field::pels_height;
  EXPECT_EQ(port.change_mode(primary->name, same, kTest), kChangeSuccessful);
  // A size no ordinary display offers, to show that a test can also be refused. Nothing is
  // switched, as both calls only test.
  DevMode odd = same;
  odd.pels_width = 1237;
  odd.pels_height = 311;
  EXPECT_NE(port.change_mode(primary->name, odd, kTest), kChangeSuccessful);
}

// The port reads the modes the platform's displays read, every field in its place.
TEST(SwitcherWin32Port, ItsModesAreThePlatformsModes) {
  Win32Port port;
  platform::win32::Win32Displays displays;
  const auto same = [](const DevMode& ours, const platform::DisplayMode& theirs) {
    // The values are given by position, so two members swapped in either reader show up as a
    // difference. The literal leaves system_record empty while the port fills it for the current
    // mode, so this relies on == not comparing that member.
    return ours == DevMode{theirs.fields,        theirs.bits_per_pixel, theirs.width,       theirs.height,
                           theirs.display_flags, theirs.frequency,      theirs.orientation, theirs.fixed_output};
  };
  const std::optional<DevMode> current = port.current_mode(u"\\\\.\\DISPLAY1");
  const std::optional<platform::DisplayMode> theirs = displays.current_mode("\\\\.\\DISPLAY1");
  ASSERT_TRUE(current.has_value());
  ASSERT_TRUE(theirs.has_value());
  EXPECT_TRUE(same(*current, *theirs));
  const std::vector<platform::DisplayMode> listed = displays.modes("\\\\.\\DISPLAY1");
  ASSERT_FALSE(listed.empty());
  for (std::uint32_t i = 0; i < listed.size(); ++i) {
    const std::optional<DevMode> mode = port.listed_mode(u"\\\\.\\DISPLAY1", i);
    ASSERT_TRUE(mode.has_value()) << i;
    EXPECT_TRUE(same(*mode, listed[i])) << i;
  }
  // The port's list has to end at the same index as the platform's, so no entry is extra on either
  // side.
  EXPECT_EQ(port.listed_mode(u"\\\\.\\DISPLAY1", static_cast<std::uint32_t>(listed.size())), std::nullopt);
}

TEST(SwitcherWin32Port, AStartedWatchdogIsWaitedForWithItsEventsAndItsExitCode) {
  Win32Port port;
  // The process id keeps two runs at the same time from sharing an event; a name already in use
  // would break the check for already_existed.
  const std::string name = "Local\\PylarixSwitcherPortTest-" + std::to_string(port.current_process_id());
  auto created = port.create_event(name);
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(created->already_existed);
  EXPECT_FALSE(created->event->is_set());
  // Making the name a second time opens the same event and says so. The returned handle goes away
  // at once, while `created` keeps the event alive for the child.
  EXPECT_TRUE(port.create_event(name)->already_existed);
  EXPECT_EQ(port.open_event("Local\\PylarixSwitcherPortTest-none"), nullptr);

  const std::optional<std::u16string> own = port.executable_path();
  ASSERT_TRUE(own.has_value());
  // the test program's own child role that opens the event by name and sets it
  std::unique_ptr<Process> child =
      port.create_process(*own, u"\"" + *own + u"\" --child=set-event " + u16(name));
  ASSERT_NE(child, nullptr);
  Event* events[] = {created->event.get()};
  // The child sets the event before it ends, so the answer is index 0 even if it has ended by the
  // time the wait looks.
  EXPECT_EQ(port.wait_any(events, *child, std::chrono::seconds(60)), std::optional<std::size_t>(0));
  EXPECT_TRUE(created->event->is_set());
  // The exit code is final only after the end; read earlier it could still be kStillActive.
  ASSERT_TRUE(child->wait(std::chrono::seconds(60)));
  EXPECT_TRUE(child->ended());
  EXPECT_EQ(child->exit_code(), std::optional<std::uint32_t>(0));

  std::unique_ptr<Process> exiting = port.create_process(*own, u"\"" + *own + u"\" --child=exit 19");
  ASSERT_NE(exiting, nullptr);
  // An event nobody sets leaves the process as the only thing that can end the wait. Its index is
  // the length of the list, here 1, the same rule the fake port follows.
  auto unset = port.create_event(name + "-unset");
  Event* none[] = {unset->event.get()};
  EXPECT_EQ(port.wait_any(none, *exiting, std::chrono::seconds(60)), std::optional<std::size_t>(1));
  EXPECT_EQ(exiting->exit_code(), std::optional<std::uint32_t>(19));
  EXPECT_EQ(port.create_process(u"C:\\no\\such\\program.exe", u"program.exe"), nullptr);
}

TEST(SwitcherWin32Port, ThisProcessIsOpenedByItsIdAndRunsItsOwnImage) {
  Win32Port port;
  std::unique_ptr<Process> self = port.open_process(port.current_process_id());
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->ended());
  EXPECT_EQ(self->exit_code(), std::optional<std::uint32_t>(kStillActive));
  const auto image = self->image_path();
  const auto own = port.executable_path();
  ASSERT_TRUE(image && own);
  // Letter case is ignored because the two paths come from different calls and Windows paths do
  // not depend on it.
  EXPECT_TRUE(std::equal(image->begin(), image->end(), own->begin(), own->end(),
                         [](char16_t a, char16_t b) { return std::towlower(a) == std::towlower(b); }));
  // A wait of zero only looks and returns; false means the process is still running.
  EXPECT_FALSE(self->wait(std::chrono::milliseconds(0)));
}

TEST(SwitcherWin32Port, TheKeptSessionOutlivesThePortAndIsDroppedOnlyUnderItsToken) {
  // The two modes differ in mask, size, refresh rate, orientation and fixed output, so a mix-up of
  // previous and target, or of those members, is noticed.
  const SessionRecord record{"0123456789abcdef0123456789abcdef", 4242, u"\\\\.\\DISPLAY1",
                             DevMode{0x5C0000, 32, 1920, 1080, 0, 60, 0, 0},
                             DevMode{0x20180000, 32, 1280, 720, 0, 144, 1, 2}};
  // This port is destroyed at the end of the statement, so what is read below cannot come from its
  // memory.
  Win32Port().keep_session(record);
  Win32Port port;
  auto kept = port.kept_session();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->token, record.token);
  EXPECT_EQ(kept->watchdog_pid, record.watchdog_pid);
  EXPECT_EQ(kept->device, record.device);
  EXPECT_EQ(kept->previous, record.previous);
  EXPECT_EQ(kept->target, record.target);

  // Another session's token must not remove the record; otherwise a watchdog ending late could
  // drop that of its successor.
  port.drop_session("ffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(port.kept_session().has_value());
  port.drop_session(record.token);
  EXPECT_EQ(port.kept_session(), std::nullopt);
}

// The display's whole record goes into the kept session and comes back byte for byte, so that a
// killed watchdog's mode is put back with the display's position.
TEST(SwitcherWin32Port, TheKeptSessionCarriesTheWholeSystemRecord) {
  Win32Port port;
  std::optional<DevMode> current = port.current_mode(u"\\\\.\\DISPLAY1");
  ASSERT_TRUE(current.has_value());
  ASSERT_EQ(current->system_record.size(), sizeof(DEVMODEW));
  DevMode moved = *current;
  DEVMODEW dm{};
  // The record is held as bytes, so it is copied into a real DEVMODEW and back rather than read
  // through a cast pointer.
  std::memcpy(&dm, moved.system_record.data(), sizeof dm);
  dm.dmFields |= DM_POSITION;
  // A negative coordinate, valid for a display above the primary one, shows that the sign survives
  // being stored.
  dm.dmPosition = POINTL{1920, -120};
  std::memcpy(moved.system_record.data(), &dm, sizeof dm);
  const SessionRecord record{"0123456789abcdef0123456789abcdef", 77, u"\\\\.\\DISPLAY1", moved, *current};
  port.keep_session(record);
  auto kept = port.kept_session();
  // Dropped before the assertions, since a failing ASSERT returns at once and would leave the
  // record behind for the next run.
  port.drop_session(record.token);
  ASSERT_TRUE(kept.has_value());
  // Compared by itself because the equality of two modes does not cover these bytes.
  EXPECT_EQ(kept->previous.system_record, moved.system_record);
  EXPECT_EQ(kept->target.system_record, current->system_record);
}

}  // namespace
}  // namespace display_switcher
