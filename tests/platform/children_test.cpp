// Child processes of the host platform: which of them end with the process that started them,
// whatever thread started them; held children and the state folder they see.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/host/children.h"
#include "platform/host/scripting.h"

namespace platform_test {
namespace {

using namespace std::chrono_literals;

// The state letter of /proc/<pid>/stat; 0 once the process is gone.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : 0;
}

// Running, and not a zombie that nobody has reaped yet.
bool alive(pid_t pid) {
  const char state = state_of(pid);
  return state != 0 && state != 'Z' && state != 'X';
}


template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether `pid` has no death signal coming: stopped and let go on again, it stops. A SIGKILL sent
// before the SIGSTOP goes first, and the process dies instead.
bool outlives_what_was_sent(pid_t pid) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  (void)eventually([&] {
    const char state = state_of(pid);
    return state == 'T' || !alive(pid);
  });
  const bool stopped = state_of(pid) == 'T';
  (void)::kill(pid, SIGCONT);
  return stopped;
}

struct EndingCase {
  const char* name;
  bool end_with_this_process;
  bool survives_a_killed_starter;
};

class ChildEnding : public ::testing::TestWithParam<EndingCase> {};

// A process starts `sleep` from a thread that ends at once, then is killed: the child outlives the
// thread in every case and the killed process only where it is meant to.
TEST_P(ChildEnding, FollowsTheOptionWhateverThreadStartedIt) {
  const EndingCase& c = GetParam();
  platform::host::TestState state;
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  ChildProcess starter([&](ChildProcess::Channel& channel) {
    platform::host::HostChildren children(state.state());
    std::unique_ptr<platform::Child> child;
    pid_t starting_thread = 0;
    std::thread([&] {
      starting_thread = ::gettid();
      auto program = children.open_program("/bin/sleep");
      if (!program) return;
      platform::ChildOptions options;
      options.pipe_output = false;
      options.end_with_this_process = c.end_with_this_process;
      if (auto started = children.start(**program, {"60"}, options)) child = std::move(*started);
    }).join();
    // Gone from the process, which is when a death signal bound to the thread would go out.
    const std::string task = "/proc/self/task/" + std::to_string(starting_thread);
    while (std::filesystem::exists(task)) std::this_thread::sleep_for(1ms);
    if (!child) return 1;
    const pid_t pid = static_cast<pid_t>(child->pid());
    if (::write(pids[1], &pid, sizeof pid) != sizeof pid) return 1;
    channel.receive(30s);  // killed meanwhile
    return 0;
  });
  ::close(pids[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(pids[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(pids[0]);
  // The thread that started it has left the process; the child runs on.
  ASSERT_TRUE(outlives_what_was_sent(child));

  starter.kill_now();
  EXPECT_EQ(starter.wait(), 128 + SIGKILL);
  if (c.survives_a_killed_starter) {
    // Reaped, the starter has sent whatever it sends at its end.
    EXPECT_TRUE(outlives_what_was_sent(child));
    ::kill(child, SIGKILL);
  } else {
    EXPECT_TRUE(eventually([&] { return !alive(child); })) << "the child outlived the killed process";
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ChildEnding,
                         ::testing::Values(EndingCase{"EndsWithIt", true, false},
                                           EndingCase{"OutlivesIt", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A held start of what cannot run succeeds here, where the exec comes after the resume: the
// resume is what says it failed. (What every back end does with held children is in
// contract/children.cpp.)
TEST(HeldChild, AProgramThatCannotRunFailsItsResume) {
  platform::host::TestState state;
  platform::host::HostChildren children(state.state());
  const std::filesystem::path plain = state.folder() / "plain";
  std::ofstream(plain) << "text";
  auto unusable = children.open_program(plain);
  ASSERT_TRUE(unusable);
  platform::ChildOptions options;
  options.pipe_output = false;
  options.held = true;
  auto held = children.start(**unusable, {}, options);
  ASSERT_TRUE(held);
  EXPECT_FALSE((*held)->resume());
}

// A held child keeps none of our descriptors while it waits, so a file lock this process took
// before the start is free once this process lets it go: the program's own threads can go on
// taking their locks while the child waits to be resumed.
TEST(HeldChild, KeepsNoLockOfOurs) {
  platform::host::TestState state;
  platform::host::HostChildren children(state.state());
  const std::string lock_file = (state.folder() / "lock").string();
  const int ours = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(ours, 0);
  ASSERT_EQ(::flock(ours, LOCK_EX), 0);
  auto program = children.open_program("/bin/true");
  ASSERT_TRUE(program);
  platform::ChildOptions options;
  options.pipe_output = false;
  options.held = true;
  auto child = children.start(**program, {}, options);
  ASSERT_TRUE(child);
  ::close(ours);

  const int again = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the held child kept the lock";
  ::close(again);
  ASSERT_TRUE((*child)->resume());
  auto code = (*child)->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// Everything a pipe gives until its end.
std::string read_to_end(platform::ReadPipe& pipe) {
  std::string text;
  std::uint8_t buffer[4096];
  while (true) {
    auto n = pipe.read(buffer);
    if (!n || *n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

// A child that is not held runs at once in the folder it was given, sees this platform's state
// folder and writes to its two pipes; a program that cannot run and a folder that does not exist
// fail the start itself, from the caller's thread or the forking thread alike.
TEST(StartedChild, RunsInItsFolderWithItsPipesAndAFailedExecFailsTheStart) {
  for (const bool end_with_this_process : {true, false}) {
    SCOPED_TRACE(end_with_this_process ? "ends with this process" : "outlives it");
    platform::host::TestState state;
    platform::host::HostChildren children(state.state());
    const std::filesystem::path folder = state.folder() / "work folder";
    std::filesystem::create_directories(folder);
    auto shell = children.open_program("/bin/sh");
    ASSERT_TRUE(shell);
    platform::ChildOptions options;
    options.working_directory = folder;
    options.end_with_this_process = end_with_this_process;
    auto child = children.start(**shell, {"-c", "pwd; echo \"$PYLARIX_PLATFORM_STATE\"; echo refused >&2; exit 3"},
                                options);
    ASSERT_TRUE(child);
    auto out = (*child)->take_stdout();
    auto err = (*child)->take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(read_to_end(*out), folder.string() + "\n" + state.folder().string() + "\n");
    EXPECT_EQ(read_to_end(*err), "refused\n");
    auto code = (*child)->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 3);

    const std::filesystem::path plain = state.folder() / "plain";
    std::ofstream(plain) << "text";
    auto unusable = children.open_program(plain);
    ASSERT_TRUE(unusable);
    EXPECT_FALSE(children.start(**unusable, {}, options)) << "a file that is no program";
    options.working_directory = state.folder() / "missing";
    EXPECT_FALSE(children.start(**shell, {"-c", "true"}, options)) << "a folder that does not exist";
  }
}

}  // namespace
}  // namespace platform_test
