// The GPU and CPU counter monitor through its C functions, over scripted adapters and counter
// instances and this machine's real processor times.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu_monitor/gpu_monitor.h"
#include "gpu_monitor/host_port.h"
#include "platform/host/scripting.h"

namespace {

using gpu_monitor::Counter;
namespace script = gpu_monitor::script;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test scripts adapters and counter instances first and samples afterwards. sample() creates
// the monitor on first use, so a test that needs creation to run again, say under another fault,
// destroys the monitor and sets the pointer back to null.
struct Monitor : ::testing::Test {
  platform::host::TestState state;
  // Declared after state because its initialiser calls state.folder(); members are built in
  // declaration order.
  platform::host::StateFolder folder{state.folder()};
  // Null until sample() or the test creates it. cores() on a null monitor gives an empty list, so
  // tests that expect loads call sample() first.
  GpuMonitor* monitor = nullptr;

  Monitor() { ::setenv("PYLARIX_PLATFORM_STATE", state.folder().c_str(), 1); }
  // Runs for tests that leave the pointer null too, which gpu_monitor_destroy accepts. The
  // variable is unset after the monitor is gone.
  ~Monitor() override {
    gpu_monitor_destroy(monitor);
    ::unsetenv("PYLARIX_PLATFORM_STATE");
  }

