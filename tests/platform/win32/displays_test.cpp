#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/displays.h"

namespace platform::win32 {
namespace {

TEST(Win32Displays, ThePrimaryDeviceReportsItsCurrentModeAmongItsModes) {
  Win32Displays displays;
  const auto devices = displays.devices();
  const auto primary = std::find_if(devices.begin(), devices.end(),
                                    [](const DisplayDevice& d) { return d.state_flags & device_state::primary; });
  ASSERT_NE(primary, devices.end());
  EXPECT_EQ(primary->name.rfind("\\\\.\\DISPLAY", 0), 0u);
  auto current = displays.current_mode(primary->name);
  ASSERT_TRUE(current.has_value());
  EXPECT_GT(current->width, 0u);
  EXPECT_GT(current->height, 0u);
  const auto modes = displays.modes(primary->name);
  ASSERT_FALSE(modes.empty());
  EXPECT_TRUE(std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& m) {
    return m.width == current->width && m.height == current->height && m.bits_per_pixel == current->bits_per_pixel;
  }));
  EXPECT_EQ(displays.current_mode("\\\\.\\DISPLAY99"), std::nullopt);
  EXPECT_TRUE(displays.modes("\\\\.\\DISPLAY99").empty());
}

TEST(Win32Displays, ModeChangesAreTestedAgainstTheListedModes) {
  Win32Displays displays;
  const auto current = displays.current_mode("\\\\.\\DISPLAY1");
  ASSERT_TRUE(current.has_value());
  DisplayMode same = *current;
  same.fields = mode_field::width | mode_field::height;
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", same, change_flag::test), disp_change::successful);
  DisplayMode odd = same;
  odd.width = 1237;
  odd.height = 311;
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", odd, change_flag::test), disp_change::bad_mode);
}

// Each field its own value: a field put in another's place, or left out, shows.
TEST(Win32Displays, EveryFieldOfAModeCrossesTheSystemsRecordBothWays) {
  DisplayMode mode;
  mode.width = 2560;
  mode.height = 1440;
  mode.frequency = 144;
  mode.bits_per_pixel = 16;
  mode.orientation = 3;
  mode.display_flags = 2;
  mode.fixed_output = 1;
  mode.fields = mode_field::width | mode_field::height | mode_field::frequency;
  const DEVMODEW dm = devmode_of(mode);
  EXPECT_EQ(dm.dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(dm.dmDriverExtra, 0u);
  EXPECT_EQ(dm.dmPelsWidth, 2560u);
  EXPECT_EQ(dm.dmPelsHeight, 1440u);
  EXPECT_EQ(dm.dmDisplayFrequency, 144u);
  EXPECT_EQ(dm.dmBitsPerPel, 16u);
  EXPECT_EQ(dm.dmDisplayOrientation, 3u);
  EXPECT_EQ(dm.dmDisplayFlags, 2u);
  EXPECT_EQ(dm.dmDisplayFixedOutput, 1u);
  EXPECT_EQ(dm.dmFields, mode.fields);
  EXPECT_EQ(mode_of(dm), mode);
}

TEST(Win32Displays, MonitorsCoverTheDesktopAndPointsFindThem) {
  Win32Displays displays;
  const auto monitors = displays.monitors();
  ASSERT_FALSE(monitors.empty());
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  ASSERT_NE(primary, monitors.end());
  EXPECT_EQ(primary->bounds.left, 0);
  EXPECT_EQ(primary->bounds.top, 0);
  EXPECT_GT(primary->bounds.width(), 0);
  EXPECT_GE(primary->scale_factor, 1.0);

  const auto at_origin = displays.monitor_from_point(Point{1, 1}, MonitorDefault::none);
  ASSERT_TRUE(at_origin.has_value());
  EXPECT_EQ(at_origin->handle, primary->handle);
  EXPECT_EQ(displays.monitor_from_point(Point{-100000, -100000}, MonitorDefault::none), std::nullopt);
  EXPECT_EQ(displays.monitor_from_point(Point{-100000, -100000}, MonitorDefault::primary)->handle, primary->handle);
  EXPECT_EQ(displays.monitor_from_rect(Rect{10, 10, 50, 50}, MonitorDefault::none)->handle, primary->handle);
}

}  // namespace
}  // namespace platform::win32
