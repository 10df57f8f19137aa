// How a mode crosses the system's own record; what every back end does with displays is in
// contract/displays.cpp.
#include <gtest/gtest.h>

#include "platform/win32/displays.h"

#include <cstring>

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

// A mode read from the system keeps the whole record: written back, every byte but the fields the
// mode names is the system's own (a secondary display's position among them).
TEST(Win32Displays, AModeReadKeepsTheSystemsWholeRecord) {
  DEVMODEW read{};
  read.dmSize = sizeof read;
  read.dmFields = DM_POSITION | DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
  read.dmPosition = POINTL{1920, -120};
  read.dmPelsWidth = 1280;
  read.dmPelsHeight = 1024;
  read.dmBitsPerPel = 32;
  read.dmDisplayFrequency = 75;
  read.dmLogPixels = 96;
  DisplayMode mode = mode_of(read);
  DEVMODEW back = devmode_of(mode);
  EXPECT_EQ(std::memcmp(&back, &read, sizeof read), 0);
  EXPECT_EQ(back.dmPosition.x, 1920);
  EXPECT_EQ(back.dmPosition.y, -120);
  // The fields the mode names win over the record's.
  mode.width = 800;
  mode.height = 600;
  back = devmode_of(mode);
  EXPECT_EQ(back.dmPelsWidth, 800u);
  EXPECT_EQ(back.dmPosition.x, 1920);
  EXPECT_EQ(back.dmLogPixels, 96u);
}

}  // namespace
}  // namespace platform::win32
