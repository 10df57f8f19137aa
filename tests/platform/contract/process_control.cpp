// Acting on another process: its priority class, memory and efficiency mode, each needing the
// access rights Windows asks for.
#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

namespace access = platform::process_access;
namespace priority = platform::priority_class;
using platform::PowerThrottlingState;

// Each case starts a second process and opens it with chosen access rights, because the rights of
// the handle, not the process itself, decide which calls succeed.
class ProcessControlContract : public Contract {
 protected:
  platform::ProcessControl& control() { return system().process_control; }

  // A second process that runs until the case ends.
  std::unique_ptr<Peer> running(std::string_view event) {
    auto peer = backend().start("hold-event", event);
    // Hearing this line shows that the process is up before a case opens it by its id.
    EXPECT_EQ(peer->hear(), "created");
    return peer;
  }
};

TEST_F(ProcessControlContract, PriorityAndMemoryOfAnotherProcessNeedTheirAccessRights) {
  auto child = running("Local\\PylarixControlled");
  // Setting the priority needs set_information, reading it and the memory counters
  // query_information, and emptying the working set also needs set_quota.
  auto full = control().open(child->pid(), access::set_information | access::query_information | access::set_quota);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ((*full)->priority_class(), priority::normal);
  ASSERT_TRUE((*full)->set_priority_class(priority::below_normal).ok());
  EXPECT_EQ((*full)->priority_class(), priority::below_normal);
  auto memory = (*full)->memory_counters();
  ASSERT_TRUE(memory.ok()) << memory.error().message;
  EXPECT_GT(memory->working_set_bytes, 0u);
  EXPECT_GE(memory->peak_working_set_bytes, memory->working_set_bytes);
  EXPECT_TRUE((*full)->empty_working_set().ok());

  // Opening with few rights succeeds; the refusal comes only at the call that needs more.
  auto limited = control().open(child->pid(), access::query_limited_information);
  ASSERT_TRUE(limited.ok());
  const auto refused = (*limited)->set_priority_class(priority::high);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Access is denied. (os error 5)");
  // Read through the other handle: the refused call left the priority as it was.
  EXPECT_EQ((*full)->priority_class(), priority::below_normal);

  child->kill();
  child->wait();
  // An id that belongs to no process is an invalid parameter (87), not something not found (2).
  EXPECT_EQ(control().open(0xFFFFFFF0u, access::query_limited_information).error().code, 87);
}

TEST_F(ProcessControlContract, EfficiencyModeIsTaken) {
  auto child = running("Local\\PylarixThrottled");
  auto handle = control().open(child->pid(), access::set_information);
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  PowerThrottlingState eco;
  // The control mask says which settings the call decides, the state mask which of them are on.
  // The same bit in both turns throttling on; in the control mask alone it would turn it off.
  eco.control_mask = PowerThrottlingState::execution_speed;
  eco.state_mask = PowerThrottlingState::execution_speed;
  const auto set = (*handle)->set_power_throttling(eco);
  EXPECT_TRUE(set.ok()) << set.error().message;
}

// What the boost keeps about a process it lowers: when it started (the same through every
// handle) and its image path.
TEST_F(ProcessControlContract, StartTimeAndImagePathTellAProcessApart) {
  auto first = running("Local\\PylarixFirstStarted");
  auto a = control().open(first->pid(), access::query_information | access::set_information);
  auto again = control().open(first->pid(), access::query_information);
  ASSERT_TRUE(a.ok() && again.ok());
  auto started = (*a)->creation_time();
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_NE(*started, 0u);
  // Windows reuses process ids, so an id tells a process apart only together with its start time,
  // which must not depend on the handle.
  EXPECT_EQ(*(*again)->creation_time(), *started);
  auto image = (*a)->image_path();
  ASSERT_TRUE(image.ok()) << image.error().message;
  // The process list's own lookup must give the same path, so the two can be compared as texts.
  EXPECT_EQ(*image, *system().processes.image_path(first->pid()));
  auto none = control().open(first->pid(), access::set_information);
  ASSERT_TRUE(none.ok());
  // The right to change a process does not include reading its times: access denied.
  EXPECT_EQ((*none)->creation_time().error().code, 5);
}

}  // namespace
}  // namespace platform_contract
