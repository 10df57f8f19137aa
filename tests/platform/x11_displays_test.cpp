// The displays and colours of a real X server with real modes and gamma ramps (Xorg's dummy
// driver, tests/shell/xorg-dummy-session: DUMMY0 primary at 1920 x 1080, DUMMY1 at 1280 x 1024
// right of it), checked against what xrandr and RandR's own gamma read-back say.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/host/scripting.h"
#include "platform/host/x11_display_color.h"
#include "platform/host/x11_displays.h"
#include "platform/host/x11_randr.h"
#include "platform/xrandr_report.h"

namespace platform::host {
namespace {

// A mode's `fields` says which of its members a request is about. Tests that also ask for a depth,
// a rotation or the like set the member and add its bit to this mask.
constexpr std::uint32_t kSizeAndRate = mode_field::width | mode_field::height | mode_field::frequency;

class X11Server : public ::testing::Test {
 protected:
  // The members below are built before this runs, so `screen` already exists even when there is no
  // display. A missing DISPLAY skips the test, while a server without RandR 1.2 or with other
  // outputs fails it. Either way the test body does not run.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run through tests/shell/xorg-dummy-session";
    ASSERT_TRUE(screen.usable()) << "the server speaks no RandR 1.2";
    const xrandr_report::Report report = xrandr_report::read();
    ASSERT_TRUE(report.output("DUMMY0") && report.output("DUMMY1") && report.output("DUMMY1")->on)
        << "not the dummy driver's two outputs";
  }
  // GoogleTest calls this after a failed or skipped test too, so a mode or ramp left by a failed
  // assertion does not reach the next test.
  void TearDown() override {
    // The next test starts from the session's layout and ramps.
    (void)std::system("xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --gamma 1:1:1 "
                      "--output DUMMY1 --mode 1280x1024 --right-of DUMMY0 --gamma 1:1:1");
  }
  // The members not given here keep their defaults and stay out of `fields`, so a request built
  // here names just a size and a rate.
  static DisplayMode size_and_rate(std::uint32_t width, std::uint32_t height, std::uint32_t hz) {
    DisplayMode mode{width, height, hz};
    mode.fields = kSizeAndRate;
    return mode;
  }
  static std::string current_name(const std::string& output) {
    const auto* o = xrandr_report::read().output(output);
    return o && o->current() ? o->current()->name : std::string();
  }

  // Members are built in this order and destroyed in reverse: `displays` is handed the screen and
  // the state, so both have to come before it. The same state is given to second instances in some
  // tests to play another process.
  TestState state;
  RandrScreen screen;
  X11Displays displays{screen, state.state()};
};

TEST_F(X11Server, TheDisplaysAreTheOutputsWithTheModesAndPlacesXrandrReports) {
  const xrandr_report::Report report = xrandr_report::read();
  const std::vector<DisplayDevice> devices = displays.devices();
  ASSERT_EQ(devices.size(), 2u) << "the connected outputs only";
  EXPECT_EQ(devices[0].name, "DUMMY0");
  EXPECT_EQ(devices[1].name, "DUMMY1");
  EXPECT_EQ(devices[0].description, "DUMMY0") << "without an EDID the output names the monitor";
  EXPECT_EQ(devices[0].state_flags, device_state::attached_to_desktop | device_state::primary);
  EXPECT_EQ(devices[1].state_flags, device_state::attached_to_desktop);

  for (const DisplayDevice& device : devices) {
    SCOPED_TRACE(device.name);
    // This refers into `report`, which lives until the end of the test. The name checks above are
    // EXPECTs, so a device that xrandr does not list would get as far as this dereference.
    const xrandr_report::Output& listed = *report.output(device.name);
    std::vector<DisplayMode> expected;
    for (const xrandr_report::Mode& m : listed.modes) {
      // xrandr prints rates with two decimals, while a DisplayMode holds whole hertz: 59.94
      // becomes 60, so two listed modes can turn into equal entries here.
      DisplayMode mode{m.width, m.height, static_cast<std::uint32_t>(std::lround(m.hz)), 32};
      mode.display_flags = m.interlaced ? 2 : 0;
      // The mask is copied from the list under test, so this comparison says nothing about which
      // bits are set. It checks the values, the number of modes and their order.
      mode.fields = displays.modes(device.name).front().fields;
      expected.push_back(mode);
    }
    EXPECT_EQ(displays.modes(device.name), expected);
    const auto current = displays.current_mode(device.name);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->width, listed.current()->width);
    EXPECT_EQ(current->height, listed.current()->height);
    EXPECT_EQ(current->frequency, std::lround(listed.current()->hz));
    EXPECT_EQ(current->bits_per_pixel, 32u);
  }
  EXPECT_FALSE(displays.current_mode("DUMMY5")) << "an output that shows nothing";
  EXPECT_TRUE(displays.modes("nothing").empty());