  void adapter(std::uint32_t vendor, std::uint64_t memory, std::uint32_t luid_low, std::string name,
               std::uint32_t flags = 0, bool desc_fails = false, std::int32_t luid_high = 0) {
    script::Adapter a;
    a.desc = {std::move(name), vendor, memory, luid_low, luid_high, flags};
    a.desc_fails = desc_fails;
    script::add_adapter(folder, a);
  }
  void instance(Counter counter, const std::string& name, double value, std::uint32_t status = 0) {
    script::add_instance(folder, counter, name, value, status);
  }
  // The sample is filled with 0x5A before the call, so a field the monitor leaves unwritten shows
  // up as a wrong value. Eight such bytes make a finite double, which fails the isnan checks, and
  // they would also break the checks for zeroed names.
  GpuSample sample() {
    if (!monitor) monitor = gpu_monitor_create();
    GpuSample s;
    std::memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(gpu_monitor_sample(monitor, &s), 1);
    return s;
  }
  // Returns the loads the monitor reports, cut to the count it gives back. The buffer has one slot
  // more than the capacity, so its pointer is valid even for capacity 0, and -1 lies outside the 0
  // to 100 range of a real load.
  std::vector<float> cores(int32_t capacity = 1024) {
    std::vector<float> loads(static_cast<std::size_t>(std::max(capacity, 0)) + 1, -1.0f);
    const int32_t n = cpu_core_loads(monitor, loads.data(), capacity);
    loads.resize(static_cast<std::size_t>(n));
    return loads;
  }
};

// Builds a GPU engine instance name: engine(0xAB, 10, 0) gives
// "pid_10_luid_0x00000000_0x000000ab_phys_0_eng_0_engtype_3D". The high LUID part is fixed at
// zero, so it matches adapters scripted with the default luid_high.
std::string engine(std::uint32_t luid_low, int pid, int index, std::string type = "3D") {
  char name[128];
  std::snprintf(name, sizeof name, "pid_%d_luid_0x00000000_0x%08x_phys_0_eng_%d_engtype_%s", pid, luid_low, index,
                type.c_str());
  return name;
}

// The name starts at 32 and takes 128 bytes, which ends the struct at 160. A moved field changes
// one of these offsets even if the total size stays the same.
TEST(GpuSampleLayout, Is160BytesWithoutGaps) {
  EXPECT_EQ(sizeof(GpuSample), 160u);
  EXPECT_EQ(offsetof(GpuSample, dedicated_total), 16u);
  EXPECT_EQ(offsetof(GpuSample, nvidia_adapters), 28u);
  EXPECT_EQ(offsetof(GpuSample, adapter_name), 32u);
}

TEST_F(Monitor, OnlyASoftwareRendererGivesAnEmptySample) {
  adapter(0x1414, 0, 0x99, "Microsoft Basic Render Driver", gpu_monitor::kAdapterFlagSoftware);
  const GpuSample s = sample();
  EXPECT_TRUE(std::isnan(s.utilization));
  EXPECT_TRUE(std::isnan(s.dedicated_used));
  EXPECT_TRUE(std::isnan(s.dedicated_total));
  EXPECT_EQ(s.vendor_id, 0u);
  EXPECT_EQ(s.nvidia_adapters, 0u);
  for (char c : s.adapter_name) EXPECT_EQ(c, 0);
  EXPECT_TRUE(cores().empty()) << "no query without an adapter";
}

TEST_F(Monitor, TheLargestDedicatedMemoryIsChosenTheFirstOnATie) {
  adapter(0x8086, 128u << 20, 1, "Intel UHD");
  adapter(0x10DE, 8ull << 30, 2, "NVIDIA first");
  adapter(0x10DE, 8ull << 30, 3, "NVIDIA second");
  // The failing description must not disturb the choice or the count made from the other adapters.
  adapter(0x1002, 4ull << 30, 4, "AMD", 0, /*desc_fails=*/true);
  const GpuSample s = sample();
  EXPECT_STREQ(s.adapter_name, "NVIDIA first");
  EXPECT_EQ(s.vendor_id, 0x10DEu);
  EXPECT_EQ(s.dedicated_total, double(8ull << 30));
  EXPECT_EQ(s.nvidia_adapters, 2u);
}

TEST_F(Monitor, NvidiaAdaptersAreCountedWhenAnotherIsChosen) {
  adapter(0x10DE, 2ull << 30, 1, "NVIDIA small");
  adapter(0x1002, 16ull << 30, 2, "AMD big");
  adapter(0x10DE, 1ull << 30, 3, "NVIDIA smaller");
  // With 64 GiB this one would win on memory and raise the count to 3 if its software flag were
  // ignored.
  adapter(0x10DE, 64ull << 30, 4, "NVIDIA software?", gpu_monitor::kAdapterFlagSoftware);
  const GpuSample s = sample();
  EXPECT_STREQ(s.adapter_name, "AMD big");
  EXPECT_EQ(s.nvidia_adapters, 2u) << "the software one is skipped";
}

// Values of one engine are summed over the processes, then clamped, and the utilization is the
// largest engine total, not their sum. Engine 0 gives 60 + 70 = 130, clamped to 100; engine 1
// gives 5; the result is 100 and not 105.
TEST_F(Monitor, EngineTotalsAddUpPerEngineClampedAndTheBusiestWins) {
  adapter(0x1002, 8ull << 30, 0xAB, "GPU");
  instance(Counter::engine, engine(0xAB, 10, 0), 60);
  instance(Counter::engine, engine(0xAB, 11, 0), 70);  // engine 0: 130 -> 100
  instance(Counter::engine, engine(0xAB, 10, 1, "Copy"), 5);
  instance(Counter::engine, engine(0xCD, 12, 0), 100);  // another adapter
  instance(Counter::engine, "pid_1_luid_0x00000000_0x000000ab_phys_0_engtype_3D", 100);  // no "_eng_"
  const GpuSample s = sample();
  EXPECT_EQ(s.utilization, 100.0);
}

// The engines add up as 30 + 0 + 2 = 32: the -50 counts as zero instead of pulling the others
// down, while NaN, infinity and the invalid status drop out. Memory stays at 1000, not 990, for
// the same reason.
TEST_F(Monitor, NegativeValuesCountAsZeroAndNonFiniteOrInvalidOnesAreIgnored) {
  adapter(0x1002, 8ull << 30, 0xAB, "GPU");
  instance(Counter::engine, engine(0xAB, 1, 0), 30);
  instance(Counter::engine, engine(0xAB, 2, 0), -50);
  instance(Counter::engine, engine(0xAB, 3, 0), kNaN);
  instance(Counter::engine, engine(0xAB, 4, 0), std::numeric_limits<double>::infinity());
  instance(Counter::engine, engine(0xAB, 5, 0), 40, gpu_monitor::kPdhInvalidData);
  // A status other than zero does not by itself discard a value; this one is counted.
  instance(Counter::engine, engine(0xAB, 6, 0), 2, gpu_monitor::kStatusNew);
  instance(Counter::memory, "luid_0x00000000_0x000000ab_phys_0", 1000);
  instance(Counter::memory, "luid_0x00000000_0x000000ab_phys_0", -10);
  instance(Counter::memory, "luid_0x00000000_0x000000ab_phys_0", kNaN);
  instance(Counter::memory, "luid_0x00000000_0x000000cd_phys_0", 5000);
  const GpuSample s = sample();
  EXPECT_EQ(s.utilization, 32.0);
  EXPECT_EQ(s.dedicated_used, 1000.0);
}

TEST_F(Monitor, TheLuidPrefixCarriesTheHighPartFirst) {
  // Low part 1 and high part 2, so the matching name reads 0x00000002 before 0x00000001. Reading
  // the parts the other way round would give 7 instead of 9.
  adapter(0x1002, 8ull << 30, 0x1, "GPU", 0, false, 0x2);
  instance(Counter::memory, "luid_0x00000001_0x00000002_phys_0", 7);  // the parts swapped
  instance(Counter::memory, "luid_0x00000002_0x00000001_phys_0", 9);
  EXPECT_EQ(sample().dedicated_used, 9.0);
}

// NaN keeps "no data" apart from a real load of 0. The total is still known because it comes from
// the adapter's description and not from a counter.
TEST_F(Monitor, WithoutMatchingInstancesTheMeasuresStayNaN) {
  adapter(0x1002, 8ull << 30, 0xAB, "GPU");
  const GpuSample s = sample();
  EXPECT_TRUE(std::isnan(s.utilization));
  EXPECT_TRUE(std::isnan(s.dedicated_used));
  EXPECT_EQ(s.dedicated_total, double(8ull << 30));
}

// Names are "group,number", so the order is 0,0 then 0,1 then 1,0, whatever order they were added
// in. That gives 20 (replacing the earlier -3), 104.5 clamped to 100, and 10; the totals and the
// malformed name take no slot.
TEST_F(Monitor, ProcessorLoadsInGroupAndNumberOrderWithoutTotals) {
  adapter(0x1002, 8ull << 30, 0xAB, "GPU");
  instance(Counter::processor, "1,0", 10);
  instance(Counter::processor, "0,1", 104.5);
  instance(Counter::processor, "0,_Total", 50);
  instance(Counter::processor, "_Total", 50);
  instance(Counter::processor, "0,0", -3);
  instance(Counter::processor, "0,0", 20);  // repeated: the later one
  instance(Counter::processor, "bogus", 1);
  (void)sample();
  EXPECT_EQ(cores(), (std::vector<float>{20, 100, 10}));
  // A small capacity keeps the first loads in that order and drops the rest.
  EXPECT_EQ(cores(2), (std::vector<float>{20, 100})) << "capacity 2";
  EXPECT_TRUE(cores(0).empty());
}

// No processor instance is scripted here, so the loads come from the machine itself, one for each
// online processor.
TEST_F(Monitor, ProcessorLoadsOfThisMachine) {
  adapter(0x1002, 8ull << 30, 0xAB, "GPU");
  (void)sample();
  const auto loads = cores();
  EXPECT_EQ(loads.size(), static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  for (float load : loads) {
    EXPECT_GE(load, 0.0f);
    EXPECT_LE(load, 100.0f);
  }
}

TEST_F(Monitor, FailuresLeaveAUsableMonitorWithLessData) {
  adapter(0x1002, 8ull << 30, 0xAB, "GPU");
  instance(Counter::engine, engine(0xAB, 1, 0), 30);
  instance(Counter::memory, "luid_0x00000000_0x000000ab_phys_0", 1000);
  instance(Counter::processor, "0,0", 5);

  struct Case {
    std::string call;
    std::int32_t code;
    // Which measures are still expected with this call failing; one broken counter must not take
    // the other two with it.
    bool utilization, memory, cores;
  };
  const Case cases[] = {
      {"gpu.add_counter.engine", 1, false, true, true},
      {"gpu.add_counter.processor", 1, true, true, false},
      {"gpu.array_size.memory", 0, true, false, true},  // the size call succeeds without data
      {"gpu.array_data.engine", 1, false, true, true},
  };
  // Faults are cleared so each case has exactly one, and the monitor is rebuilt because a failing
  // add_counter has to be met while the counters are being added.
  for (const Case& c : cases) {
    state.clear_faults();
    state.fail_call(c.call, c.code);
    gpu_monitor_destroy(monitor);
    monitor = nullptr;
    const GpuSample s = sample();
    EXPECT_EQ(!std::isnan(s.utilization), c.utilization) << c.call;
    EXPECT_EQ(!std::isnan(s.dedicated_used), c.memory) << c.call;
    EXPECT_EQ(!cores().empty(), c.cores) << c.call;
    EXPECT_STREQ(s.adapter_name, "GPU");
  }

  // An array over 4 MiB is not read.
  state.clear_faults();
  // 0x400001 is 4194305, one byte over 4 MiB (4194304).
  gpu_monitor::script::set_array_bytes(folder, Counter::memory, 0x400001);
  gpu_monitor_destroy(monitor);
  monitor = nullptr;
  EXPECT_TRUE(std::isnan(sample().dedicated_used));
}

TEST_F(Monitor, WithoutFactoryQueryOrCollectionTheTemplateIsReturned) {
  adapter(0x10DE, 8ull << 30, 0xAB, "NVIDIA");
  instance(Counter::engine, engine(0xAB, 1, 0), 30);
  // The last argument limits the fault to one call, so the later steps of this test run without
  // it.
  state.fail_call("gpu.factory", 1, 1);
  GpuSample s = sample();
  EXPECT_EQ(s.vendor_id, 0u) << "no factory: no adapter";
  gpu_monitor_destroy(monitor);
  monitor = nullptr;

  state.fail_call("gpu.open_query", 1, 1);
  s = sample();
  // The adapter is found without the counter query, so its vendor survives a query that cannot be
  // opened.
  EXPECT_EQ(s.vendor_id, 0x10DEu);
  EXPECT_TRUE(std::isnan(s.utilization));
  EXPECT_TRUE(cores().empty());
  gpu_monitor_destroy(monitor);
  monitor = nullptr;

  // Created before the fault is set: creation collects once itself and would otherwise use up the
  // single failure before sample() runs.
  monitor = gpu_monitor_create();  // the construction's collection passes
  state.fail_call("gpu.collect", 1, 1);
  s = sample();
  EXPECT_TRUE(std::isnan(s.utilization));
  // The same monitor is sampled again without being rebuilt, so a failed collection must leave its
  // query and counters usable.
  EXPECT_EQ(sample().utilization, 30.0) << "the next collection works again";
}

TEST_F(Monitor, NullPointersAreRefused) {
  gpu_monitor_destroy(nullptr);
  GpuSample s{};
  EXPECT_EQ(gpu_monitor_sample(nullptr, &s), 0);
  // A real monitor is needed here so that the next two calls are refused for their null output
  // pointer alone.
  monitor = gpu_monitor_create();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(gpu_monitor_sample(monitor, nullptr), 0);
  EXPECT_EQ(cpu_core_loads(monitor, nullptr, 4), 0);
  float slot = 0;
  EXPECT_EQ(cpu_core_loads(nullptr, &slot, 1), 0);
}

// The field holds 127 bytes and a terminator. Each letter takes 2 bytes, so 127 would split the
// 64th letter; the cut falls back to 63 letters, 126 bytes, and the last byte stays zero.
TEST_F(Monitor, ALongDescriptionIsCutAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 70; ++i) name += "д";  // 140 bytes
  adapter(0x1002, 1, 1, name);
  const GpuSample s = sample();
  EXPECT_EQ(std::strlen(s.adapter_name), 126u);
  EXPECT_EQ(s.adapter_name[127], 0);
}

}  // namespace
