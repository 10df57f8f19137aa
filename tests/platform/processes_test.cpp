/*
 * Checks the host's process list, where real Linux processes and entries scripted through
 * TestState appear together under Windows names and paths. The fixture's HostProcesses reads the
 * same state that the tests change, so an added entry, a removed one or a scripted failure shows
 * in the next call. Two tests start real children to see how a scripted name lies over a measured
 * process and how a foreign program's path is translated. Those children are polled with a long
 * limit, because exec and process end happen at their own pace.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/host/processes.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

using namespace std::chrono_literals;
using platform_test::ChildProcess;

class ProcessesTest : public ::testing::Test {
 protected:
  // Takes a new list on each call, so a test can ask before and after a change. No entry for the
  // pid gives nullopt, which the tests also use to show that a process has gone.
  std::optional<ProcessInfo> listed(std::uint32_t pid) {
    for (const ProcessInfo& p : processes.list()) {
      if (p.pid == pid) return p;
    }
    return std::nullopt;
  }

  // Declared before processes, whose initialiser calls state.state().
  TestState state;
  HostProcesses processes{state.state(), std::string(default_executable_path)};
};

TEST_F(ProcessesTest, CurrentProcessIsListedUnderItsWindowsName) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(processes.current_process_id(), self);
  const std::optional<ProcessInfo> me = listed(self);
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->name, "pylarix.exe");
  EXPECT_EQ(me->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_GT(me->working_set_bytes, 0u);
  // Neither path is that of the Linux file running the test: both come from the
  // default_executable_path given to the fixture.
  EXPECT_EQ(*processes.executable_path(), "C:\\Program Files\\Pylarix\\pylarix.exe");
  EXPECT_EQ(*processes.image_path(self), "C:\\Program Files\\Pylarix\\pylarix.exe");
}

TEST_F(ProcessesTest, ExecutablePathIsASetting) {
  // A second HostProcesses over the same state, so the failure scripted below through state
  // reaches it too.
  HostProcesses moved(state.state(), "D:\\Games\\Pylarix\\pylarix.exe");
  EXPECT_EQ(*moved.executable_path(), "D:\\Games\\Pylarix\\pylarix.exe");
  state.fail_call("process.executable_path", 122, 1);
  const auto failed = moved.executable_path();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "The data area passed to a system call is too small. (os error 122)");
}

TEST_F(ProcessesTest, ScriptedGameRunsUntilRemoved) {
  // No pid is set, so add_process chooses one, from first_simulated_pid up. No name is set either:
  // the list takes it from the last part of image_path.
  SimulatedProcess game;
  game.image_path = "C:\\Games\\Valorant\\VALORANT-Win64-Shipping.exe";
  game.working_set_bytes = 3'000'000'000;
  game.user_time = 5s;
  const std::uint32_t pid = state.add_process(game);
  EXPECT_GE(pid, first_simulated_pid);

  const std::optional<ProcessInfo> info = listed(pid);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "VALORANT-Win64-Shipping.exe");
  EXPECT_EQ(info->working_set_bytes, 3'000'000'000u);
  EXPECT_EQ(info->user_time, 5s);
  EXPECT_TRUE(processes.is_running(pid));
  EXPECT_EQ(*processes.image_path(pid), game.image_path);

  state.remove_process(pid);
  EXPECT_FALSE(processes.is_running(pid));
  EXPECT_EQ(listed(pid), std::nullopt);
}

TEST_F(ProcessesTest, RealProcessTakesAScriptedNameAndEndsWhenItEnds) {
  // The child only has to stay alive while it is looked at. Waiting on the channel does that, and
  // the 60 s limit lets it end by itself if no kill comes.
  ChildProcess game([](ChildProcess::Channel& channel) {
    channel.receive(60s);
    return 0;
  });
  const auto pid = static_cast<std::uint32_t>(game.pid());
  EXPECT_TRUE(processes.is_running(pid));
  // Another process of the same executable reports the default Windows path.
  EXPECT_EQ(*processes.image_path(pid), "C:\\Program Files\\Pylarix\\pylarix.exe");

  SimulatedProcess named;
  // An entry with a real pid lies over that process: the name comes from the script, while the
  // working set left unset here is still measured.
  named.pid = pid;
  named.name = "cs2.exe";
  named.image_path = "C:\\Games\\cs2.exe";
  state.add_process(named);
  const std::optional<ProcessInfo> info = listed(pid);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "cs2.exe");
  EXPECT_GT(info->working_set_bytes, 0u);  // measured, not scripted

  game.kill_now();  // ended but not yet reaped: no longer running
  // A loaded machine under the sanitizers may take long to let the child end: only the end ends the wait.
  for (const auto give_up = std::chrono::steady_clock::now() + 120s;
       processes.is_running(pid) && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(processes.is_running(pid));
  EXPECT_EQ(listed(pid), std::nullopt);
  // The scripted entry is still in the state, yet it does not keep a dead process alive: its path
  // is refused with 87, the Windows ERROR_INVALID_PARAMETER.
  EXPECT_EQ(processes.image_path(pid).error().code, 87);
}

TEST_F(ProcessesTest, OtherProgramsReportTheirPathOnDriveZ) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string path;
  // until exec has happened, however long a loaded machine takes for it
  for (const auto give_up = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < give_up;) {
    // Until exec happens the child is still a copy of this test program and does not report a path
    // with "sleep" in it, so a successful answer alone is not enough to stop.
    auto got = processes.image_path(static_cast<std::uint32_t>(child));
    if (got.ok() && got->find("sleep") != std::string::npos) {
      path = *got;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Only the start and the end are checked, as /bin may be a link to another folder. If the time
  // ran out, path is still empty and both checks fail.
  EXPECT_TRUE(path.starts_with("Z:\\")) << path;
  EXPECT_TRUE(path.ends_with("\\sleep")) << path;
  EXPECT_EQ(path.find('/'), std::string::npos);
}

TEST_F(ProcessesTest, RandomBytesAreFreshAndCanBeMadeToFail) {
  std::array<std::uint8_t, 16> a{}, b{};
  ASSERT_TRUE(processes.random_bytes(a).ok());
  ASSERT_TRUE(processes.random_bytes(b).ok());
  // Two fresh draws of 16 bytes agree by chance once in 2^128, so equal arrays mean that the bytes
  // were not random.
  EXPECT_NE(a, b);

  state.fail_call("random.bytes", 38, 1);  // ENOSYS
  const auto failed = processes.random_bytes(a);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Function not implemented (os error 38)");
  EXPECT_TRUE(processes.random_bytes(a).ok());
}

}  // namespace
}  // namespace platform::host