  const std::vector<Monitor> monitors = displays.monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].device, "DUMMY0");
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, 1920, 1080}));
  // Right and bottom are position plus size: 1920 + 1280 = 3200 and 0 + 1024 = 1024.
  EXPECT_EQ(monitors[1].bounds, (Rect{1920, 0, 3200, 1024}));
  EXPECT_FALSE(monitors[1].primary);
  EXPECT_EQ(displays.monitor_from_point({2000, 500}, MonitorDefault::none)->device, "DUMMY1");
  // y = 1050 lies below DUMMY1's 1024 lines but inside DUMMY0's 1080, so the answer depends on the
  // column the point is in.
  EXPECT_EQ(displays.monitor_from_point({100, 1050}, MonitorDefault::none)->device, "DUMMY0");
  EXPECT_FALSE(displays.monitor_from_point({3000, 1050}, MonitorDefault::none)) << "below DUMMY1, off the screen";
  EXPECT_EQ(displays.monitor_from_point({3000, 1050}, MonitorDefault::primary)->device, "DUMMY0");
  // The rectangle covers x from 1800 to 2400: 120 columns on DUMMY0 and 480 on DUMMY1. The larger
  // share decides, not the monitor holding the left edge.
  EXPECT_EQ(displays.monitor_from_rect({1800, 0, 2400, 100}, MonitorDefault::none)->device, "DUMMY1");
}

TEST_F(X11Server, AModeChangeIsWhatXrandrShowsNextAndTheModeBeforeComesBackExactly) {
  ASSERT_EQ(displays.change_mode("DUMMY0", size_and_rate(1280, 720, 144), change_flag::fullscreen), disp_change::successful);
  xrandr_report::Report report = xrandr_report::read();
  EXPECT_EQ(report.output("DUMMY0")->current()->name, "1280x720_144");
  EXPECT_EQ(report.output("DUMMY0")->width, 1280u);
  EXPECT_EQ(report.output("DUMMY0")->height, 720u);
  // DUMMY0 now ends at x = 1280, so this leaves a gap of 640 columns between the two outputs;
  // DUMMY1 is not pulled left to close it.
  EXPECT_EQ(report.output("DUMMY1")->x, 1920) << "the other output keeps its place";
  // The height is that of the taller output: DUMMY1's 1024 against DUMMY0's 720. Once DUMMY0 is
  // back at 1080 lines, the screen has to grow again.
  EXPECT_EQ(report.height, 1024u) << "the screen shrinks to what its outputs show";
  EXPECT_EQ(displays.current_mode("DUMMY0")->frequency, 144u);

  // A test changes nothing; then back.
  ASSERT_EQ(displays.change_mode("DUMMY0", size_and_rate(1920, 1080, 60), change_flag::test), disp_change::successful);
  // The test call has just reported success for 1920 x 1080. The old name here shows that it gave
  // a verdict without setting the mode.
  EXPECT_EQ(current_name("DUMMY0"), "1280x720_144");
  ASSERT_EQ(displays.change_mode("DUMMY0", size_and_rate(1920, 1080, 60), 0), disp_change::successful);
  report = xrandr_report::read();
  EXPECT_EQ(report.output("DUMMY0")->current()->name, "1920x1080");
  EXPECT_EQ(report.height, 1080u);

  // Two modes of 1280 x 720 round to 60 Hz. The first listed serves a new choice; the one an
  // output showed before a change serves the change back, even from another process's displays.
  ASSERT_EQ(displays.change_mode("DUMMY1", size_and_rate(1280, 720, 60), 0), disp_change::successful);
  EXPECT_EQ(current_name("DUMMY1"), "1280x720");
  // xrandr sets this mode behind the back of `displays`, so the next change has to learn from the
  // server what the output showed before. Size and rounded rate are the same for both modes; the
  // name tells them apart.
  ASSERT_EQ(std::system("xrandr --output DUMMY1 --mode 1280x720_59.94"), 0);
  ASSERT_EQ(displays.change_mode("DUMMY1", size_and_rate(1280, 1024, 60), 0), disp_change::successful);
  EXPECT_EQ(current_name("DUMMY1"), "1280x1024");
  // The second instance has its own connection and shares nothing with the first but the state, so
  // the mode to go back to has to be found there.
  RandrScreen other_screen;
  X11Displays other(other_screen, state.state());
  ASSERT_EQ(other.change_mode("DUMMY1", size_and_rate(1280, 720, 60), 0), disp_change::successful);
  EXPECT_EQ(current_name("DUMMY1"), "1280x720_59.94");
}

