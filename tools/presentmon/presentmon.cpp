// Stand-in for PresentMon 2.6, built for both systems: the three command lines the program uses,
// the version-1 CSV on standard output with CR LF line ends, flushed per line, for the games the
// tests' state folder lists, and trace sessions that stay open when the program is killed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/unicode/unicode.h"
#include "script_names.h"
#include "stand_in_state.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using stand_in::Records;
using StateFolder = stand_in::State;

// Which fields count depends on `kind`: `pid` and `terminate_on_exit` are set for direct,
// `excluded` for automatic, and `session` for all three.
struct CommandLine {
  enum class Kind { direct, automatic, terminate } kind = Kind::direct;
  std::uint32_t pid = 0;
  std::vector<std::string> excluded;
  std::string session;
  bool terminate_on_exit = false;
};

// The order is part of the check, since common_at compares one by one. --session_name stands last
// so that its value is the argument right after the list.
const std::vector<std::string> kCommon = {"--output_stdout", "--no_console_stats", "--no_track_input", "--no_track_gpu",
                                          "--no_track_display", "--v1_metrics", "--session_name"};

// The extra 1 asks for the session's name after the seven options; it also keeps std::equal from
// reading past the end.
bool common_at(const std::vector<std::string>& args, std::size_t at) {
  if (args.size() < at + kCommon.size() + 1) return false;
  return std::equal(kCommon.begin(), kCommon.end(), args.begin() + static_cast<std::ptrdiff_t>(at));
}

// Ten digits are enough for 4294967295 and too few to overflow stoull, which would throw.
// 4294967296 passes the length check and is refused by the range check.
std::optional<std::uint32_t> number(const std::string& text) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long long value = std::stoull(text);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Takes each form only with its exact count and order. For a direct trace, 2 arguments, the 7
// common options, the session's name at 9 and the last option at 10 make 11; for an automatic one,
// 4 + 7 puts the name at 11 of 12.
std::optional<CommandLine> parse(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.size() == 3 && args[0] == "--session_name" && args[2] == "--terminate_existing_session") {
    line.kind = CommandLine::Kind::terminate;
    line.session = args[1];
    return line;
  }
  if (args.size() == 11 && args[0] == "--process_id" && common_at(args, 2) && args[10] == "--terminate_on_proc_exit") {
    auto pid = number(args[1]);
    if (!pid) return std::nullopt;
    line.pid = *pid;
    line.session = args[9];
    line.terminate_on_exit = true;
    return line;
  }
  if (args.size() == 12 && args[0] == "--exclude" && args[2] == "--exclude" && common_at(args, 4)) {
    line.kind = CommandLine::Kind::automatic;
    line.excluded = {args[1], args[3]};
    line.session = args[11];
    return line;
  }
  return std::nullopt;
}

// One swap chain being played. `due` is the time of the last row written, or of the chain's
// discovery before the first, and `next` is the frame that follows it. `frames` must not be empty,
// as main indexes it unchecked.
struct Chain {
  presentmon_script::Game game;
  std::vector<double> frames;  // the pattern unrolled
  std::size_t next = 0;
  double due = 0;  // seconds since the start
};

// Turns "16.6*3,33.3" into 16.6, 16.6, 16.6, 33.3; a part without a star counts once. Where no
// comma is left, `comma` becomes the pattern's size, so `at` passes the end and the loop stops.
std::vector<double> unroll(const std::string& pattern) {
  std::vector<double> frames;
  std::size_t at = 0;
  while (at <= pattern.size()) {
    const std::size_t comma = std::min(pattern.find(',', at), pattern.size());
    const std::string part = pattern.substr(at, comma - at);
    const std::size_t star = part.find('*');
    const double ms = std::atof(part.substr(0, star).c_str());
    const long count = star == std::string::npos ? 1 : std::atol(part.substr(star + 1).c_str());
    // Parts that are not above zero add nothing. A chain of zeros alone would never move `due`
    // forward, and main's loop over due frames would not end.
    for (long i = 0; i < count && ms > 0; ++i) frames.push_back(ms);
    at = comma + 1;
  }
  return frames;
}

