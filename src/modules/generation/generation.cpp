// Starting and stopping the motion engine, its status and the window list.
#include "modules/generation/generation.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "motion_engine/engine.h"
#include "platform/platform.h"
#include "platform/utf16.h"
#include "modules/visual_capture/targets.h"

// GCC 12 takes the frames of Asio's awaitable coroutines for memory freed by a mismatched
// operator delete once two such coroutines share a file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace generation {

namespace {

using shell::failure;

GenerationState& state_of(const shell::AppHandle& app) { return app.state<GenerationState>(); }

// A fixed-size text field up to its first zero byte, invalid UTF-8 replaced.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
  // A field without a zero byte is taken whole, so reading stops at N characters either way.
  const std::string_view bytes(field, std::find(field, field + N, '\0') - field);
  return platform::from_utf16(platform::to_utf16(bytes));
}

std::vector<GenerationTarget> targets_now(const shell::AppHandle& app) {
  auto& platform = app.state<platform::Platform>();
  return generation_targets(platform.capture_desktop, platform.processes);
}

}  // namespace

// Checks run in the order rate, multiplier, window, and the first failure decides the text. Zero
// is a valid rate and multiplier but not a valid window.
shell::Result<std::uint64_t> validate_params(std::string_view target, std::uint32_t source_fps, std::uint32_t multiplier) {
  constexpr std::uint32_t rates[] = {0, 30, 40, 60, 72, 120, 144, 240};
  if (std::find(std::begin(rates), std::end(rates), source_fps) == std::end(rates))
    return failure(kSourceRateText);
  // 0, 2, 3 and 4 pass.
  if (multiplier == 1 || multiplier > 4) return failure(kMultiplierText);
  std::string_view digits = target;
  // std::from_chars takes no plus sign, so one is removed by hand; a second one fails the digit
  // check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t window = 0;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return failure(kPickGameText);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), window);
  // Digits alone don't prove the number fits: 18446744073709551616 is one past the 64-bit maximum,
  // and from_chars reports it as out of range.
  if (error != std::errc() || end != digits.data() + digits.size() || window == 0) return failure(kPickGameText);
  return window;
}

shell::Task<shell::Result<void>> start_frame_generation(shell::AppHandle app, std::string target,
                                                        std::uint32_t source_fps, std::uint32_t multiplier) {
  auto checked = validate_params(target, source_fps, multiplier);
  if (!checked) co_return failure(checked.error());
  const std::uint64_t window = *checked;
  std::optional<std::uint32_t> pid;
  // The window must be in a list taken now, not the one the page showed earlier. The process id
  // comes from that entry and not from the caller.
  for (const GenerationTarget& entry : targets_now(app))
    if (entry.id == target) {
      pid = entry.pid;
      break;
    }
  if (!pid) co_return failure(kWindowClosedText);
  GenerationState& state = state_of(app);
  // The run number is taken after the checks, so a refused request cancels nobody, and before the
  // job is queued, so a stop arriving in between is noticed. If this start gets 5 and a stop moves
  // the counter on, moved(5) is true.
  StartRequest request{app, state.run_counter.begin(), window, *pid, source_fps, multiplier};
  // Named: GCC 12 destroys a temporary of a co_await expression twice.
  auto job = [request = std::move(request)]() -> shell::Result<void> {
    try {
      return start_motion_blocking(request);
    } catch (...) {
      return failure(kUnavailableText);
    }
  };
  auto started = co_await app.runtime().blocking(job);
  co_return started;
}

// Compares the run number twice: after waiting for the lock and again after waiting for the
// engine. Either wait is long enough for a stop or a newer start to come in.
shell::Result<void> start_motion_blocking(const StartRequest& request) {
  GenerationState& state = state_of(request.app);
  auto held = state.start.lock();
  if (!held) return failure(kBusyText);
  // Nothing has been started for this request yet, so it leaves without touching the engine.
  if (state.run_counter.moved(request.run)) return failure(kCancelledText);
  motion_engine::Engine& engine = *state.engine;
  if (engine.start(request.window, request.pid, request.source_fps, request.multiplier, state.start_wait) != 0) {
    // A nonzero result may still leave a worker on its way up, so the engine is stopped before its
    // message is read.
    engine.stop();
    std::string message = field_text(engine.status().message);
    // A worker that came up only after the wait leaves no text behind; the page still needs one.
    if (message.empty()) message = kStartTimedOutText;
    return failure(message);
  }
  // The engine came up, but the request was cancelled meanwhile; it is stopped again without
  // having been activated.
  if (state.run_counter.moved(request.run)) {
    engine.stop();
    return failure(kCancelledText);
  }
  engine.activate();
  return {};
}

void stop_motion(const shell::AppHandle& app) {
  GenerationState& state = state_of(app);
  // Moves before the engine stops. In the other order a start could pass its last check between
  // the two steps and activate after the stop. The start lock is not taken, so a stop doesn't
  // queue behind a waiting start.
  state.run_counter.cancel();
  state.engine->stop();
}

shell::Result<void> stop_frame_generation(const shell::AppHandle& app) {
  stop_motion(app);
  return {};
}

// Flags count as set for any nonzero value, and the fixed-size texts go through field_text, so the
// reply holds its own strings and keeps no pointer into the record.
GenerationStatus status_from_record(const MotionStatusRecord& record) {
  GenerationStatus status;
  status.running = record.running != 0;
  status.visible = record.visible != 0;
  status.width = record.width;
  status.height = record.height;
  status.frames = record.frames;
  status.submit_ms = record.submitMs;
  status.capture_age_ms = record.captureAgeMs;
  status.fps = record.fps;
  status.error = record.code;
  status.message = field_text(record.message);
  status.captured = record.captured;
  status.dropped = record.dropped;
  status.max_prepare_ms = record.maxPrepareMs;
  status.last_drop = field_text(record.lastDrop);
  status.originals = record.originals;
  status.generated = record.generated;
  status.input_fps = record.inputFps;
  return status;
}

GenerationStatus read_status(const shell::AppHandle& app) { return status_from_record(state_of(app).engine->status()); }

shell::Result<GenerationStatus> get_generation_status(const shell::AppHandle& app) {
  return read_status(app);
}

shell::Result<std::vector<GenerationTarget>> get_generation_targets(const shell::AppHandle& app) {
  return targets_now(app);
}

void enum_targets_proc(WindowListHandle window, std::uint32_t pid, const std::uint16_t* title, void* user) {
  auto& list = *static_cast<std::vector<GenerationTarget>*>(user);
  // At most 255 UTF-16 units are read, up to the first zero; a longer title is cut there.
  std::size_t length = 0;
  while (length < 255 && title[length] != 0) ++length;
  // The handle becomes decimal text, the form start_frame_generation compares with its target.
  list.push_back({std::to_string(window), pid,
                  platform::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(title), length))});
}

std::vector<GenerationTarget> generation_targets(platform::Desktop& desktop, platform::Processes& processes) {
  visual_capture::DesktopWindowPort port(desktop, processes);
  // The port lets the enumeration run over the given desktop and processes. Its result is ignored:
  // the caller gets whatever entries the callback collected, possibly none.
  std::vector<GenerationTarget> list;
  (void)enum_top_windows(port.port(), enum_targets_proc, &list);
  return list;
}

}  // namespace generation
