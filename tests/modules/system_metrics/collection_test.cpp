// One collection: the tools' output parsers, the real processor, memory and own-CPU figures, the
// GPU figures of the monitor and nvidia-smi, the ping history, and the tools themselves started by
// full path and cut off at their limits.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gpu_monitor/host_port.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "modules/system_metrics/collection.h"
#include "system_programs/script.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system_metrics::parse_nvidia_smi;
using system_metrics::parse_ping_reply;

// Parsers.

struct PingCase {
  std::string name;
  std::string output;
  std::optional<float> reply_time;  // parse_ping_reply
  // In percent. It is 0 as soon as the marker is found, even when no time can be read before it,
  // and 100 otherwise.
  float loss;
  // The scan takes the number after the last = or < of a line. For "time=12ms TTL=57" that is 57,
  // the hop count and not the time, so its result means something only for replies without a
  // marker.
  std::optional<float> scanned;  // scan_ping_lines
};

class PingOutput : public ::testing::TestWithParam<PingCase> {};

// Runs both parsers on the same output, so the table shows where they differ.
TEST_P(PingOutput, GivesTheTimeBeforeTheMarkerOrByTheLineScan) {
  const PingCase& c = GetParam();
  const auto reply = parse_ping_reply(c.output);
  EXPECT_EQ(reply.time_ms, c.reply_time);
  EXPECT_EQ(reply.loss, c.loss);
  EXPECT_EQ(system_metrics::scan_ping_lines(c.output), c.scanned);
}

// The time is the number after the last = or < before the marker, which is matched in any letter
// case; "time<1ms" counts as 1. The code page 866 row is not valid UTF-8, so the parser has to
// work on bytes and rely on ASCII signs alone. A bare "ttl" is not a marker. In the last row the
// first line ends with b=x, which is no number; the scan does not go back to a=1 but moves on and
// finds 5.
INSTANTIATE_TEST_SUITE_P(
    Table, PingOutput,
    ::testing::Values(
        PingCase{"English", "Reply from 1.1.1.1: bytes=32 time=12ms TTL=57\r\n", 12.0f, 0, 57.0f},
        PingCase{"UnderOneMs", "Reply from 1.1.1.1: bytes=32 time<1ms TTL=57\r\n", 1.0f, 0, 57.0f},
        PingCase{"LowerCaseTtl", "reply: time=7ms ttl=64", 7.0f, 0, 64.0f},
        // "Ответ от 1.1.1.1: число байт=32 время=23мс TTL=57" in code page 866
        PingCase{"Russian866",
                 "\x8e\xe2\xa2\xa5\xe2 \xae\xe2 1.1.1.1: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32 "
                 "\xa2\xe0\xa5\xac\xef=23\xac\xe1 TTL=57\r\n",
                 23.0f, 0, 57.0f},
        PingCase{"RussianUtf8", "Ответ от 1.1.1.1: число байт=32 время<1мс TTL=57", 1.0f, 0, 57.0f},
        PingCase{"HopLimit", "Reply from ::1: time=3ms hlim=64", 3.0f, 0, 64.0f},
        PingCase{"NoTtlV6", "\r\nPinging ::1 with 32 bytes of data:\r\nReply from ::1: time<1ms \r\n", std::nullopt, 100,
                 1.0f},
        PingCase{"MarkerWithoutTime", "Reply from 1.1.1.1: bytes=32 time=? TTL=\r\n", std::nullopt, 0, std::nullopt},
        PingCase{"MarkerWithNoSignBefore", "hlim reached", std::nullopt, 0, std::nullopt},
        PingCase{"TimedOut",
                 "Request timed out.\r\n\r\nPing statistics for 1.1.1.1:\r\n    Packets: Sent = 1, Received = 0, Lost = "
                 "1 (100% loss),\r\n",
                 std::nullopt, 100, std::nullopt},
        PingCase{"Short", "ttl", std::nullopt, 100, std::nullopt}, PingCase{"Empty", "", std::nullopt, 100, std::nullopt},
        PingCase{"OnlyTheLastSignOfALineIsTried", "a=1 b=x\nc<5\n", std::nullopt, 100, 5.0f}),
    [](const auto& info) { return info.param.name; });

