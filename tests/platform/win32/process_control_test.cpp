// Acting on other processes, and the monitors' DDC/CI.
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

TEST(Win32ProcessControl, PriorityAndMemoryOfAnotherProcessNeedTheirAccessRights) {
  platform_test::Child child("hold-event", "Local\\PylarixControlled");
  ASSERT_EQ(child.hear(), "created");
  Win32ProcessControl control;

  auto full = control.open(child.pid(), process_access::set_information | process_access::query_information |
                                            process_access::set_quota);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ((*full)->priority_class(), priority_class::normal);
  ASSERT_TRUE((*full)->set_priority_class(priority_class::below_normal).ok());
  EXPECT_EQ((*full)->priority_class(), priority_class::below_normal);
  auto memory = (*full)->memory_counters();
  ASSERT_TRUE(memory.ok()) << memory.error().message;
  EXPECT_GT(memory->working_set_bytes, 0u);
  EXPECT_GE(memory->peak_working_set_bytes, memory->working_set_bytes);
  EXPECT_TRUE((*full)->empty_working_set().ok());

  auto limited = control.open(child.pid(), process_access::query_limited_information);
  ASSERT_TRUE(limited.ok());
  const auto refused = (*limited)->set_priority_class(priority_class::high);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Access is denied. (os error 5)");
  EXPECT_EQ((*full)->priority_class(), priority_class::below_normal);

  child.kill();
  child.wait();
  EXPECT_EQ(control.open(0xFFFFFFF0u, process_access::query_limited_information).error().code, 87);
}

TEST(Win32ProcessControl, EfficiencyModeIsTakenOnWindowsAndRefusedUnderWine) {
  platform_test::Child child("hold-event", "Local\\PylarixThrottled");
  ASSERT_EQ(child.hear(), "created");
  auto handle = Win32ProcessControl().open(child.pid(), process_access::set_information);
  ASSERT_TRUE(handle.ok());
  PowerThrottlingState eco;
  eco.control_mask = PowerThrottlingState::execution_speed;
  eco.state_mask = PowerThrottlingState::execution_speed;
  const auto set = (*handle)->set_power_throttling(eco);
  if (under_wine()) {
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message, "Incorrect function. (os error 1)");  // wine has no such class
  } else {
    EXPECT_TRUE(set.ok()) << set.error().message;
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
