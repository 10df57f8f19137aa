/*
 * Checks how simulated displays are listed, looked up and switched to other modes. Each test
 * scripts the monitors through its state object, then queries a displays object built over that
 * state, so a change made on one side shows on the other. A mode change has to name a known
 * device, use accepted flags and match a listed mode; the tests check the code returned and then
 * read the mode back to see whether it took effect. Positions are desktop coordinates, in which a
 * monitor left of the primary one has negative x values.
 */
#include <gtest/gtest.h>

#include "platform/host/displays.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

// Listed modes leave the fields at 0; a change request sets them to say which values count.
DisplayMode mode(std::uint32_t w, std::uint32_t h, std::uint32_t hz, std::uint32_t fields = 0) {
  DisplayMode m{w, h, hz, 32};
  m.fields = fields;
  return m;
}

// Leaves out colour depth and display flags, so requests made with it do not ask for either.
constexpr std::uint32_t size_and_rate = mode_field::width | mode_field::height | mode_field::frequency;

class DisplaysTest : public ::testing::Test {
 protected:
  // Primary 1920 × 1080 at (0, 0) and a second 1920 × 1080 at (−1920, 0), scaled 1.5.
  void two_monitors() {
    SimulatedDisplay left;
    left.name = "\\\\.\\DISPLAY2";
    left.position = {-1920, 0};
    left.primary = false;
    left.scale_factor = 1.5;
    left.taskbar = {};
    left.modes = {mode(1920, 1080, 60), mode(1280, 720, 60)};
    // Starts from the default primary monitor and adds the second after it, so the primary keeps
    // its place and name.
    std::vector<SimulatedDisplay> both = default_displays();
    both.push_back(left);
    state.set_displays(both);
  }

  TestState state;
  HostDisplays displays{state.state()};
};

TEST_F(DisplaysTest, FreshStateHasOnePrimaryFullHdMonitor) {
  const std::vector<Monitor> monitors = displays.monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, 1920, 1080}));
  // The work area ends at 1032, which leaves 48 rows at the bottom for the taskbar.
  EXPECT_EQ(monitors[0].work_area, (Rect{0, 0, 1920, 1032}));
  EXPECT_TRUE(monitors[0].primary);
  const std::vector<DisplayDevice> devices = displays.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].state_flags, device_state::attached_to_desktop | device_state::primary);
  EXPECT_EQ(displays.current_mode("\\\\.\\DISPLAY1")->width, 1920u);
  EXPECT_FALSE(displays.modes("\\\\.\\DISPLAY1").empty());
}

TEST_F(DisplaysTest, MonitorLookupsFollowTheDefaultRule) {
  two_monitors();
  struct Case {
    Point point;
    MonitorDefault fallback;
    std::optional<std::string> device;
  };
  // Edges are half open: x = -1 is the last column of the left monitor, and x = 1920 is already
  // outside. The last two rows use one point with different fallbacks: at x = -5000 the left
  // monitor's edge is 3080 away and the primary's 5000, so nearest and primary give different
  // monitors.
  for (const Case& c : {Case{{100, 100}, MonitorDefault::none, "\\\\.\\DISPLAY1"},
                        Case{{-1, 0}, MonitorDefault::none, "\\\\.\\DISPLAY2"},
                        Case{{1920, 0}, MonitorDefault::none, std::nullopt},  // right edge is outside
                        Case{{5000, 10}, MonitorDefault::primary, "\\\\.\\DISPLAY1"},
                        Case{{-5000, 10}, MonitorDefault::primary, "\\\\.\\DISPLAY1"},
                        Case{{-5000, 10}, MonitorDefault::nearest, "\\\\.\\DISPLAY2"}}) {
    const std::optional<Monitor> found = displays.monitor_from_point(c.point, c.fallback);
    EXPECT_EQ(found ? std::optional(found->device) : std::nullopt, c.device) << c.point.x;
  }
  // The monitor holding most of a window that spans both.
  EXPECT_EQ(displays.monitor_from_rect({-300, 0, 100, 100}, MonitorDefault::none)->device, "\\\\.\\DISPLAY2");
  // Here 100 columns lie on the left monitor and 300 on the primary. The factor 1.0 identifies the
  // primary, as the left one is scaled 1.5.
  EXPECT_EQ(displays.monitor_from_rect({-100, 0, 300, 100}, MonitorDefault::none)->scale_factor, 1.0);
}