// A record holds process id, application, swap chain address and pattern. The two numbers are read
// as decimal, and stoul and stoull throw where there are no digits.
std::vector<presentmon_script::Game> games_of(const StateFolder& state) {
  std::vector<presentmon_script::Game> games;
  for (const auto& r : state.read(presentmon_script::kGames)) {
    if (r.size() < 4) continue;
    games.push_back({static_cast<std::uint32_t>(std::stoul(r[0])), r[1], std::stoull(r[2]), r[3]});
  }
  return games;
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Removes the name before adding it, so opening a session twice leaves one record and closing one
// that isn't there changes nothing.
void set_session(const StateFolder& state, const std::string& name, bool open) {
  state.update(presentmon_script::kSessions, [&](Records& records) {
    std::erase_if(records, [&](const auto& r) { return !r.empty() && r[0] == name; });
    if (open) records.push_back({name});
    return true;
  });
}

bool session_open(const StateFolder& state, const std::string& name) {
  for (const auto& r : state.read(presentmon_script::kSessions)) {
    if (!r.empty() && r[0] == name) return true;
  }
  return false;
}

// `pad_to` is the length of the whole line, CR LF included, reached by lengthening the runtime
// column: with 5000 asked for and 90 there, 4910 X are added. 0 leaves the row as it is.
std::string row(const Chain& chain, double time, std::size_t pad_to) {
  char text[256];
  std::string runtime = "DXGI";
  std::snprintf(text, sizeof text, "%s,%u,0x%016llX,", chain.game.application.c_str(), chain.game.pid,
                static_cast<unsigned long long>(chain.game.address));
  std::string line = text;
  // Time and duration come from the chain's script, not the clock, so a row written late still
  // carries its planned time.
  std::snprintf(text, sizeof text, ",1,0,0,%.7f,0.100000,%.6f\r\n", time, chain.frames[chain.next]);
  const std::size_t rest = line.size() + runtime.size() + std::string(text).size();
  if (pad_to > rest) runtime.append(pad_to - rest, 'X');
  return line + runtime + text;
}

int record(const StateFolder& state, const std::vector<std::string>& args) {
  state.update(presentmon_script::kRuns, [&](Records& records) {
    records.push_back(args);
    return true;
  });
  std::error_code unknown;
  const std::filesystem::path here = std::filesystem::current_path(unknown);
  state.update(presentmon_script::kFolders, [&](Records& records) {
    records.push_back({here.string()});
    return true;
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A Windows program whose reader has gone gets a failed write, not a signal.
  stand_in::keep_writes_to_closed_pipes();
  // The rows end in CR LF already, as PresentMon's do.
  stand_in::write_standard_output_as_given();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const StateFolder state = StateFolder::from_environment();
  // Recorded before parsing, so a refused command line is listed too.
  record(state, args);
  auto line = parse(args);
  if (!line) {
    std::fprintf(stderr, "error: unrecognized command-line arguments\nUse --help to see the supported arguments.\n");
    return 1;
  }
  if (line->kind == CommandLine::Kind::terminate) {
    set_session(state, line->session, false);
    return 0;
  }

  std::string fault, fault_value;
  if (auto f = state.read(presentmon_script::kFault); !f.empty() && !f[0].empty()) {
    fault = f[0][0];
    fault_value = f[0].size() > 1 ? f[0][1] : "";
  }
  // Windows refuses the trace to the signed-in user, not to an elevated process.
  const char* elevated = std::getenv("PYLARIX_ELEVATED");
  // Lifts only the refusal of access; "failed_trace" still fails for an elevated process.
  if (fault == "access_denied" && elevated && std::string_view(elevated) == "1") fault.clear();
  if (fault == "access_denied" || fault == "failed_trace") {
    std::fprintf(stderr, "%s\n", fault == "access_denied"
                                     ? "error: failed to start trace session (access denied)."
                                     : "error: failed to start trace session.");
    std::fflush(stderr);
    return 5;
  }
  // A session's record outlives a killed process, so the next run under that name fails here until
  // a terminating command line removes it.
  if (session_open(state, line->session)) {
    std::fprintf(stderr, "error: a trace session named \"%s\" is already running.\n", line->session.c_str());
    return 5;
  }
  set_session(state, line->session, true);
  // The session was opened just above and is closed again, so this early end leaves no record,
  // unlike "hang", which keeps its own.
  if (fault == "exit") {
    set_session(state, line->session, false);
    return std::atoi(fault_value.c_str());
  }
  if (fault == "hang") {
    while (true) std::this_thread::sleep_for(1s);
  }
  if (fault == "stderr") {
    for (long i = 1; i <= std::atol(fault_value.c_str()); ++i) std::fprintf(stderr, "warning: note %ld\n", i);
    std::fflush(stderr);
  }
  // Applies to the first row alone: the loop sets it back to 0 once that row is written.
  std::size_t long_line = fault == "long_line" ? std::strtoul(fault_value.c_str(), nullptr, 10) : 0;

  write_line(
      "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,TimeInSeconds,"
      "msInPresentAPI,msBetweenPresents\r\n");
  const auto start = Clock::now();
  std::vector<Chain> chains;
  // An hour back, so the first pass scans at once instead of after 200 ms.
  auto last_scan = start - 1h;
  while (true) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (now - last_scan >= 200ms) {
      last_scan = now;
      // The one way out of the loop; an automatic trace runs until it is killed.
      if (line->terminate_on_exit && !state.process_running(line->pid)) break;
      for (const auto& game : games_of(state)) {
        if (line->kind == CommandLine::Kind::direct && game.pid != line->pid) continue;
        bool excluded = false;
        for (const auto& name : line->excluded) excluded |= unicode::equal_ignoring_ascii_case(name, game.application);
        if (excluded) continue;
        // Process and address together name a chain, so a game with two swap chains gets two. One
        // already known keeps the pattern it was found with.
        const bool known = std::any_of(chains.begin(), chains.end(), [&](const Chain& c) {
          return c.game.pid == game.pid && c.game.address == game.address;
        });
        if (known || !state.process_running(game.pid)) continue;
        // Starts at the moment of discovery: a chain of 16 ms frames found at 0.200 s has its
        // first row at 0.216 s.
        Chain chain{game, unroll(game.pattern), 0, elapsed};
        if (!chain.frames.empty()) chains.push_back(std::move(chain));
      }
      std::erase_if(chains, [&](const Chain& c) { return !state.process_running(c.game.pid); });
    }
    // Woken for the next frame or the next scan, whichever comes first, but at most every 5 ms:
    // with no game to trace, the stand-in costs what PresentMon costs, next to nothing.
    auto wake = last_scan + 200ms;
    for (Chain& chain : chains) {
      // Writes every frame that has come due since the last pass. With `due` at 1.000, frames of
      // 10 ms and 1.025 s elapsed, rows for 1.010 and 1.020 go out. Adding frame times rather than
      // reading the clock keeps late wake-ups from shifting later rows.
      while (chain.due + chain.frames[chain.next] / 1000 <= elapsed) {
        chain.due += chain.frames[chain.next] / 1000;
        write_line(row(chain, chain.due, long_line));
        long_line = 0;
        chain.next = (chain.next + 1) % chain.frames.size();
      }
      const auto next = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(chain.due + chain.frames[chain.next] / 1000));
      wake = std::min(wake, next);
    }
    // Frames shorter than 5 ms therefore go out several at a time, with their times still spaced
    // as scripted.
    std::this_thread::sleep_until(std::max(wake, now + 5ms));
  }
  set_session(state, line->session, false);
  return 0;
}