TEST_F(X11Server, ModesTheServerCannotShowAreRefusedAndChangeNothing) {
  const auto before = xrandr_report::read();
  struct Case {
    const char* what;
    std::string device;
    DisplayMode mode;
    std::uint32_t flags;
    std::int32_t result;
  };
  // Each of these starts from a size and rate that the mode change test sets successfully, so the
  // one added field is what gets the request refused.
  DisplayMode stretched = size_and_rate(1280, 720, 60);
  stretched.fixed_output = 1;
  stretched.fields |= mode_field::fixed_output;
  DisplayMode turned_mode = size_and_rate(1920, 1080, 60);
  turned_mode.orientation = 1;
  turned_mode.fields |= mode_field::orientation;
  DisplayMode shallow = size_and_rate(1920, 1080, 60);
  shallow.bits_per_pixel = 16;
  shallow.fields |= mode_field::bits_per_pixel;
  DisplayMode interlaced = size_and_rate(1920, 1080, 60);
  interlaced.display_flags = 2;
  interlaced.fields |= mode_field::display_flags;
  // The codes separate three reasons: bad_mode for an output that is on but cannot show the
  // request, bad_param for an output that is off or unknown, bad_flags for a flag bit that is not
  // known. The last row pairs the flag with a listed mode on a working output, so nothing else can
  // be the cause.
  for (const Case& c : {Case{"a rate the output does not list", "DUMMY0", size_and_rate(1280, 720, 75), 0, disp_change::bad_mode},
                        Case{"a size it does not list", "DUMMY0", size_and_rate(1000, 700, 60), 0, disp_change::bad_mode},
                        Case{"stretched by the driver", "DUMMY0", stretched, 0, disp_change::bad_mode},
                        Case{"another rotation", "DUMMY0", turned_mode, 0, disp_change::bad_mode},
                        Case{"another depth", "DUMMY0", shallow, 0, disp_change::bad_mode},
                        Case{"interlaced", "DUMMY0", interlaced, 0, disp_change::bad_mode},
                        Case{"an output that shows nothing", "DUMMY5", size_and_rate(1280, 720, 60), 0, disp_change::bad_param},
                        Case{"no such output", "\\\\.\\DISPLAY1", size_and_rate(1280, 720, 60), 0, disp_change::bad_param},
                        Case{"an unknown flag", "DUMMY0", size_and_rate(1280, 720, 60), 0x100, disp_change::bad_flags}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(displays.change_mode(c.device, c.mode, c.flags), c.result);
    // A test call has to predict the real one, so each row must give the same code with the test
    // flag added.
    EXPECT_EQ(displays.change_mode(c.device, c.mode, c.flags | change_flag::test), c.result);
  }
  const auto after = xrandr_report::read();
  EXPECT_EQ(after.output("DUMMY0")->current()->name, before.output("DUMMY0")->current()->name);
  EXPECT_EQ(after.width, before.width);
}

// --- Colours -----------------------------------------------------------------------------------

ColorMatrix channel_matrix(float red, float green, float blue, float offset = 0) {
  // The matrix is 5 x 5, stored row by row: the row is the input channel and the column the
  // output, at row * 5 + column. The diagonal is therefore 0, 6, 12, 18 and 24, and 20 to 22 are
  // the last row, whose values are added to red, green and blue.
  ColorMatrix m{};
  m[0] = red;
  m[6] = green;
  m[12] = blue;
  m[18] = 1;
  m[24] = 1;
  m[20] = m[21] = m[22] = offset;
  return m;
}

// Builds one curve and writes it to the three 256-entry blocks, red first, then green and blue.
// Entry 128 at gamma 2 is the square root of 128/255 times 65535, about 46431, against 32896 at
// gamma 1, so a gamma above 1 brightens the middle tones.
GammaRamp gamma_ramp(float gamma) {
  GammaRamp ramp{};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint16_t>(std::round(std::pow(i / 255.0f, 1 / gamma) * 65535));
    ramp[i] = ramp[256 + i] = ramp[512 + i] = v;
  }
  return ramp;
}