TEST_F(DisplaysTest, ModeChangeMovesTheMonitor) {
  two_monitors();
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", mode(1280, 720, 60, size_and_rate), change_flag::test),
            disp_change::successful);
  EXPECT_EQ(displays.current_mode("\\\\.\\DISPLAY1")->width, 1920u);  // a test changes nothing

  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", mode(1280, 720, 60, size_and_rate), change_flag::fullscreen),
            disp_change::successful);
  const DisplayMode now = *displays.current_mode("\\\\.\\DISPLAY1");
  // Colour depth was not among the named fields, so it stays at 32.
  EXPECT_EQ(std::tie(now.width, now.height, now.frequency, now.bits_per_pixel), std::make_tuple(1280u, 720u, 60u, 32u));
  EXPECT_EQ(displays.monitor_from_point({0, 0}, MonitorDefault::none)->bounds, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(HostDisplays(state.state()).current_mode("\\\\.\\DISPLAY1")->height, 720u);  // shared state
}

TEST_F(DisplaysTest, ModeChangeRefusals) {
  two_monitors();
  // Each of the first three requests has one thing wrong: a size that this monitor does not list,
  // an unknown device, and an unsupported flag.
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY2", mode(1600, 900, 60, size_and_rate), 0), disp_change::bad_mode);
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY9", mode(1280, 720, 60, size_and_rate), 0), disp_change::bad_param);
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", mode(1280, 720, 60, size_and_rate), 0x100), disp_change::bad_flags);
  // Only the named fields count: a width alone keeps height and rate, and 1280 × 1080 is not listed.
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", mode(1280, 0, 0, mode_field::width), 0), disp_change::bad_mode);

  // The mode requested next is listed for that monitor, so the refusal can come only from the
  // script. The old width afterwards shows that a failed change leaves the mode alone.
  state.fail_call("displays.change_mode", disp_change::failed, 1);
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY2", mode(1280, 720, 60, size_and_rate), 0), disp_change::failed);
  EXPECT_EQ(displays.current_mode("\\\\.\\DISPLAY2")->width, 1920u);
}

TEST_F(DisplaysTest, InterlacedModeMatchesOnlyWhenAskedFor) {
  DisplayMode interlaced = mode(2560, 1440, 60);
  interlaced.display_flags = 2;
  state.add_display_mode("\\\\.\\DISPLAY1", interlaced);
  // The size and rate match the added mode, but the request does not name the display flags, so
  // the interlaced mode must not be picked on its behalf.
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", mode(2560, 1440, 60, size_and_rate), change_flag::test),
            disp_change::bad_mode);
  DisplayMode asked = mode(2560, 1440, 60, size_and_rate | mode_field::display_flags);
  asked.display_flags = 2;
  EXPECT_EQ(displays.change_mode("\\\\.\\DISPLAY1", asked, change_flag::test), disp_change::successful);
}

TEST_F(DisplaysTest, NoDisplaysAtAll) {
  state.set_displays({});
  EXPECT_TRUE(displays.monitors().empty());
  // Without any display even the primary fallback has nothing to return.
  EXPECT_EQ(displays.monitor_from_point({0, 0}, MonitorDefault::primary), std::nullopt);
}

TEST_F(DisplaysTest, MirroringAndUnreadableDevicesAreNoMonitors) {
  // Both extra displays count as devices but not as monitors: one because it mirrors, the other
  // because its current mode cannot be read.
  SimulatedDisplay mirror;
  mirror.name = "\\\\.\\DISPLAY2";
  mirror.primary = false;
  mirror.mirroring = true;
  SimulatedDisplay broken;
  broken.name = "\\\\.\\DISPLAY3";
  broken.primary = false;
  broken.current_mode_readable = false;
  state.add_display(mirror);
  state.add_display(broken);
  EXPECT_EQ(displays.devices().size(), 3u);
  EXPECT_EQ(displays.devices()[1].state_flags, device_state::attached_to_desktop | device_state::mirroring_driver);
  EXPECT_EQ(displays.current_mode("\\\\.\\DISPLAY3"), std::nullopt);
  EXPECT_EQ(displays.monitors().size(), 1u);

  // Fails one call on a working display, so the second query must succeed again.
  state.fail_call("displays.current_mode", 1, 1);
  EXPECT_EQ(displays.current_mode("\\\\.\\DISPLAY1"), std::nullopt);
  EXPECT_TRUE(displays.current_mode("\\\\.\\DISPLAY1").has_value());
}

}  // namespace
}  // namespace platform::host
