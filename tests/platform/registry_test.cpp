// The host registry's scripted failures; what every back end does is in contract/registry.cpp.
#include <gtest/gtest.h>

#include "platform/host/registry.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

TEST(HostRegistry, ScriptedFailuresGiveTheirCodes) {
  constexpr std::string_view run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  TestState state;
  HostRegistry registry{state.state()};
  auto created = registry.create_key(run_key, RegistryAccess::all);
  ASSERT_TRUE(created.ok());
  // A reference into created, which therefore has to outlive its uses below.
  auto& key = created->key;
  // Given without a count, unlike the one-call failures of other tests, so clear_faults() lifts it
  // before the same write is tried again.
  state.fail_call("registry.set_value", 1013);
  const auto refused = key->set_value("Pylarix", RegistryValue::text("x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "The configuration registry key could not be written. (os error 1013)");
  state.clear_faults();
  EXPECT_TRUE(key->set_value("Pylarix", RegistryValue::text("x")).ok());

  // The key exists since create_key above, so the 5 can only come from the script and not from a
  // missing key.
  state.fail_call("registry.open_key", 5);
  EXPECT_EQ(registry.open_key(run_key, RegistryAccess::read).error().code, 5);
}

}  // namespace
}  // namespace platform::host
