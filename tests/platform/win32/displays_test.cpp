// How a mode crosses the system's own record; what every back end does with displays is in
// contract/displays.cpp.
#include <gtest/gtest.h>

#include "platform/win32/displays.h"

namespace platform::win32 {
namespace {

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

}  // namespace
}  // namespace platform::win32