// Entry i is i * 257, from 0 to 65535. The tests pass this as the neutral ramp that asks for the
// outputs' own ramps back.
GammaRamp linear_ramp() { return gamma_ramp(1); }

GammaChannels channels(const xrandr_report::Ramps& r) { return {r.red, r.green, r.blue}; }

class X11Colours : public X11Server {
 protected:
  // Both helpers ask the server anew over a connection of their own, so they see what is really on
  // screen. at() throws for an output that shows nothing, which GoogleTest reports as a failure.
  std::uint32_t crtc_of(const std::string& output) { return xrandr_report::crtcs().of_output.at(output); }
  xrandr_report::Ramps ramps_of(const std::string& output) { return xrandr_report::crtcs().ramps.at(crtc_of(output)); }
  // Counts the original ramps held in the shared state, from where another instance can put them
  // back.
  std::size_t kept() { return state.state().read("x11-gamma").size(); }

  X11DisplayColor colour{screen, state.state()};
};

TEST_F(X11Colours, TheMatrixCurvesAndTheRampReachEveryOutputOverItsOwnRampAndTheNeutralPutsThoseBack) {
  // DUMMY1 starts with a ramp of its own, as a calibration or another program leaves it.
  ASSERT_EQ(std::system("xrandr --output DUMMY1 --gamma 1.2:1:0.8"), 0);
  const xrandr_report::Ramps own0 = ramps_of("DUMMY0");
  const xrandr_report::Ramps own1 = ramps_of("DUMMY1");
  // With equal ramps on both outputs, a mix-up of the two originals would go unnoticed.
  ASSERT_NE(own1, own0);
  const auto others = xrandr_report::crtcs();

  ASSERT_TRUE(colour.load_magnification());
  ASSERT_TRUE(colour.mag_initialize());
  const ColorMatrix warm = channel_matrix(1.28f, 1.03f, 0.72f);
  EXPECT_TRUE(colour.mag_set_fullscreen_color_effect(warm));
  const auto context = colour.get_screen_dc();
  ASSERT_TRUE(context);
  EXPECT_TRUE(colour.set_device_gamma_ramp(*context, gamma_ramp(2)));
  colour.release_dc(*context);

  // The matrix only scales each channel by itself, so it can be split into one curve per channel
  // and the optional has a value.
  const ChannelCurves curves = *channel_curves(warm);
  EXPECT_EQ(channels(ramps_of("DUMMY0")), crtc_ramp(channels(own0), curves, gamma_ramp(2)));
  EXPECT_EQ(channels(ramps_of("DUMMY1")), crtc_ramp(channels(own1), curves, gamma_ramp(2)));
  // The expected ramps above come from the library's own crtc_ramp, so they would also match if it
  // ignored the matrix. DUMMY0 starts with equal channels, and red differing from blue shows that
  // the matrix had an effect.
  EXPECT_NE(ramps_of("DUMMY0").red, ramps_of("DUMMY0").blue) << "no warmth on screen";
  EXPECT_EQ(kept(), 2u) << "the originals of the two outputs";
  for (const auto& [crtc, ramps] : xrandr_report::crtcs().ramps) {
    if (crtc != crtc_of("DUMMY0") && crtc != crtc_of("DUMMY1")) {
      EXPECT_EQ(ramps, others.ramps.at(crtc)) << crtc;
    }
  }

  // Matrix and ramp are combined on the output, so both are made neutral before the originals are
  // expected back.
  EXPECT_TRUE(colour.mag_set_fullscreen_color_effect(channel_matrix(1, 1, 1)));
  EXPECT_TRUE(colour.set_device_gamma_ramp(*context, linear_ramp()));
  EXPECT_EQ(ramps_of("DUMMY0"), own0);
  EXPECT_EQ(ramps_of("DUMMY1"), own1) << "the output's own ramp is back, not a linear one";
  EXPECT_EQ(kept(), 0u);
}

