// Display devices, their modes and the desktop's monitors, over whatever displays the system
// has: the scripted layouts of the simulated displays are tested beside the host back end.
#include <algorithm>

#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using namespace platform;

// Reads the display devices, their modes and the monitors, and checks that the answers agree with
// each other rather than with fixed sizes, since the displays differ from one system to the next.
// The tests start from the primary device's name or the primary monitor and work outwards to
// unknown devices and distant points. Mode changes are made with the test flag, so the screen
// keeps its mode.
class DisplaysContract : public Contract {
 protected:
  Displays& displays() { return system().displays; }

  // The primary display device's name.
  std::string primary() {
    const auto devices = displays().devices();
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [](const DisplayDevice& d) { return d.state_flags & device_state::primary; });
    // An empty name means that no device carries the primary flag.
    return found == devices.end() ? std::string() : found->name;
  }
};

TEST_F(DisplaysContract, ThePrimaryDeviceReportsItsCurrentModeAmongItsModes) {
  const std::string device = primary();
  ASSERT_FALSE(device.empty());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the display's number open.
  EXPECT_EQ(device.rfind("\\\\.\\DISPLAY", 0), 0u);
  auto current = displays().current_mode(device);
  ASSERT_TRUE(current.has_value());
  EXPECT_GT(current->width, 0u);
  EXPECT_GT(current->height, 0u);
  const auto modes = displays().modes(device);
  ASSERT_FALSE(modes.empty());
  // Size and colour depth are compared, but not the refresh rate.
  EXPECT_TRUE(std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& m) {
    return m.width == current->width && m.height == current->height && m.bits_per_pixel == current->bits_per_pixel;
  }));
  EXPECT_EQ(displays().current_mode("\\\\.\\DISPLAY99"), std::nullopt);
  EXPECT_TRUE(displays().modes("\\\\.\\DISPLAY99").empty());
}

TEST_F(DisplaysContract, ModeChangesAreTestedAgainstTheListedModes) {
  const std::string device = primary();
  const auto current = displays().current_mode(device);
  ASSERT_TRUE(current.has_value());
  DisplayMode same = *current;
  // The fields name the members that the change asks for; here only the size counts.
  same.fields = mode_field::width | mode_field::height;
  EXPECT_EQ(displays().change_mode(device, same, change_flag::test), disp_change::successful);
  EXPECT_EQ(displays().current_mode(device), current);  // a test changes nothing
  DisplayMode odd = same;
  // 1237 by 311 is a size no display is expected to list, so it stands for a mode that can't be
  // set.
  odd.width = 1237;
  odd.height = 311;
  EXPECT_EQ(displays().change_mode(device, odd, change_flag::test), disp_change::bad_mode);
}

TEST_F(DisplaysContract, AModeChangeOfNoDeviceIsRefused) {
  const auto current = displays().current_mode(primary());
  ASSERT_TRUE(current.has_value());
  DisplayMode same = *current;
  same.fields = mode_field::width | mode_field::height | mode_field::frequency;
  // The mode is the primary device's current one, which leaves the device name as the reason for
  // the refusal.
  EXPECT_EQ(displays().change_mode("\\\\.\\DISPLAY9", same, change_flag::test), disp_change::bad_param);
}

TEST_F(DisplaysContract, MonitorsCoverTheDesktopAndPointsFindThem) {
  const auto monitors = displays().monitors();
  ASSERT_FALSE(monitors.empty());
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  ASSERT_NE(primary, monitors.end());
  // Desktop coordinates start at the primary monitor's top left corner, which is why the point 1,
  // 1 below has to find it.
  EXPECT_EQ(primary->bounds.left, 0);
  EXPECT_EQ(primary->bounds.top, 0);
  EXPECT_GT(primary->bounds.width(), 0);
  EXPECT_GE(primary->scale_factor, 1.0);

  const auto at_origin = displays().monitor_from_point(Point{1, 1}, MonitorDefault::none);
  ASSERT_TRUE(at_origin.has_value());
  EXPECT_EQ(at_origin->handle, primary->handle);
  EXPECT_EQ(displays().monitor_from_point(Point{-100000, -100000}, MonitorDefault::none), std::nullopt);
  // The same far point finds nothing with `none` but falls back to the primary monitor here.
  EXPECT_EQ(displays().monitor_from_point(Point{-100000, -100000}, MonitorDefault::primary)->handle, primary->handle);
  EXPECT_EQ(displays().monitor_from_rect(Rect{10, 10, 50, 50}, MonitorDefault::none)->handle, primary->handle);
  // The right edge is outside.
  EXPECT_EQ(displays().monitor_from_point(Point{primary->bounds.right, 0}, MonitorDefault::none), std::nullopt);
}

}  // namespace
}  // namespace platform_contract
