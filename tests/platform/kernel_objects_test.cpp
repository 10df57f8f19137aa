// The host kernel objects' scripted failures; what every back end does is in
// contract/kernel_objects.cpp.
#include <gtest/gtest.h>

#include "platform/host/kernel_objects.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

TEST(HostKernelObjects, ScriptedFailureGivesItsWindowsCode) {
  TestState state;
  HostKernelObjects objects{state.state()};
  state.fail_call("mutex.create", 5, 1);
  auto failed = objects.create_mutex("Global\\PylarixSingleInstanceMutex");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 5);
  EXPECT_EQ(failed.error().message, "Access is denied. (os error 5)");
  EXPECT_TRUE(objects.create_mutex("Global\\PylarixSingleInstanceMutex").ok());  // only the next call failed
}

}  // namespace
}  // namespace platform::host
