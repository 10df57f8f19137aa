#pragma once
// How tests script the stand-ins of the system programs ping.exe and nvidia-smi.exe through the
// simulated state (state files "ping" and "nvidia-smi"), and where the stand-ins note each call
// (state files "ping-calls" and "nvidia-smi-calls", one record of arguments per run).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/state_folder.h"

namespace system_programs {

inline constexpr std::string_view kPingFile = "ping";
inline constexpr std::string_view kPingCalls = "ping-calls";
inline constexpr std::string_view kNvidiaFile = "nvidia-smi";
inline constexpr std::string_view kNvidiaCalls = "nvidia-smi-calls";

// How ping answers one host (the last record for a host wins). Unscripted: loopback hosts answer
// in under a millisecond, every other host times out.
enum class PingLanguage { english, russian };  // Russian in the console's code page 866

inline void script_ping(const platform::host::StateFolder& folder, std::string_view host, std::vector<std::string> how) {
  folder.update(kPingFile, [&](platform::host::Records& records) {
    platform::host::Record record{"host", std::string(host)};
    record.insert(record.end(), how.begin(), how.end());
    records.push_back(std::move(record));
    return true;
  });
}
// An echo reply after `ms` milliseconds ("<1" for time<1ms).
inline void ping_replies(const platform::host::StateFolder& folder, std::string_view host, std::string_view ms,
                         PingLanguage language = PingLanguage::english) {
  script_ping(folder, host, {"reply", std::string(ms), language == PingLanguage::english ? "en" : "ru"});
}
// The IPv6 form of a reply: a time and no TTL.
inline void ping_replies_v6(const platform::host::StateFolder& folder, std::string_view host, std::string_view ms) {
  script_ping(folder, host, {"reply6", std::string(ms)});
}
inline void ping_times_out(const platform::host::StateFolder& folder, std::string_view host) {
  script_ping(folder, host, {"timeout"});
}
// Exactly this output and exit code.
inline void ping_prints(const platform::host::StateFolder& folder, std::string_view host, std::string_view output,
                        int exit_code = 0) {
  script_ping(folder, host, {"raw", std::to_string(exit_code), std::string(output)});
}
inline void ping_hangs(const platform::host::StateFolder& folder, std::string_view host, int seconds) {
  script_ping(folder, host, {"hang", std::to_string(seconds)});
}
// `bytes` bytes of output, exit code 0.
inline void ping_floods(const platform::host::StateFolder& folder, std::string_view host, std::size_t bytes) {
  script_ping(folder, host, {"flood", std::to_string(bytes)});
}

// How nvidia-smi answers (the last record wins). Unscripted it fails as without a driver (exit 9).
inline void script_nvidia(const platform::host::StateFolder& folder, std::vector<std::string> how) {
  folder.update(kNvidiaFile, [&](platform::host::Records& records) {
    records.push_back(std::move(how));
    return true;
  });
}
// One CSV line of four fields, each as given ("45", "[N/A]" …).
inline void nvidia_reports(const platform::host::StateFolder& folder, std::string_view load, std::string_view temp,
                           std::string_view used, std::string_view total) {
  script_nvidia(folder, {"gpu", std::string(load), std::string(temp), std::string(used), std::string(total)});
}
inline void nvidia_prints(const platform::host::StateFolder& folder, std::string_view output, int exit_code = 0) {
  script_nvidia(folder, {"raw", std::to_string(exit_code), std::string(output)});
}
inline void nvidia_hangs(const platform::host::StateFolder& folder, int seconds) {
  script_nvidia(folder, {"hang", std::to_string(seconds)});
}

// The argument lists of the runs so far.
inline std::vector<std::vector<std::string>> calls(const platform::host::StateFolder& folder, std::string_view file) {
  std::vector<std::vector<std::string>> out;
  for (auto& record : folder.read(file)) out.push_back(std::move(record));
  return out;
}

inline void note_call(const platform::host::StateFolder& folder, std::string_view file, int argc, char** argv) {
  folder.update(file, [&](platform::host::Records& records) {
    records.emplace_back(argv + 1, argv + argc);
    return true;
  });
}

}  // namespace system_programs
