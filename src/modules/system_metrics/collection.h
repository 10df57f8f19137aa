// One metrics collection: the system's processor times and memory, the GPU and CPU counter
// monitor, nvidia-smi, ping and the program's own CPU times turned into one Sample. Runs on the
// metrics thread alone, with the collector it owns for the time of the collection.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu_monitor/gpu_monitor.h"
#include "platform/platform.h"
#include "modules/system_metrics/records.h"

namespace system_metrics {

inline constexpr std::string_view kInvalidHostText = "Некорректный хост";
inline constexpr std::string_view kNoPingReplyText = "Нет ответа: тайм-аут, DNS или ICMP недоступен";
inline constexpr std::string_view kNoPingTimeText = "Ответ ICMP не содержит измерения времени";

inline constexpr std::size_t kPingHistoryLength = 60;
inline constexpr std::size_t kToolOutputLimit = 4096;  // bytes; more is refused
inline constexpr std::chrono::seconds kNvidiaSmiPeriod{5};
inline constexpr std::uint32_t kNvidiaVendor = 0x10DE;

// The cached nvidia-smi answer; values it did not give are absent.
struct NvidiaSmiReading {
  platform::Clock::Monotonic taken_at{};
  std::optional<double> utilization_pct;
  std::optional<double> temperature_c;
  std::optional<double> memory_used_mib;
  std::optional<double> memory_total_mib;
};

struct PingReply {
  std::optional<float> time_ms;
  float loss = 100;
};

// The first line of "--format=csv,noheader,nounits" output read into four values (taken_at left
// as it is).
NvidiaSmiReading parse_nvidia_smi(std::string_view output);
// The time just before the reply's TTL (or hop limit) marker.
PingReply parse_ping_reply(std::string_view output);
// The fallback: the digits after the last '<' or '=' of the first line that has some.
std::optional<float> scan_ping_lines(std::string_view output);

// Owns its monitor. Move-only.
class MetricsCollector {
 public:
  // The processor baseline read now; a new monitor; empty history.
  explicit MetricsCollector(platform::SystemInfo& system_info);
  ~MetricsCollector();
  MetricsCollector(const MetricsCollector&) = delete;
  MetricsCollector& operator=(const MetricsCollector&) = delete;

  struct CpuTimes {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
  };
  struct ProcessReading {
    platform::Clock::Monotonic at{};
    std::uint64_t cpu = 0;  // kernel + user, 100-ns units
  };

  std::optional<CpuTimes> cpu_times;
  std::optional<NvidiaSmiReading> nvidia_cache;
  std::optional<platform::MemoryStatus> memory;  // refreshed by each collection
  std::deque<std::optional<float>> ping_history;
  std::optional<ProcessReading> process_times;
  GpuMonitor* monitor = nullptr;
};

// Runs `program` (a full path) and returns its standard output when it ends with exit code 0 within
// 1 s plus `extra_wait` and wrote at most 4096 bytes; otherwise nothing, and a child still running
// at its limit is killed.
std::optional<std::string> run_tool(platform::Children& children, platform::Clock& clock,
                                    const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    std::chrono::nanoseconds extra_wait);

// The tools of a collection; the real ones start ping.exe and nvidia-smi.exe from the system folder.
struct Tools {
  std::function<std::optional<std::string>(const std::vector<std::string>& arguments)> nvidia_smi;
  std::function<std::optional<std::string>(const std::vector<std::string>& arguments)> ping;
};
Tools system_tools(platform::Platform& system);

// Never fails; what cannot be measured is absent. `frames` is left empty for the caller.
Sample collect_system_metrics(MetricsCollector& collector, const Settings& settings, platform::Platform& system,
                              const Tools& tools);

}  // namespace system_metrics
