// Efficiency mode under wine, the monitors' DDC/CI and the elevation prompt; what every back end
// does to other processes is in contract/process_control.cpp.
#include <gtest/gtest.h>

#include "child.h"
#include "platform/win32/displays.h"
#include "platform/win32/elevation.h"
#include "platform/win32/kernel_objects.h"
#include "platform/win32/processes.h"
#include "platform/win32/monitor_control.h"
#include "platform/win32/process_control.h"

namespace platform::win32 {
namespace {

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// What the contract's efficiency case meets under wine, which lists it.
TEST(Win32ProcessControl, EfficiencyModeIsRefusedUnderWine) {
  if (!under_wine()) GTEST_SKIP() << "Windows takes it (contract/process_control.cpp)";
  platform_test::Child child("hold-event", "Local\\PylarixThrottled");
  ASSERT_EQ(child.hear(), "created");
  auto handle = Win32ProcessControl().open(child.pid(), process_access::set_information);
  ASSERT_TRUE(handle.ok());
  PowerThrottlingState eco;
  eco.control_mask = PowerThrottlingState::execution_speed;
  eco.state_mask = PowerThrottlingState::execution_speed;
  const auto set = (*handle)->set_power_throttling(eco);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message, "Incorrect function. (os error 1)");  // wine has no such class
}

// The boost reads a program's efficiency mode before it lowers it: wine has no such class either,
// and the read is refused there instead of stopping the program.
TEST(Win32ProcessControl, EfficiencyModeIsReadOrRefusedUnderWine) {
  platform_test::Child child("hold-event", "Local\\PylarixEfficiencyRead");
  ASSERT_EQ(child.hear(), "created");
  auto handle = Win32ProcessControl().open(child.pid(), process_access::query_information);
  ASSERT_TRUE(handle.ok());
  const auto mode = (*handle)->efficiency_mode();
  if (under_wine()) {
    ASSERT_FALSE(mode.ok());
    EXPECT_EQ(mode.error().code, ERROR_INVALID_PARAMETER) << mode.error().message;
  } else {
    ASSERT_TRUE(mode.ok()) << mode.error().message;
    EXPECT_FALSE(*mode);  // a program started plainly is not throttled
  }
}

TEST(Win32MonitorControl, PhysicalMonitorsAreListedAndFreedOrAbsentUnderWine) {
  const auto monitors = Win32Displays().monitors();
  ASSERT_FALSE(monitors.empty());
  Win32MonitorControl control;
  const auto count = control.physical_monitor_count(monitors.front().handle);
  if (under_wine()) {
    // wine reaches no monitor over DDC/CI: there is nothing to set a feature on
    EXPECT_TRUE(!count || *count == 0 || !control.physical_monitors(monitors.front().handle, *count));
    return;
  }
  ASSERT_TRUE(count.has_value());
  auto physical = control.physical_monitors(monitors.front().handle, *count);
  ASSERT_TRUE(physical.has_value());
  EXPECT_EQ(physical->size(), *count);
  EXPECT_TRUE(control.destroy_physical_monitors(*physical));
}

// Under wine there is no elevation prompt: the program simply starts, as if the user agreed.
TEST(Win32Elevation, TheProgramRunsWhenStartedAndAMissingOneIsAFailure) {
  Win32KernelObjects objects;
  auto ran = objects.create_event("Local\\PylarixElevated", EventReset::manual, false);
  ASSERT_TRUE(ran.ok());
  Win32Elevation elevation;
  const std::string self = *Win32Processes().executable_path();
  if (!under_wine()) GTEST_SKIP() << "would show the elevation prompt";
  EXPECT_GT(elevation.run_as_administrator(self, "--child=signal Local\\PylarixElevated"), 32);
  EXPECT_TRUE(*ran->handle->wait(std::chrono::seconds(60)));
  EXPECT_LE(elevation.run_as_administrator("C:\\no\\such\\program.exe", ""), 32);
}

}  // namespace
}  // namespace platform::win32
