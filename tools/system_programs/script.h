#pragma once
// How tests script the stand-ins of the system programs ping.exe, nvidia-smi.exe and powercfg.exe
// through the simulated state (state files "ping", "nvidia-smi", "powercfg" and
// "powercfg.fault"), and where the stand-ins note each call (state files "ping-calls",
// "nvidia-smi-calls" and "powercfg-calls", one record of arguments per run). What the stand-ins
// themselves use of it, on both systems, is in programs.h.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/state_folder.h"
#include "platform/host/system_info.h"
#include "system_programs/programs.h"

namespace system_programs {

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


// The plans powercfg lists, in order, and the active one (its GUID, any letter case). Unscripted:
// Balanced (active), High performance and Power saver, in English.
enum class PowercfgLanguage { english, russian };  // Russian in the console's code page 866
inline void powercfg_plans(const platform::host::StateFolder& folder, const std::vector<PowerPlan>& plans,
                           std::string_view active, PowercfgLanguage language = PowercfgLanguage::english) {
  folder.update(kPowercfgFile, [&](platform::host::Records& records) {
    records.clear();
    records.push_back({"language", language == PowercfgLanguage::english ? "en" : "ru"});
    records.push_back({"active", std::string(active)});
    for (const PowerPlan& plan : plans) records.push_back({"plan", plan.guid, plan.english, plan.russian});
    return true;
  });
}

// The active plan's GUID as powercfg keeps it (the default Balanced one when unscripted).
inline std::string powercfg_active(const platform::host::StateFolder& folder) {
  for (const auto& r : folder.read(kPowercfgFile)) {
    if (r.size() == 2 && r[0] == "active") return r[1];
  }
  return balanced_plan().guid;
}

// How powercfg misbehaves for one command ("/getactivescheme", "/list", "/setactive", or "*" for
// all): "fail" (its error text, exit 1), "exit" (the usual output, exit code `value`), "hang"
// (`value` seconds before the usual answer), "raw" (exactly `value` on standard output, exit 0).
inline void powercfg_fault(const platform::host::StateFolder& folder, std::string_view command, std::string_view kind,
                           std::string_view value = {}) {
  folder.update(kPowercfgFault, [&](platform::host::Records& records) {
    std::erase_if(records, [&](const platform::host::Record& r) { return !r.empty() && r[0] == command; });
    records.push_back({std::string(command), std::string(kind), std::string(value)});
    return true;
  });
}
inline void powercfg_clear_faults(const platform::host::StateFolder& folder) {
  folder.update(kPowercfgFault, [](platform::host::Records& records) {
    records.clear();
    return true;
  });
}

// No powercfg.exe in the system folder, from now on (and none installed later).
inline void powercfg_absent(const platform::host::StateFolder& folder) {
  folder.update(platform::host::absent_programs_file, [](platform::host::Records& records) {
    records.push_back({"powercfg.exe"});
    return true;
  });
  std::error_code ignored;
  std::filesystem::remove(folder.root() / platform::host::system_folder_entry / "powercfg.exe", ignored);
}

// The argument lists of the runs so far.
inline std::vector<std::vector<std::string>> calls(const platform::host::StateFolder& folder, std::string_view file) {
  std::vector<std::vector<std::string>> out;
  for (auto& record : folder.read(file)) out.push_back(std::move(record));
  return out;
}

}  // namespace system_programs
