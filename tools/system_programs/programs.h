#pragma once
// What the stand-ins of the system programs (ping.exe, nvidia-smi.exe, powercfg.exe) share with
// the tests that script them, on both systems: the state files' names, Windows' power plans and
// the Russian console's code page. The tests' scripting is in script.h (Linux only).

#include <string>
#include <string_view>
#include <vector>

#include "stand_in_state/stand_in_state.h"

namespace system_programs {
inline constexpr std::string_view kPingFile = "ping";
inline constexpr std::string_view kPingCalls = "ping-calls";
inline constexpr std::string_view kNvidiaFile = "nvidia-smi";
inline constexpr std::string_view kNvidiaCalls = "nvidia-smi-calls";

inline constexpr std::string_view kPowercfgFile = "powercfg";
inline constexpr std::string_view kPowercfgFault = "powercfg.fault";
inline constexpr std::string_view kPowercfgCalls = "powercfg-calls";

// Windows' own plans, with the names its English and Russian editions give them.
struct PowerPlan {
  std::string guid;  // as powercfg prints it
  std::string english;
  std::string russian;
};
inline PowerPlan balanced_plan() {
  return {"381b4222-f694-41f0-9685-ff5bb260df2e", "Balanced", "Сбалансированная"};
}
inline PowerPlan high_performance_plan() {
  return {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "High performance", "Высокая производительность"};
}
inline PowerPlan power_saver_plan() {
  return {"a1841308-3541-4fab-bc81-f71556f20b4a", "Power saver", "Экономия энергии"};
}
inline PowerPlan ultimate_plan() {
  return {"e9a42b02-d5df-448d-aa00-03f14749eb61", "Ultimate Performance", "Максимальная производительность"};
}
inline std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

inline std::vector<PowerPlan> default_power_plans() { return {balanced_plan(), high_performance_plan(), power_saver_plan()}; }

// UTF-8 Cyrillic text in code page 866, as the Russian console writes it into a pipe.
inline std::string cp866(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 >= utf8.size()) {
      out += static_cast<char>(c);
      continue;
    }
    const unsigned code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    if (code >= 0x410 && code <= 0x42F) out += static_cast<char>(0x80 + (code - 0x410));        // А–Я
    else if (code >= 0x430 && code <= 0x43F) out += static_cast<char>(0xA0 + (code - 0x430));  // а–п
    else if (code >= 0x440 && code <= 0x44F) out += static_cast<char>(0xE0 + (code - 0x440));  // р–я
    else if (code == 0x401) out += static_cast<char>(0xF0);
    else if (code == 0x451) out += static_cast<char>(0xF1);
    else out += '?';
  }
  return out;
}

// Notes the run's arguments as one record of `file`.
inline void note_call(const stand_in::State& state, std::string_view file, int argc, char** argv) {
  state.update(file, [&](stand_in::Records& records) {
    records.emplace_back(argv + 1, argv + argc);
    return true;
  });
}

}  // namespace system_programs
