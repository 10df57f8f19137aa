#pragma once
// The files of the tests' state folder that the PresentMon stand-in reads and writes (script.h
// scripts them for the tests):
//
//   presentmon.games     pid, application, swap-chain address, frame-time pattern: the frames a
//                        game presents, e.g. "16.667*99,33.333" (99 frames of 16.667 ms, one of
//                        33.333, repeated); several records of one pid are several swap chains
//   presentmon.fault     kind, value: "access_denied" (not for an elevated run), "failed_trace",
//                        "exit" (value: exit code), "stderr" (value: a count of lines
//                        "warning: note N" on standard error before the output starts),
//                        "hang", "long_line" (value: the bytes of one row, line feed included)
//   presentmon.runs      every run's arguments, one record each
//   presentmon.folders   every run's working directory, one record each, in the order of the runs
//   presentmon.sessions  the names of the trace sessions that are open

#include <cstdint>
#include <string>
#include <string_view>

namespace presentmon_script {

inline constexpr std::string_view kGames = "presentmon.games";
inline constexpr std::string_view kFault = "presentmon.fault";
inline constexpr std::string_view kRuns = "presentmon.runs";
inline constexpr std::string_view kSessions = "presentmon.sessions";
inline constexpr std::string_view kFolders = "presentmon.folders";

struct Game {
  std::uint32_t pid = 0;
  std::string application;
  std::uint64_t address = 0;
  std::string pattern;
};

}  // namespace presentmon_script
