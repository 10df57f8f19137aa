// The application's side of the channel: the launch, the wait for the one connection whose first
// line proves it is our collector, its failures, and STOP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "modules/fps_broker/fps_broker.h"
#include "modules/fps_broker/prompt.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"

namespace fps_broker {
namespace {

using namespace std::chrono_literals;

struct Rig {
  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  Prompt prompt;
  platform::ManualClock clock;
  platform::Platform system = host.with(nullptr, &prompt);
  platform::Platform manual = host.with(&clock, &prompt);
  Timings quick = [] {
    Timings t;
    t.connect_wait = 5s;
    t.auth_read = 200ms;
    return t;
  }();

  std::unique_ptr<platform::Connection> connect(std::uint16_t port) {
    auto c = host.platform().sockets.connect_loopback(port);
    if (!c) return nullptr;
    (void)(*c)->set_read_timeout(2s);
    return std::move(*c);
  }
};

TEST(Launch, ParametersNameThisProgramAndOnlyTheRightFirstLineIsAccepted) {
  Rig rig;
  std::vector<std::string> refused_saw;
  rig.prompt.collector = [&](const HelperRequest& request) {
    // Other local programs get there first, each with a first line that is not the AUTH line.
    const std::string upper = [&] {
      std::string t = request.token;
      for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return t;
    }();
    for (const std::string& first : {"AUTH " + request.token + "\r\n", "AUTH " + upper + "\n",
                                     std::string(200, 'A'), std::string("AUTH "), std::string()}) {
      auto impostor = rig.connect(request.port);
      ASSERT_NE(impostor, nullptr);
      ASSERT_TRUE(impostor->write_all(first));
      refused_saw.push_back(rest_of(*impostor));
    }
    auto collector = rig.connect(request.port);
    ASSERT_NE(collector, nullptr);
    ASSERT_TRUE(collector->write_all(auth_line(request.token) + "HEARTBEAT\n"));
    EXPECT_EQ(rest_of(*collector), "STOP\n");
  };
  auto channel = launch_elevated_helper(rig.system, 1234, rig.quick);
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_EQ(rig.prompt.file, "C:\\Program Files\\Pylarix\\pylarix.exe");
  ASSERT_EQ(rig.prompt.launches.size(), 1u);
  const HelperRequest& request = rig.prompt.launches[0];
  EXPECT_EQ(request.target, 1234u);
  EXPECT_EQ(request.parent, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(is_token(request.token));
  EXPECT_EQ(request.token.find_first_of("ABCDEF"), std::string::npos);

  // Nothing after the AUTH line was taken from the stream.
  {
    auto held = (*channel)->lock();
    ASSERT_TRUE(held && **held);
    std::uint8_t buffer[64];
    auto n = (**held)->read(buffer);
    ASSERT_TRUE(n && *n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), **n), "HEARTBEAT\n");
  }
  send_stop(**channel);
  EXPECT_FALSE(**(*channel)->lock()) << "the channel is empty after STOP";
  send_stop(**channel);  // nothing left to stop
  rig.prompt.thread.join();
  EXPECT_EQ(refused_saw, std::vector<std::string>(5, "")) << "each impostor was closed without a word";
}

// A connection that trickles its first line, or says nothing, gets one deadline for the whole
// line, and the others are read meanwhile: the collector that connects behind it gets in.
TEST(Launch, ASlowOrSilentConnectionCannotKeepTheCollectorOut) {
  Rig rig;  // 200 ms for a first line, 5 s for the whole wait
  std::atomic<bool> done{false};
  std::thread trickling;
  std::unique_ptr<platform::Connection> silent;
  rig.prompt.collector = [&](const HelperRequest& request) {
    std::shared_ptr<platform::Connection> slow = rig.connect(request.port);
    ASSERT_NE(slow, nullptr);
    silent = rig.connect(request.port);
    ASSERT_NE(silent, nullptr);
    // A byte at a time, each well within a read's time-out: 127 of them would outlast the wait.
    trickling = std::thread([slow, &done] {
      for (int i = 0; i < 127 && !done; ++i) {
        if (!slow->write_all("A")) return;
        std::this_thread::sleep_for(100ms);
      }
    });
    auto collector = rig.connect(request.port);
    ASSERT_NE(collector, nullptr);
    ASSERT_TRUE(collector->write_all(auth_line(request.token)));
    EXPECT_EQ(rest_of(*collector), "STOP\n");
  };
  auto channel = launch_elevated_helper(rig.system, 1234, rig.quick);
  done = true;
  ASSERT_TRUE(channel) << channel.error();
  send_stop(**channel);
  rig.prompt.thread.join();
  trickling.join();
}

TEST(Launch, EveryLaunchDrawsANewToken) {
  Rig rig;
  rig.prompt.collector = [&](const HelperRequest& request) {
    auto collector = rig.connect(request.port);
    if (collector) (void)collector->write_all(auth_line(request.token));
  };
  ASSERT_TRUE(launch_elevated_helper(rig.system, 0, rig.quick));
  rig.prompt.thread.join();
  ASSERT_TRUE(launch_elevated_helper(rig.system, 0, rig.quick));
  ASSERT_EQ(rig.prompt.launches.size(), 2u);
  EXPECT_NE(rig.prompt.launches[0].token, rig.prompt.launches[1].token);
  EXPECT_NE(rig.prompt.launches[0].port, rig.prompt.launches[1].port);
}

TEST(Launch, RefusedPromptAndMissingCollector) {
  Rig rig;
  rig.prompt.result = 32;
  auto declined = launch_elevated_helper(rig.system, 0, rig.quick);
  EXPECT_EQ(declined.error(), kPermissionRefused);

  // Started, but nobody connects: the 30 s run out on the clock, and the listener is gone.
  rig.prompt.result = 33;
  auto silent = launch_elevated_helper(rig.manual, 0);
  EXPECT_EQ(silent.error(), kNotConnected);
  EXPECT_GE(rig.clock.now() - platform::ManualClock().now(), 30s);
  EXPECT_FALSE(rig.host.platform().sockets.connect_loopback(rig.prompt.launches.back().port))
      << "a collector that comes too late finds nobody listening";
}

TEST(Launch, SystemFailuresAnswerTheirTexts) {
  Rig rig;
  rig.state.fail_call("random.bytes", EIO, 1);
  EXPECT_EQ(launch_elevated_helper(rig.system, 0, rig.quick).error(), kChannelUnprotected);
  EXPECT_TRUE(rig.prompt.launches.empty()) << "no prompt without a token";

  rig.state.fail_call("socket.listen", EACCES, 1);
  EXPECT_EQ(launch_elevated_helper(rig.system, 0, rig.quick).error(), "Permission denied (os error 13)");

  rig.state.fail_call("process.executable_path", 5, 1);
  EXPECT_EQ(launch_elevated_helper(rig.system, 0, rig.quick).error(), "Access is denied. (os error 5)");

  rig.prompt.collector = [&](const HelperRequest& request) {
    auto collector = rig.host.platform().sockets.connect_loopback(request.port);
    if (collector) (void)(*collector)->write_all(auth_line(request.token));
  };
  rig.state.fail_call("socket.timeout", ENOPROTOOPT, 1);
  EXPECT_EQ(launch_elevated_helper(rig.system, 0, rig.quick).error(), "Protocol not available (os error 92)");
}

// The prompt's stand-in of this machine, as the state folder scripts it.
TEST(ElevationStandIn, ScriptedAnswersAndWhatItRecords) {
  platform::host::TestState state;
  const std::string program = "C:\\Program Files\\Pylarix\\pylarix.exe";
  platform::host::HostElevation prompt(state.state(), program);
  const std::string parameters = helper_parameters(0, 1, "00112233445566778899aabbccddeeff", 2);
  state.set_elevation_answer("decline");
  EXPECT_EQ(prompt.run_as_administrator(program, parameters), 5);
  state.set_elevation_answer("fail", "31");
  EXPECT_EQ(prompt.run_as_administrator(program, parameters), 31);
  state.set_elevation_answer("nothing");
  EXPECT_EQ(prompt.run_as_administrator(program, parameters), 42);
  state.set_elevation_answer("accept");
  EXPECT_EQ(prompt.run_as_administrator("C:\\other.exe", parameters), 2);
  // This test binary is not the program the path names, so it is never started again.
  EXPECT_EQ(prompt.run_as_administrator(program, parameters), 2);
  const auto prompts = state.elevation_prompts();
  ASSERT_EQ(prompts.size(), 5u);
  EXPECT_EQ(prompts[0], (platform::host::Record{program, "decline"}));
  for (const auto& record : prompts) EXPECT_EQ(record.size(), 2u) << "never the parameters with the token";
}

}  // namespace
}  // namespace fps_broker
