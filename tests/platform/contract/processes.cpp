// The processes of the system as the program sees them (this one, a child of it) and the
// system's own figures.
#include <algorithm>
#include <chrono>
#include <set>

#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using platform::ProcessInfo;

class ProcessesContract : public Contract {
 protected:
  platform::Processes& processes() { return system().processes; }
};

TEST_F(ProcessesContract, ListNamesThisProcessAndItsChildren) {
  const std::uint32_t own = processes().current_process_id();
  EXPECT_EQ(own, backend().own_pid());
  auto child = backend().start("hold-event", "Local\\PylarixListedChild");
  ASSERT_EQ(child->hear(), "created");

  const auto all = processes().list();
  const auto self = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == own; });
  ASSERT_NE(self, all.end());
  EXPECT_EQ(self->name, backend().own_process_name());
  EXPECT_GT(self->working_set_bytes, 0u);
  const auto listed = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& p) { return p.pid == child->pid(); });
  ASSERT_NE(listed, all.end());
  EXPECT_EQ(listed->parent_pid, own);

  EXPECT_TRUE(processes().is_running(child->pid()));
  auto image = processes().image_path(child->pid());
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(*image, *processes().executable_path());
  const auto sid = processes().user_sid(own);
  ASSERT_TRUE(sid.ok()) << sid.error().message;
  EXPECT_EQ(sid->rfind("S-1-", 0), 0u) << *sid;
  EXPECT_EQ(processes().user_sid(child->pid()).value(), *sid);

  child->kill();
  child->wait();
  EXPECT_FALSE(processes().is_running(child->pid()));
  EXPECT_FALSE(processes().process(child->pid()).has_value());
  EXPECT_TRUE(processes().process(own).has_value());
}

// A second process of the same program is listed under the name its image path ends in.
TEST_F(ProcessesContract, AChildOfTheSameProgramIsListedUnderItsName) {
  auto child = backend().start("hold-event", "Local\\PylarixNamedChild");
  ASSERT_EQ(child->hear(), "created");
  const auto listed = processes().process(child->pid());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->name, backend().own_process_name());
  EXPECT_TRUE(processes().image_path(child->pid())->ends_with("\\" + listed->name));
}

TEST_F(ProcessesContract, ExecutablePathIsAFullWindowsPath) {
  auto path = processes().executable_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->substr(1, 2), ":\\");
  EXPECT_TRUE(path->ends_with("\\" + backend().own_process_name())) << *path;
  auto file = processes().executable_file();
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_TRUE(std::filesystem::exists(*file));
}

TEST_F(ProcessesContract, RandomBytesDiffer) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> bytes(16);
    ASSERT_TRUE(processes().random_bytes(bytes).ok());
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(ProcessesContract, SystemFiguresAreThoseOfARunningMachine) {
  platform::SystemInfo& info = system().system_info;
  auto memory = info.memory_status();
  ASSERT_TRUE(memory.ok());
  EXPECT_GT(memory->total_bytes, 64ull << 20);
  EXPECT_GT(memory->available_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
  EXPECT_GE(info.processor_count(), 1u);

  auto before = info.system_times();
  auto own_before = info.current_process_times();
  ASSERT_TRUE(before.ok() && own_before.ok());
  // Busy until the process has used CPU time and the system's busy time has moved with it: the
  // system counts in ticks of its own, so the two need not move at once.
  volatile std::uint64_t sink = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the system's busy time never moved";
    for (int i = 0; i < 10'000'000; ++i) sink = sink + i;
    auto own = info.current_process_times();
    ASSERT_TRUE(own.ok());
    auto after = info.system_times();
    ASSERT_TRUE(after.ok());
    if (own->user + own->kernel > own_before->user + own_before->kernel &&
        after->user + after->kernel > before->user + before->kernel) {
      break;
    }
  }
  auto after = info.system_times();
  ASSERT_TRUE(after.ok());
  EXPECT_GE(after->kernel, after->idle);  // kernel time includes idle time
}

}  // namespace
}  // namespace platform_contract