struct NvidiaCase {
  std::string name;
  std::string output;
  // In the order of the output columns. A column that cannot be used is absent without affecting
  // the other three.
  std::optional<double> load, temp, used, total;
};

class NvidiaOutput : public ::testing::TestWithParam<NvidiaCase> {};

TEST_P(NvidiaOutput, ReadsTheFirstLineIntoFourValues) {
  const NvidiaCase& c = GetParam();
  const auto reading = parse_nvidia_smi(c.output);
  EXPECT_EQ(reading.utilization_pct, c.load);
  EXPECT_EQ(reading.temperature_c, c.temp);
  EXPECT_EQ(reading.memory_used_mib, c.used);
  EXPECT_EQ(reading.memory_total_mib, c.total);
}

// Each column is judged alone: "[N/A], 62, ..." still gives the temperature. A load of 120 is kept
// here while 151 is dropped, and so are 150.5 degrees and 4294967296 MiB. Negative, nan and inf
// values are dropped although they parse as numbers. Spaces around a number are trimmed, including
// the Unicode ones U+00A0 and U+3000.
INSTANTIATE_TEST_SUITE_P(
    Table, NvidiaOutput,
    ::testing::Values(NvidiaCase{"Plain", "45, 62, 3012, 8192\r\n", 45, 62, 3012, 8192},
                      NvidiaCase{"LoadAboveHundredKept", "120, 62, 3012, 8192", 120, 62, 3012, 8192},
                      NvidiaCase{"AboveTheirLimits", "151, 150.5, 4294967296, 1", std::nullopt, std::nullopt, std::nullopt, 1},
                      NvidiaCase{"NotAvailable", "[N/A], 62, [N/A], [N/A]\n", std::nullopt, 62, std::nullopt, std::nullopt},
                      NvidiaCase{"OnlyTheFirstLine", "1, 2, 3, 4\n5, 6, 7, 8\n", 1, 2, 3, 4},
                      NvidiaCase{"FewerPieces", "33, 44", 33, 44, std::nullopt, std::nullopt},
                      NvidiaCase{"MorePiecesIgnored", "1,2,3,4,5", 1, 2, 3, 4},
                      NvidiaCase{"NegativeAndNaN", "-1, nan, inf, 7.5", std::nullopt, std::nullopt, std::nullopt, 7.5},
                      NvidiaCase{"UnicodeSpaces", "\u00a045\u3000, 62 ,3012,8192", 45, 62, 3012, 8192},
                      NvidiaCase{"DriverFailure", "NVIDIA-SMI has failed because it couldn't communicate", std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt},
                      NvidiaCase{"Empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Collections over this machine, with scripted GPUs and tools.

struct Collection : ::testing::Test {
  // Declared first because the host platform is built on this state's folder.
  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  platform::ManualClock manual;
  // The same host with the hand-moved clock. Tests of cache age and timestamps use this one; tests
  // that need real processor time use host.platform().
  platform::Platform with_manual = host.with_clock(manual);
  std::vector<std::string> ping_outputs;  // answered in turn; the last one repeats
  std::optional<std::string> nvidia_output;
  int ping_runs = 0, nvidia_runs = 0;
  std::vector<std::string> last_ping_args;

  // The environment belongs to the whole process, so the destructor removes the variable again
  // before another test sets its own folder.
  Collection() { ::setenv("PYLARIX_PLATFORM_STATE", state.folder().c_str(), 1); }
  ~Collection() override { ::unsetenv("PYLARIX_PLATFORM_STATE"); }

  // The closures hold this, so they must not outlive the fixture. Counters and outputs live in the
  // fixture, so a fresh Tools for each collection continues where the previous one stopped.
  system_metrics::Tools tools() {
    system_metrics::Tools t;
    t.ping = [this](const std::vector<std::string>& args) -> std::optional<std::string> {
      last_ping_args = args;
      // With two outputs, runs 0, 1 and 2 give indexes 0, 1 and 1. With none, size() - 1 wraps to
      // the largest value and the index is merely the run number; the empty() test on the next
      // line comes first and keeps it from being used.
      const std::size_t index = std::min<std::size_t>(ping_runs++, ping_outputs.size() - 1);
      if (ping_outputs.empty() || ping_outputs[index] == "<none>") return std::nullopt;
      return ping_outputs[index];
    };
    t.nvidia_smi = [this](const std::vector<std::string>&) {
      // Counts the run whatever it answers, so tests can tell a cached result from a repeated
      // failure.
      ++nvidia_runs;
      return nvidia_output;
    };
    return t;
  }

  // Adds to the adapters already in the state folder; nothing removes them within a test. luid_low
  // is what ties an adapter to the counter instances that carry the same number in their names.
  void adapter(std::uint32_t vendor, std::uint64_t memory, std::uint32_t luid_low, std::string name) {
    gpu_monitor::script::Adapter a;
    a.desc = {std::move(name), vendor, memory, luid_low, 0, 0};
    gpu_monitor::script::add_adapter(platform::host::StateFolder(state.folder()), a);
  }
};

TEST_F(Collection, TheFirstSampleHasNoOwnCpuAndLaterOnesHaveRealFigures) {
  ping_outputs = {"Reply from 1.1.1.1: bytes=32 time=12ms TTL=57\r\n"};
  system_metrics::MetricsCollector collector(host.platform().system_info);
  system_metrics::Settings settings;
  auto first = system_metrics::collect_system_metrics(collector, settings, host.platform(), tools());
  // Own CPU is worked out from the change between two collections, so the collector has to be kept
  // and the first sample has nothing to compare with.
  EXPECT_FALSE(first.ownCpu);
  EXPECT_GT(first.ram, 0.0);
  EXPECT_LE(first.ram, 100.0);
  EXPECT_EQ(first.ping, 12.0f);
  EXPECT_EQ(first.packetLoss, 0.0f);
  EXPECT_EQ(first.pingMessage, "");
  EXPECT_EQ(first.pingHistory, (std::vector<std::optional<float>>{12.0f}));
  // Windows ping arguments: one echo request with a wait of 450 ms, then the host from the default
  // settings.
  EXPECT_EQ(last_ping_args, (std::vector<std::string>{"-n", "1", "-w", "450", "1.1.1.1"}));
  EXPECT_FALSE(first.cpuTemp);
  EXPECT_EQ(first.settings, settings);
  EXPECT_TRUE(first.cpuCores.empty()) << "perCore off";
  EXPECT_EQ(first.gpuName, "") << "no adapter";
  EXPECT_FALSE(first.gpuLoad);

  // Busy for a while so that the system's and the program's own times advance.
  const auto until = std::chrono::steady_clock::now() + 150ms;
  // volatile stops the compiler from removing the loop. Without real work the program's own time
  // might not advance, and the second sample requires more than 0.
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  auto second = system_metrics::collect_system_metrics(collector, settings, host.platform(), tools());
  ASSERT_TRUE(second.cpu);
  EXPECT_GE(*second.cpu, 0.0f);
  EXPECT_LE(*second.cpu, 100.0f);
  ASSERT_TRUE(second.ownCpu);
  EXPECT_GT(*second.ownCpu, 0.0);
  EXPECT_LE(*second.ownCpu, 100.0);
  EXPECT_EQ(second.pingHistory.size(), 2u);
}

TEST_F(Collection, FailingSystemCallsLeaveTheirFiguresAbsent) {
  ping_outputs = {"<none>"};
  system_metrics::MetricsCollector collector(host.platform().system_info);
  state.fail_call("system.times", 5);
  state.fail_call("process.times", 5);
  // The first sample lacks its own CPU figure in any case, so it takes the second to show that the
  // failing calls are the cause.
  for (int i = 0; i < 2; ++i) {
    auto sample = system_metrics::collect_system_metrics(collector, {}, host.platform(), tools());
    EXPECT_FALSE(sample.cpu);
    EXPECT_FALSE(sample.ownCpu);
  }
}

TEST_F(Collection, PingOutcomesAndTheirTexts) {
  struct Case {
    std::string host;
    std::string output;
    std::optional<float> ping;
    std::optional<float> loss;
    std::string message;
  };
  // "::1" has no marker, so the reply parser alone would say 100 percent loss; the line scan then
  // finds 1 and the loss becomes 0. The last row has nothing to scan either and stays at 100. A
  // marker without a time proves an answer, hence a loss of 0 with no ping. A refused host has no
  // loss figure because nothing was measured.
  const Case cases[] = {
      {"host:8080", "unused", std::nullopt, std::nullopt, "Некорректный хост"},
      {"1.1.1.1", "<none>", std::nullopt, 100.0f, "Нет ответа: тайм-аут, DNS или ICMP недоступен"},
      {"1.1.1.1", "Reply from 1.1.1.1: bytes=32 time=? TTL=\r\n", std::nullopt, 0.0f,
       "Ответ ICMP не содержит измерения времени"},
      {"::1", "Reply from ::1: time<1ms\r\n", 1.0f, 0.0f, ""},
      {"1.1.1.1", "no marker, no numbers\r\n", std::nullopt, 100.0f, "Ответ ICMP не содержит измерения времени"},
  };
  for (const Case& c : cases) {
    // A new collector for each row keeps the history at one entry, and the run counter goes back
    // to 0 because it also picks the output.
    system_metrics::MetricsCollector collector(host.platform().system_info);
    ping_outputs = {c.output};
    ping_runs = 0;
    system_metrics::Settings settings;
    settings.pingHost = c.host;
    auto sample = system_metrics::collect_system_metrics(collector, settings, host.platform(), tools());
    EXPECT_EQ(sample.ping, c.ping) << c.host << " " << c.output;
    EXPECT_EQ(sample.packetLoss, c.loss) << c.output;
    EXPECT_EQ(sample.pingMessage, c.message) << c.output;
    // Failed attempts enter the history as empty entries, the refused host included.
    EXPECT_EQ(sample.pingHistory, (std::vector<std::optional<float>>{c.ping})) << "every attempt is kept";
    if (c.message == "Некорректный хост") {
      EXPECT_EQ(ping_runs, 0) << "ping is not run for a refused host";
    }
  }
}

TEST_F(Collection, ThePingHistoryKeepsTheLastSixtyAttempts) {
  system_metrics::MetricsCollector collector(host.platform().system_info);
  // The times are all different, so the ends of the history show which attempts were kept. TTL
  // stays 1 and would show up at once if it were taken for the time.
  for (int i = 1; i <= 61; ++i) ping_outputs.push_back("time=" + std::to_string(i) + "ms TTL=1");
  for (int i = 1; i <= 61; ++i) {
    auto sample = system_metrics::collect_system_metrics(collector, {}, host.platform(), tools());
    EXPECT_EQ(sample.pingHistory.size(), std::min(i, 60));
    if (i == 61) {
      EXPECT_EQ(sample.pingHistory.front(), 2.0f) << "the 61st attempt drops the first";
      EXPECT_EQ(sample.pingHistory.back(), 61.0f);
    }
  }
}

TEST_F(Collection, NvidiaSmiFillsWhatTheMonitorLeavesForASingleNvidiaAdapter) {
  // 0x10DE is NVIDIA's PCI vendor number. The tool is consulted for exactly one such adapter.
  adapter(0x10DE, 8ull << 30, 0x1234, "NVIDIA GeForce RTX 4070");
  nvidia_output = "45, 62, 3012, 8192\r\n";
  ping_outputs = {"<none>"};
  system_metrics::MetricsCollector collector(with_manual.system_info);
  auto sample = system_metrics::collect_system_metrics(collector, {}, with_manual, tools());
  EXPECT_EQ(nvidia_runs, 1);
  EXPECT_EQ(sample.gpuName, "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(sample.gpuLoad, 45.0);
  EXPECT_EQ(sample.gpuTemp, 62.0);
  // The tool reports MiB and the sample holds bytes: 3012 * 1048576 = 3158310912.
  EXPECT_EQ(sample.vramUsed, 3012.0 * 1048576);
  EXPECT_EQ(sample.vramTotal, double(8ull << 30)) << "the monitor's adapter memory wins over the cache";

  // Cached for 5 s, failures too.
  nvidia_output = std::nullopt;
  // Now 4.9 s after the first run, so the old reading still serves although the tool would fail.
  // Another 5 s makes it 9.9 s, the tool runs again and its failure clears the figures. One second
  // later the failure is still fresh, so the new output is not asked for.
  manual.advance(4900ms);
  sample = system_metrics::collect_system_metrics(collector, {}, with_manual, tools());
  EXPECT_EQ(nvidia_runs, 1);
  EXPECT_EQ(sample.gpuTemp, 62.0);
  manual.advance(5s);
  sample = system_metrics::collect_system_metrics(collector, {}, with_manual, tools());
  EXPECT_EQ(nvidia_runs, 2);
  EXPECT_FALSE(sample.gpuTemp);
  EXPECT_FALSE(sample.gpuLoad);
  manual.advance(1s);
  nvidia_output = "50, 60, 1, 2";
  sample = system_metrics::collect_system_metrics(collector, {}, with_manual, tools());
  EXPECT_EQ(nvidia_runs, 2) << "the failure is cached as well";
}

// The parser lets 120 through, but the sample leaves out a load above 100; the temperature of the
// same reading is still used.
TEST_F(Collection, NvidiaSmiLoadAboveHundredAndOutputThatIsNotUtf8AreNotUsed) {
  adapter(0x10DE, 1ull << 30, 7, "NVIDIA");
  ping_outputs = {"<none>"};
  nvidia_output = "120, 62, 3012, 8192";
  {
    system_metrics::MetricsCollector collector(with_manual.system_info);
    auto sample = system_metrics::collect_system_metrics(collector, {}, with_manual, tools());
    EXPECT_FALSE(sample.gpuLoad);
    EXPECT_EQ(sample.gpuTemp, 62.0);
    ASSERT_TRUE(collector.nvidia_cache);
    EXPECT_EQ(collector.nvidia_cache->utilization_pct, 120.0) << "cached, not used";
  }
  // One bad byte discards the whole output, even the load that stands before it.
  nvidia_output = "45, 62\xff, 3012, 8192";
  // A new collector has no cache yet, so the tool is run again without moving the clock.
  system_metrics::MetricsCollector collector(with_manual.system_info);
  auto sample = system_metrics::collect_system_metrics(collector, {}, with_manual, tools());
  EXPECT_FALSE(sample.gpuLoad);
  EXPECT_FALSE(sample.gpuTemp);
  EXPECT_FALSE(sample.vramUsed);
}

TEST_F(Collection, NvidiaSmiIsNotRunForOtherAdapterSetups) {
  nvidia_output = "45, 62, 3012, 8192";
  ping_outputs = {"<none>"};
  {
    // No adapter at all is the first setup. The blocks below add to the same state folder, and
    // each takes a new collector so that nothing is carried over from the setup before it.
    system_metrics::MetricsCollector none(with_manual.system_info);
    (void)system_metrics::collect_system_metrics(none, {}, with_manual, tools());
  }
  adapter(0x1002, 16ull << 30, 1, "AMD Radeon");
  {
    system_metrics::MetricsCollector amd(with_manual.system_info);
    auto sample = system_metrics::collect_system_metrics(amd, {}, with_manual, tools());
    EXPECT_EQ(sample.gpuName, "AMD Radeon");
    EXPECT_FALSE(sample.gpuTemp);
  }
  // The machine now has three adapters, two of them from NVIDIA. The AMD one with 16 GiB stays the
  // displayed adapter against 8 GiB for each of the others.
  adapter(0x10DE, 8ull << 30, 2, "NVIDIA A");
  adapter(0x10DE, 8ull << 30, 3, "NVIDIA B");
  {
    system_metrics::MetricsCollector two(with_manual.system_info);
    auto sample = system_metrics::collect_system_metrics(two, {}, with_manual, tools());
    EXPECT_EQ(sample.gpuName, "AMD Radeon") << "the largest memory, the first on a tie";
    EXPECT_FALSE(sample.gpuTemp) << "two NVIDIA adapters";
  }
  // Checked once at the end, so it covers all three setups.
  EXPECT_EQ(nvidia_runs, 0);
}

TEST_F(Collection, MonitorFiguresAndPerProcessorLoads) {
  // 0x42 must match the low part in the instance names below, or the counters would not belong to
  // this adapter.
  adapter(0x8086, 128ull << 20, 0x42, "Intel Arc");
  const platform::host::StateFolder folder(state.folder());
  gpu_monitor::script::add_instance(folder, gpu_monitor::Counter::engine,
                                    "pid_1_luid_0x00000000_0x00000042_phys_0_eng_0_engtype_3D", 37.5);
  gpu_monitor::script::add_instance(folder, gpu_monitor::Counter::memory, "luid_0x00000000_0x00000042_phys_0", 1e9);
  ping_outputs = {"<none>"};
  system_metrics::Settings settings;
  settings.perCore = true;
  system_metrics::MetricsCollector collector(host.platform().system_info);
  auto sample = system_metrics::collect_system_metrics(collector, settings, host.platform(), tools());
  EXPECT_EQ(sample.gpuLoad, 37.5);
  EXPECT_EQ(sample.vramUsed, 1e9);
  EXPECT_EQ(sample.vramTotal, double(128ull << 20));
  // perCore is on here, so the list must have the size of the machine's online processors instead
  // of being empty.
  EXPECT_EQ(sample.cpuCores.size(), static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)))
      << "one load per processor of this machine";
  for (float load : sample.cpuCores) {
    EXPECT_GE(load, 0.0f);
    EXPECT_LE(load, 100.0f);
  }
}

TEST_F(Collection, TheTimestampIsWallClockMillisecondsAndZeroBefore1970) {
  ping_outputs = {"<none>"};
  system_metrics::MetricsCollector collector(with_manual.system_info);
  // The extra 999 microseconds show that the timestamp is cut down to whole milliseconds; rounding
  // would give 124 at the end.
  manual.set_wall(platform::Clock::Wall(std::chrono::milliseconds(1'700'000'000'123)) + 999us);
  EXPECT_EQ(system_metrics::collect_system_metrics(collector, {}, with_manual, tools()).timestamp, 1'700'000'000'123u);
  // Five seconds before 1970 would be a negative count, which the unsigned timestamp cannot hold,
  // so it becomes 0.
  manual.set_wall(platform::Clock::Wall(-std::chrono::seconds(5)));
  EXPECT_EQ(system_metrics::collect_system_metrics(collector, {}, with_manual, tools()).timestamp, 0u);
}

// The tools themselves: the stand-ins in the system folder, started by full path.

struct Tools : ::testing::Test {
  platform::host::TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  const platform::host::StateFolder folder{state.folder()};
  // Captured when the fixture is built, because one test moves the whole process to another
  // folder.
  fs::path old_cwd = fs::current_path();

  Tools() { ::setenv("PYLARIX_PLATFORM_STATE", state.folder().c_str(), 1); }
  ~Tools() override {
    // Leaves the test's folder while state still exists: members are destroyed only after this
    // body has run.
    fs::current_path(old_cwd);
    ::unsetenv("PYLARIX_PLATFORM_STATE");
  }
  // Goes through the real tool runner, which starts a process, in contrast to the closures of the
  // Collection fixture.
  std::optional<std::string> ping(const std::string& host_name) {
    return system_metrics::system_tools(host.platform()).ping({"-n", "1", "-w", "450", host_name});
  }
};

TEST_F(Tools, PingIsTheSystemFoldersNeverOneOfTheSameNameInTheCurrentFolder) {
  // A planted ping.exe where a search by name would look first.
  const fs::path planted = state.folder() / "planted";
  fs::create_directories(planted);
  // The planted script leaves this file behind when it runs, which gives a second proof beside its
  // answer of 1 ms against the expected 23 ms.
  const fs::path marker = planted / "planted-ran";
  {
    // The inner block closes the file, so the script is complete before it is made executable and
    // could be started.
    std::ofstream script(planted / "ping.exe");
    script << "#!/bin/sh\ntouch '" << marker.string() << "'\necho 'Reply from x: bytes=32 time=1ms TTL=1'\n";
  }
  fs::permissions(planted / "ping.exe", fs::perms::owner_all);
  fs::current_path(planted);
  // Copied into a string, because the pointer from getenv need not survive the setenv that
  // follows.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (".:" + old_path).c_str(), 1);

  system_programs::ping_replies(folder, "1.1.1.1", "23");
  // The old PATH is put back right after this call and before the ASSERT, which would otherwise
  // leave the test early with the changed PATH still in place.
  auto output = ping("1.1.1.1");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("time=23ms TTL=57"), std::string::npos) << *output;
  EXPECT_FALSE(fs::exists(marker)) << "the planted program ran";
  // The recorded calls show one start with exactly these arguments, so nothing was added or
  // retried.
  EXPECT_EQ(system_programs::calls(folder, system_programs::kPingCalls),
            (std::vector<std::vector<std::string>>{{"-n", "1", "-w", "450", "1.1.1.1"}}));
}

TEST_F(Tools, RunToolGivesOutputOnlyForASuccessfulEndWithinLimits) {
  system_programs::ping_replies(folder, "1.1.1.1", "<1", system_programs::PingLanguage::russian);
  auto russian = ping("1.1.1.1");
  ASSERT_TRUE(russian);
  EXPECT_EQ(parse_ping_reply(*russian).time_ms, 1.0f) << "время<1мс";

  system_programs::ping_times_out(folder, "1.1.1.1");
  EXPECT_FALSE(ping("1.1.1.1")) << "exit code 1";

  // The limit is inclusive: 4096 bytes are returned whole, while one byte more gives no output at
  // all, not a shortened one.
  system_programs::ping_prints(folder, "1.1.1.1", std::string(4096, 'x'));
  auto exactly = ping("1.1.1.1");
  ASSERT_TRUE(exactly);
  EXPECT_EQ(exactly->size(), 4096u);
  system_programs::ping_prints(folder, "1.1.1.1", std::string(4097, 'x'));
  EXPECT_FALSE(ping("1.1.1.1")) << "over 4096 bytes";
  // A child blocks when its pipe is full, so the runner has to end such a run instead of waiting
  // for an exit that cannot come.
  system_programs::ping_floods(folder, "1.1.1.1", 200000);
  EXPECT_FALSE(ping("1.1.1.1")) << "far more than a pipe holds";

  system_programs::ping_hangs(folder, "1.1.1.1", 30);
  // Real time on purpose. The program would hang for 30 s, and the bound of 20 s leaves room for a
  // slow machine while still telling a kill from a full wait.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ping("1.1.1.1")) << "killed at its limit rather than waited for";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "not waited for to its end";

  // Fails a single process start; the next call must work, so a failed start leaves nothing behind
  // that blocks later runs.
  state.fail_call("process.create", 2, 1);
  EXPECT_FALSE(ping("::1"));
  EXPECT_TRUE(ping("::1")) << "loopback answers unscripted";
}

// A metrics thread over a test clock that nobody moves (as in the in-process tests of the
// application, whose exit then joins it) still gets its tool's answer, and a hung tool is killed
// at its limit in real time.
TEST_F(Tools, ATestClockOfThePlatformDoesNotHoldTheToolsUp) {
  platform::ManualClock frozen;
  // Time on this clock now stands still, so a tool limit measured on it would not be reached.
  frozen.set_auto_advance(false);
  platform::Platform system = host.with_clock(frozen);
  auto ping = system_metrics::system_tools(system).ping;
  system_programs::ping_replies(folder, "1.1.1.1", "23");
  auto output = ping({"-n", "1", "-w", "450", "1.1.1.1"});
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("time=23ms TTL=57"), std::string::npos) << *output;
  system_programs::ping_hangs(folder, "1.1.1.1", 30);
  EXPECT_FALSE(ping({"-n", "1", "-w", "450", "1.1.1.1"}));
}

TEST_F(Tools, NvidiaSmiStandInSpeaksTheQueryItIsAsked) {
  auto nvidia = system_metrics::system_tools(host.platform()).nvidia_smi;
  // The query names the columns in the order parse_nvidia_smi expects them. Without header and
  // units the output is a single line of bare values.
  const std::vector<std::string> query = {"--query-gpu=utilization.gpu,temperature.gpu,memory.used,memory.total",
                                          "--format=csv,noheader,nounits"};
  EXPECT_FALSE(nvidia(query)) << "no driver: exit code 9";
  system_programs::nvidia_reports(folder, "[N/A]", "62", "[N/A]", "[N/A]");
  auto output = nvidia(query);
  ASSERT_TRUE(output);
  // The line ends with \r\n, which the parser has to tolerate after the last column.
  EXPECT_EQ(*output, "[N/A], 62, [N/A], [N/A]\r\n");
  const auto reading = parse_nvidia_smi(*output);
  EXPECT_EQ(reading.temperature_c, 62.0);
  EXPECT_FALSE(reading.utilization_pct);
  system_programs::nvidia_hangs(folder, 30);
  EXPECT_FALSE(nvidia(query)) << "killed after 1 s";
}

}  // namespace