TEST_F(X11Colours, AMatrixThatMixesChannelsIsNotAppliedAndLeavesNoColourBehind) {
  const xrandr_report::Ramps own = ramps_of("DUMMY0");
  // An offset alone does not mix channels: this matrix is accepted, and it puts the colour on
  // screen that the refusal below has to remove.
  ASSERT_TRUE(colour.mag_set_fullscreen_color_effect(channel_matrix(1.1f, 1, 0.9f, 0.05f)));
  ASSERT_NE(ramps_of("DUMMY0"), own);
  ColorMatrix grey = channel_matrix(0.213f, 0.715f, 0.072f);  // saturation 0: every channel takes all three
  for (int in = 0; in < 3; ++in) {
    // Copies each row's diagonal weight across the row, so every output becomes 0.213 red + 0.715
    // green + 0.072 blue. One curve per channel cannot express that.
    for (int out = 0; out < 3; ++out) grey[in * 5 + out] = grey[in * 5 + in];
  }
  EXPECT_FALSE(colour.mag_set_fullscreen_color_effect(grey));
  EXPECT_EQ(ramps_of("DUMMY0"), own) << "the earlier warmth stayed on screen";
  EXPECT_EQ(kept(), 0u);
}

TEST_F(X11Colours, WhatAKilledProcessLeftOnScreenTheNextOnesResetPutsBack) {
  ASSERT_EQ(std::system("xrandr --output DUMMY0 --gamma 0.9:1:1.1"), 0);
  const xrandr_report::Ramps own = ramps_of("DUMMY0");
  {
    X11DisplayColor first(screen, state.state());
    ASSERT_TRUE(first.set_device_gamma_ramp(*first.get_screen_dc(), gamma_ramp(0.5f)));
  }  // gone without a reset
  EXPECT_NE(ramps_of("DUMMY0"), own);
  RandrScreen next_screen;
  X11DisplayColor next(next_screen, state.state());
  EXPECT_TRUE(next.mag_set_fullscreen_color_effect(channel_matrix(1, 1, 1)));
  // The new instance never set a colour itself. It can know the 0.9:1:1.1 ramp only through the
  // state, and a plain linear reset would fail the comparison below.
  EXPECT_TRUE(next.set_device_gamma_ramp(*next.get_screen_dc(), linear_ramp()));
  EXPECT_EQ(ramps_of("DUMMY0"), own);
}

TEST_F(X11Colours, AResetLeavesAloneTheOutputsThisProgramNeverChanged) {
  ASSERT_EQ(std::system("xrandr --output DUMMY0 --gamma 1.3:1:0.7"), 0);
  const auto before = xrandr_report::crtcs();
  // Nothing was changed before these neutral calls, so there is no original to put back, and
  // writing a linear ramp would wipe out the 1.3:1:0.7 set above.
  EXPECT_TRUE(colour.mag_set_fullscreen_color_effect(channel_matrix(1, 1, 1)));
  EXPECT_TRUE(colour.set_device_gamma_ramp(*colour.get_screen_dc(), linear_ramp()));
  EXPECT_EQ(xrandr_report::crtcs().ramps, before.ramps);
}

}  // namespace
}  // namespace platform::host
