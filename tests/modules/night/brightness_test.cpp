// Monitor brightness over DDC/CI.
#include <gtest/gtest.h>

#include "modules/night/fixture.h"

namespace night_test {
namespace {

using platform::host::Record;
using platform::host::Records;
using platform::host::SimulatedDisplay;

// The second display stands to the right of the default one, which gives the walk somewhere to go
// on to. The state is declared before the host because the host is built on its folder.
struct Brightness : ::testing::Test {
  Brightness() {
    SimulatedDisplay second;
    second.name = "\\\\.\\DISPLAY2";
    second.position = {1920, 0};
    second.primary = false;
    state.add_display(second);
  }
  shell::Result<void> send(std::uint8_t code, std::uint32_t value) {
    return night::set_monitor_vcp(host.platform(), code, value);
  }

  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
};

TEST_F(Brightness, ARefusingFirstDisplayFallsThroughToTheSecond) {
  state.add_physical_monitor("\\\\.\\DISPLAY1", "Old panel", false);
  state.add_physical_monitor("\\\\.\\DISPLAY2", "Monitor", true);
  auto r = send(16, 75);
  ASSERT_TRUE(r) << r.error();
  // The last field of a set row tells whether the monitor accepted. The refused display's handle
  // is given back before the next display is tried.
  EXPECT_EQ(state.ddc_calls(), (Records{{"set", "\\\\.\\DISPLAY1", "0", "16", "75", "0"},
                                        {"destroy", "\\\\.\\DISPLAY1", "1"},
                                        {"set", "\\\\.\\DISPLAY2", "0", "16", "75", "1"},
                                        {"destroy", "\\\\.\\DISPLAY2", "1"}}));
}

TEST_F(Brightness, OnlyTheFirstPhysicalMonitorIsSetAndTheWalkEnds) {
  state.add_physical_monitor("\\\\.\\DISPLAY1", "Left", true);
  state.add_physical_monitor("\\\\.\\DISPLAY1", "Right", true);
  state.add_physical_monitor("\\\\.\\DISPLAY2", "Other", true);
  ASSERT_TRUE(send(16, 0));
  // Only index 0 is set, but both handles opened for the display are given back, hence the 2. The
  // second display is never reached.
  EXPECT_EQ(state.ddc_calls(),
            (Records{{"set", "\\\\.\\DISPLAY1", "0", "16", "0", "1"}, {"destroy", "\\\\.\\DISPLAY1", "2"}}));
}

TEST_F(Brightness, DisplaysWithoutDdcAreSkippedAndNoAcceptanceIsRefused) {
  state.add_physical_monitor("\\\\.\\DISPLAY1", "Counted wrong", true);
  // When the monitors cannot be counted, nothing is opened, so there is no set and no destroy to
  // record.
  state.fail_physical_monitors("\\\\.\\DISPLAY1", "count-fails");
  auto none = send(16, 100);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), night::kMonitorRefusedText);
  EXPECT_TRUE(state.ddc_calls().empty());

  state.add_physical_monitor("\\\\.\\DISPLAY2", "Closed", true);
  state.fail_physical_monitors("\\\\.\\DISPLAY2", "open-fails");
  // Now one display fails at counting and the other at opening, and the caller still gets the same
  // single text.
  EXPECT_EQ(send(16, 100).error(), night::kMonitorRefusedText);
  EXPECT_TRUE(state.ddc_calls().empty());

  // A separate state without the second display: here the monitor opens but refuses the value,
  // which ends in the same text too.
  platform::host::TestState refusing;
  refusing.add_physical_monitor("\\\\.\\DISPLAY1", "No DDC", false);
  platform::host::HostPlatform other{platform::host::StateFolder(refusing.folder())};
  EXPECT_EQ(night::set_monitor_vcp(other.platform(), 16, 50).error(), night::kMonitorRefusedText);
}

struct Refusal {
  std::uint8_t code;
  std::uint32_t value;
};

// Which windows may send it is the command table's rule, tested with the table.
TEST_F(Brightness, OnlyBrightnessReachesAMonitor) {
  // This monitor accepts what it is sent, so the refusals below must come from the check made
  // before the displays are walked.
  state.add_physical_monitor("\\\\.\\DISPLAY1", "Monitor", true);
  // Any code but 16 is refused, whatever its value, and 16 takes 0 to 100. The value 101 is the
  // first one too high, and 4294967295 would slip under an upper limit if it were read as a signed
  // -1.
  const Refusal refusals[] = {
      {0x60, 1},  // input source
      {0xD6, 4},  // power mode
      {0x04, 1},  // factory reset
      {0, 0},
      {16, 101},
      {16, 4294967295u},
  };
  for (const Refusal& r : refusals) {
    auto sent = send(r.code, r.value);
    ASSERT_FALSE(sent) << int(r.code) << " " << r.value;
    EXPECT_EQ(sent.error(), night::kBrightnessOnlyText);
  }
  EXPECT_TRUE(state.ddc_calls().empty()) << "no monitor was touched";
  // The upper end of the range goes through on the same monitor.
  EXPECT_TRUE(send(16, 100));
}

}  // namespace
}  // namespace night_test
