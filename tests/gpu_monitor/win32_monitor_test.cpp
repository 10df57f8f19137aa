// The GPU and CPU counter monitor over DXGI and PDH, against the system it runs on (wine here):
// the adapter it names is the one DXGI lists with the most dedicated memory, and the counters
// PDH cannot add (under wine: all three) are reported absent without the process stopping.
#include <gtest/gtest.h>

#include <windows.h>
#include <dxgi.h>
#include <pdh.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_monitor/gpu_monitor.h"
#include "platform/utf16.h"

namespace {

struct Listed {
  std::string description;
  std::uint32_t vendor_id = 0;
  std::uint64_t memory = 0;
};

// The hardware adapters as DXGI lists them, in its order.
std::vector<Listed> hardware_adapters() {
  std::vector<Listed> listed;
  IDXGIFactory1* factory = nullptr;
  if (FAILED(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return listed;
  IDXGIAdapter1* adapter = nullptr;
  for (UINT i = 0; factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND && adapter; ++i) {
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(adapter->GetDesc1(&desc)) && !(desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) {
      listed.push_back({platform::from_utf16(reinterpret_cast<const char16_t*>(desc.Description)), desc.VendorId,
                        desc.DedicatedVideoMemory});
    }
    adapter->Release();
    adapter = nullptr;
  }
  factory->Release();
  return listed;
}

bool pdh_adds(const wchar_t* path) {
  PDH_HQUERY query = nullptr;
  if (::PdhOpenQueryW(nullptr, 0, &query) != ERROR_SUCCESS) return false;
  PDH_HCOUNTER counter = nullptr;
  const bool added = ::PdhAddEnglishCounterW(query, path, 0, &counter) == ERROR_SUCCESS;
  ::PdhCloseQuery(query);
  return added;
}

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

struct GpuMonitorWin32 : ::testing::Test {
  GpuMonitor* monitor = gpu_monitor_create();
  ~GpuMonitorWin32() override { gpu_monitor_destroy(monitor); }
  GpuSample sample() {
    GpuSample s;
    std::memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(gpu_monitor_sample(monitor, &s), 1);
    return s;
  }
};

TEST_F(GpuMonitorWin32, NamesTheHardwareAdapterWithTheMostDedicatedMemory) {
  ASSERT_NE(monitor, nullptr);
  const std::vector<Listed> listed = hardware_adapters();
  // wine lists the display's adapter (wined3d's) as a hardware one
  ASSERT_FALSE(listed.empty());
  const Listed* chosen = &listed[0];
  std::uint32_t nvidia = 0;
  for (const Listed& adapter : listed) {
    if (adapter.memory > chosen->memory) chosen = &adapter;
    if (adapter.vendor_id == 0x10DE) ++nvidia;
  }
  const GpuSample s = sample();
  EXPECT_FALSE(chosen->description.empty());
  EXPECT_EQ(std::string(s.adapter_name, strnlen(s.adapter_name, sizeof s.adapter_name)), chosen->description);
  EXPECT_EQ(s.vendor_id, chosen->vendor_id);
  EXPECT_EQ(s.dedicated_total, static_cast<double>(chosen->memory));
  EXPECT_EQ(s.nvidia_adapters, nvidia);
  // the rest of the name's field is zero, as the caller may read all 128 bytes
  for (std::size_t at = std::strlen(s.adapter_name); at < sizeof s.adapter_name; ++at) EXPECT_EQ(s.adapter_name[at], 0);
}

// Under wine PDH adds none of the three counters: the samples then carry no GPU load and no
// memory in use, and no processor loads come back; were the monitor to ask wine for a counter's
// instances, the process would stop here.
TEST_F(GpuMonitorWin32, CountersPdhCannotAddAreReportedAbsent) {
  ASSERT_NE(monitor, nullptr);
  const bool engine = pdh_adds(L"\\GPU Engine(*)\\Utilization Percentage");
  const bool memory = pdh_adds(L"\\GPU Adapter Memory(*)\\Dedicated Usage");
  const bool processor = pdh_adds(L"\\Processor Information(*)\\% Processor Time");
  if (under_wine()) {
    EXPECT_FALSE(engine);
    EXPECT_FALSE(memory);
    EXPECT_FALSE(processor);
  }
  for (int round = 0; round < 2; ++round) {
    const GpuSample s = sample();
    if (!engine) {
      EXPECT_TRUE(std::isnan(s.utilization));
    } else if (!std::isnan(s.utilization)) {
      EXPECT_TRUE(s.utilization >= 0 && s.utilization <= 100) << s.utilization;
    }
    if (!memory) {
      EXPECT_TRUE(std::isnan(s.dedicated_used));
    }
    float loads[1024];
    const std::int32_t cores = cpu_core_loads(monitor, loads, 1024);
    if (!processor) {
      EXPECT_EQ(cores, 0);
    } else {
      SYSTEM_INFO info{};
      ::GetSystemInfo(&info);
      EXPECT_EQ(cores, static_cast<std::int32_t>(info.dwNumberOfProcessors));
    }
  }
}

}  // namespace
