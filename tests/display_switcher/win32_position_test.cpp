// The switcher's Windows port with a second display beside the first (an X server with two
// outputs under wine): a mode read and put back keeps the display where it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "display_switcher/switcher.h"
#include "display_switcher/win32/win32_port.h"

namespace display_switcher {
namespace {

std::optional<DEVMODEW> current_devmode(const std::u16string& device) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  if (!::EnumDisplaySettingsExW(reinterpret_cast<const wchar_t*>(device.c_str()), ENUM_CURRENT_SETTINGS, &dm, 0)) {
    return std::nullopt;
  }
  return dm;
}

// The first display in use away from the desktop's origin.
std::optional<Device> display_off_origin(Win32Port& port) {
  for (std::uint32_t i = 0; auto device = port.display_device(i); ++i) {
    if (!(device->state_flags & kAttachedToDesktop)) continue;
    const auto dm = current_devmode(device->name);
    if (dm && (dm->dmFields & DM_POSITION) && (dm->dmPosition.x != 0 || dm->dmPosition.y != 0)) return device;
  }
  return std::nullopt;
}

TEST(SwitcherWin32Position, ASecondDisplaysModeComesBackWhereItWas) {
  Win32Port port;
  const std::optional<Device> second = display_off_origin(port);
  // The test's server (tests/shell/xorg-dummy-session) always has one, right of the primary.
  ASSERT_TRUE(second.has_value()) << "no display away from the desktop's origin";
  const DEVMODEW before = *current_devmode(second->name);

  // The record holds the whole system record, position included.
  const std::optional<DevMode> previous = read_current_mode(port, second->name);
  ASSERT_TRUE(previous.has_value());
  ASSERT_EQ(previous->system_record.size(), sizeof(DEVMODEW));
  DEVMODEW kept{};
  std::memcpy(&kept, previous->system_record.data(), sizeof kept);
  EXPECT_EQ(kept.dmPosition.x, before.dmPosition.x);
  EXPECT_EQ(kept.dmPosition.y, before.dmPosition.y);

  // Another mode of the display, then the previous one put back as the watchdog does.
  std::optional<DevMode> other;
  for (std::uint32_t i = 0; auto mode = port.listed_mode(second->name, i); ++i) {
    if (mode->pels_width != previous->pels_width && mode->bits_per_pel == previous->bits_per_pel &&
        mode->pels_width >= 640) {
      other = mode;
      break;
    }
  }
  if (other) {
    other->fields |= field::pels_width | field::pels_height | field::bits_per_pel | field::display_frequency;
    ASSERT_EQ(port.change_mode(second->name, *other, kFullscreen), kChangeSuccessful);
  }
  ASSERT_EQ(port.change_mode(second->name, *previous, 0), kChangeSuccessful);
  const DEVMODEW after = *current_devmode(second->name);
  EXPECT_EQ(after.dmPosition.x, before.dmPosition.x);
  EXPECT_EQ(after.dmPosition.y, before.dmPosition.y);
  EXPECT_EQ(after.dmPelsWidth, before.dmPelsWidth);
  EXPECT_EQ(after.dmPelsHeight, before.dmPelsHeight);

  // The record a watchdog keeps carries it too, across the registry.
  SessionRecord record{"00112233445566778899aabbccddeeff", 42, second->name, *previous, *previous};
  port.keep_session(record);
  const std::optional<SessionRecord> read = port.kept_session();
  port.drop_session(record.token);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->previous.system_record, previous->system_record);
  EXPECT_EQ(read->target.system_record, previous->system_record);
}

}  // namespace
}  // namespace display_switcher
