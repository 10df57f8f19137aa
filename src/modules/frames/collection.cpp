/*
 * Runs one frame-rate collection at a time, either a PresentMon child read through its two pipes
 * or an elevated collector read over a loopback connection, and feeds its lines into the shared
 * store. A start takes `control`, ends the previous run, begins a new epoch number, fills the
 * store, then the slot `current`, and only then starts the readers. Readers compare the epoch with
 * their run number, so moving it turns an old run's readers away. Stops count up `stopRequests`; a
 * start carries the count it was accepted with as its ticket and gives up when the two differ.
 */
#include "modules/frames/frames.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "modules/frames/presentmon.h"
#include "modules/frames/statistics.h"
#include "modules/game_overlay/game_overlay.h"
#include "platform/platform.h"
#include "core/unicode/unicode.h"
#include "modules/visual_capture/targets.h"

namespace frames {

namespace {

using Store = shell::Guarded<FramesStore>;

using shell::failure;

platform::Platform& system_of(const shell::AppHandle& app) { return app.state<platform::Platform>(); }

// The store is replaced whole, so frames, target and flags of the previous run go together with
// its message. The caller holds the store's lock.
void reset_store(FramesStore& store, std::string_view message) {
  store = FramesStore{};
  store.status.message = message;
}

// Lines of a pipe, at most 65,536 bytes each with the line feed, read 8 KiB at a time.
class PipeLines {
 public:
  explicit PipeLines(platform::ReadPipe& pipe) : pipe_(pipe) {}
  // False at the end of the output, on a read error and on an over-long line.
  bool next(std::string& line) {
    // Only an error becomes `failed`. A read of 0 bytes is passed on as `bytes`, so the end of the
    // output stays distinct from an error and at_end() can tell them apart.
    auto read = [this](std::span<std::uint8_t> buffer) {
      auto n = pipe_.read(buffer);
      return n ? fps_broker::Chunk{fps_broker::Chunk::Kind::bytes, *n} : fps_broker::Chunk{fps_broker::Chunk::Kind::failed, 0};
    };
    outcome_ = lines_.next(read, line);
    return outcome_ == fps_broker::LineReader::Outcome::line;
  }
  // The writer has gone: every line was read.
  bool at_end() const { return outcome_ == fps_broker::LineReader::Outcome::end; }

 private:
  platform::ReadPipe& pipe_;
  fps_broker::LineReader lines_{fps_broker::kLongestCollectorLine};
  fps_broker::LineReader::Outcome outcome_ = fps_broker::LineReader::Outcome::line;
};

// Moved into one reader thread, which owns its pipe. `run` is the epoch number the thread compares
// with, and `reading` is shared by the two readers of the run.
struct ReaderData {
  shell::AppHandle app;
  std::shared_ptr<Store> store;
  std::unique_ptr<platform::ReadPipe> pipe;
  std::uint64_t run = 0;
  std::optional<std::uint32_t> target_pid;  // nothing: the automatic path
  // The run's readers still reading, both at the start. PresentMon's output can end before its
  // standard error has been read (a refused trace says why there and ends at once): a run whose
  // output ended has ended when both readers have, and the last one says how.
  std::shared_ptr<std::atomic<int>> reading;
};

bool stale(const ReaderData& data) { return data.app.state<FramesState>().epoch.moved(data.run); }

// `run_ends`: the run ends now, whatever the other reader still reads (output that cannot be read on).
void reader_ended(ReaderData& data, bool run_ends) {
  // Destroys the pipe that the caller's PipeLines refers to, so no line may be read after this
  // call.
  data.pipe.reset();
  // fetch_sub returns the count before the subtraction: of two readers the first gets 2 and
  // leaves, the second gets 1 and settles the status. With `run_ends` the first one settles it
  // too.
  if (data.reading->fetch_sub(1) != 1 && !run_ends) return;
  if (auto store = data.store->lock()) {
    // Checked under the lock: a newer run resets the store only after its start moved the epoch.
    if (stale(data)) return;
    Snapshot& status = (*store)->status;
    status.running = false;
    // The refusal was noted by stderr_reader in needsPermission; without this choice the general
    // "ended" text would overwrite the one that tells the user what to do.
    if (data.target_pid) {
      status.message = status.needsPermission ? kDirectRefused : kDirectEnded;
    } else {
      status.message = status.needsPermission ? kAutoRefused : kAutoEnded;
    }
  }
}

void stdout_reader(ReaderData data) {
  platform::Platform& system = system_of(data.app);
  PipeLines lines(*data.pipe);
  LineIntake intake;
  const std::uint32_t own_pid = system.processes.current_process_id();
  auto now = [&system] { return system.clock.now(); };
  std::string line;
  while (lines.next(line)) {
    if (stale(data)) break;
    take_line(intake, *data.store, data.target_pid, own_pid, line, now);
  }
  // at_end() is false after a read error or an over-long line, which ends the run at once. It is
  // also false after the stale break, but then reader_ended finds the run stale and leaves the
  // status alone.
  reader_ended(data, !lines.at_end());
}

void stderr_reader(ReaderData data) {
  PipeLines lines(*data.pipe);
  std::string line;
  // Looks at 20 lines at most, skipped ones included. After that this reader counts as ended, and
  // the run goes on until the standard output ends.
  for (int count = 0; count < 20 && lines.next(line); ++count) {
    if (stale(data)) break;
    if (!unicode::is_valid_utf8(line)) continue;
    if (line.find("access denied") == std::string::npos && line.find("failed to start trace") == std::string::npos) {
      continue;
    }
    // Checked again under the lock, because a stop or a newer run may have reset the store since
    // the check above. `running` stays as it is: reader_ended clears it once the run is over.
    if (auto store = data.store->lock()) {
      if (stale(data)) break;
      (*store)->status.needsPermission = true;
      (*store)->status.message = data.target_pid ? kDirectRefused : kAutoRefused;
    }
  }
  reader_ended(data, false);
}

// A child whose start failed after its creation: ended with its trace session, so nothing of it
// is left behind.
void abandon(platform::Children& children, platform::ProgramFile& presentmon, platform::Child& child,
             std::string_view session) {
  (void)child.kill();
  (void)child.wait();
  close_trace_session(children, presentmon, session);
}

}  // namespace

shell::Result<std::unique_ptr<platform::ProgramFile>> presentmon_path(const shell::AppHandle& app) {
  auto folder = app.resource_dir();
  // The iterator pair copies the bytes unchanged into char8_t, the character type that
  // std::filesystem::path reads as UTF-8 on every system.
  if (!folder) return failure(folder.error());
  // The folder is UTF-8 text: a path made from plain text would read it in Windows' code page.
  const std::filesystem::path path(std::u8string(folder->begin(), folder->end()));
  return open_presentmon(system_of(app).children, path, presentmon_digest());
}

void stop_session(const shell::AppHandle& app, FramesState& state) {
  // The epoch moves before the child is killed: its pipes then close, and the readers this wakes
  // must already find themselves stale, or they would report the run as ended over the text set
  // below.
  state.epoch.cancel();
  if (auto slot = state.current.lock()) {
    // The exchange empties the slot first, so a later stop finds nothing to end twice. A run has
    // either a channel or a child, never both.
    if (std::optional<RunningCollection> running = std::exchange(**slot, std::nullopt)) {
      if (running->channel) fps_broker::send_stop(*running->channel);
      if (running->child) {
        (void)running->child->kill();
        (void)running->child->wait();
        // An ETW session can outlive the process that opened it, so killing the child is not
        // enough: the session is closed by its name, after the child has gone.
        if (auto presentmon = presentmon_path(app)) {
          close_trace_session(system_of(app).children, **presentmon, running->sessionName);
        }
      }
    }
  }
  if (auto store = state.store->lock()) reset_store(**store, kStopped);
}

void stop_collection(const shell::AppHandle& app) {
  FramesState& state = app.state<FramesState>();
  // Counted before `control` is tried: a start that takes the lock later sees the new count and
  // gives up, and one that holds it now sees the count at its last check.
  state.stopRequests.fetch_add(1);
  state.epoch.cancel();
  // When the lock is free the stop runs here, on the caller's thread, and includes the wait for
  // the child to exit.
  if (auto control = state.control.try_lock()) {
    stop_session(app, state);
    return;
  }
  // A start or stop holds `control` (or it is poisoned): the stop waits on a thread of its own.
  (void)state.threads.start([app] { deferred_stop(app); });
}

void deferred_stop(shell::AppHandle app) {
  FramesState& state = app.state<FramesState>();
  auto control = state.control.lock();
  if (!control) return;
  bool older = false;
  {
    auto slot = state.current.lock();
    if (!slot) return;
    // Ends only a run accepted before a stop. With a start of ticket 4 in progress, the stop makes
    // the count 5, and 4 < 5 ends that run; a start accepted afterwards carries 5 and is left
    // running.
    older = (*slot)->has_value() && (**slot)->ticket < state.stopRequests.load();
  }
  if (older) stop_session(app, state);
}

Snapshot current_status(const shell::AppHandle& app) {
  platform::Platform& system = system_of(app);
  // Stays 0 when there is no foreground window or its process cannot be read. The desktop is asked
  // before the store is locked, so the readers do not wait for it.
  std::uint32_t foreground_pid = 0;
  if (auto window = system.desktop.foreground()) {
    if (auto info = system.desktop.window(*window)) foreground_pid = info->process_id;
  }
  const std::uint32_t own_pid = system.processes.current_process_id();
  const auto now = system.clock.now();
  auto store = app.state<FramesState>().store->lock();
  // A poisoned lock gives an empty snapshot instead of an error.
  if (!store) return Snapshot{};
  return status_of(**store, foreground_pid, own_pid, now);
}

CollectionFlags collection_flags(const shell::AppHandle& app) {
  auto store = app.state<FramesState>().store->lock();
  if (!store) return {};
  return {(*store)->status.running, (*store)->status.autoMode};
}

namespace {

// unless_collecting: an ensured start, which does nothing when, once the starts before it are
// done, a collection runs or Windows refused the trace.
shell::Result<void> start_collection(const StartRequest& request, bool unless_collecting) {
  const shell::AppHandle& app = request.app;
  FramesState& state = app.state<FramesState>();
  platform::Platform& system = system_of(app);
  // A start that was asked for lifts the user's stop. An ensured one leaves the flag to its
  // callers, since the heartbeat must not clear it.
  if (!unless_collecting) state.userStopHolds = false;
  auto control = state.control.lock();
  if (!control) return failure(kBusy);
  // The wait for `control` may have been long; a stop that came meanwhile has moved the count, and
  // this start must not undo it.
  if (state.stopRequests.load() != request.ticket) return failure(kCancelled);
  if (unless_collecting) {
    // A start that held `control` when this one was asked for (an elevated restart among them)
    // has settled the status by now; replacing its run would end the collection just begun.
    auto store = state.store->lock();
    if (!store) return failure(kStoreBusy);
    if ((*store)->status.running || (*store)->status.needsPermission) return {};
  }
  // Also cancels the epoch, so begin() has to come after it for the new run to be the current one.
  // A failure from here until the store is filled leaves the status as stopped.
  stop_session(app, state);

  auto presentmon = presentmon_path(app);
  if (!presentmon) return failure(presentmon.error());
  if (request.target) game_overlay::remember_game_window(app.state<game_overlay::PanelState>(), request.target->window_id);
  const std::uint64_t run = state.epoch.begin();
  const std::uint32_t own_pid = system.processes.current_process_id();
  const std::string session =
      request.target ? direct_session_name(own_pid, run) : auto_session_name(own_pid, run);
  if (!unicode::is_valid_utf8((*presentmon)->path().string())) return failure(kPathUnusable);

  const auto arguments = request.target ? direct_arguments(request.target->pid, session) : auto_arguments(session);
  auto started = system.children.start(**presentmon, arguments, platform::ChildOptions{});
  if (!started) return failure(started.error());
  std::unique_ptr<platform::Child> child = std::move(*started);
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  // For failures while the child is still owned here: the slot does not hold it yet, so
  // stop_session could not end it.
  auto give_up = [&](std::string_view text) -> shell::Result<void> {
    abandon(system.children, **presentmon, *child, session);
    return failure(text);
  };
  if (!out) return give_up(kNoFrameStream);
  if (!err) return give_up(kNoDiagnostics);

  // Filled before the readers start, so that neither the reset nor the starting text can wipe out
  // what they report.
  if (auto store = state.store->lock()) {
    reset_store(**store, request.target ? kDirectStarting : kAutoStarting);
    Snapshot& status = (*store)->status;
    status.running = true;
    // Called with the store locked: a thread it wakes can read the flags only after autoMode is
    // set as well.
    if (state.started) state.started();
    status.autoMode = !request.target;
    if (request.target) {
      status.pid = request.target->pid;
      status.target = request.target->title;
    } else {
      status.target = kAutoTarget;
    }
  } else {
    return give_up(kStoreBusy);
  }
  if (auto slot = state.current.lock()) {
    **slot = RunningCollection{std::move(child), session, nullptr, request.ticket};
  } else {
    return give_up(kBusy);
  }

  std::optional<std::uint32_t> target_pid;
  if (request.target) target_pid = request.target->pid;
  // 2 for the two readers, set before either runs, so a quick one cannot take the count to its end
  // alone.
  auto reading = std::make_shared<std::atomic<int>>(2);
  // ReaderData owns a pipe and cannot be copied. The shared pointer keeps the lambda copyable, and
  // the thread moves the data out once.
  auto out_data = std::make_shared<ReaderData>(ReaderData{app, state.store, std::move(out), run, target_pid, reading});
  auto err_data = std::make_shared<ReaderData>(ReaderData{app, state.store, std::move(err), run, target_pid, reading});
  // If only the second start fails, the first reader already runs; the stop below makes it stale
  // and ends its output.
  if (!state.threads.start([out_data] { stdout_reader(std::move(*out_data)); }) ||
      !state.threads.start([err_data] { stderr_reader(std::move(*err_data)); })) {
    // The run is in the slot: ending it closes its session too.
    stop_session(app, state);
    throw std::runtime_error("a frame reader thread cannot be started");
  }
  // Catches a stop that came while the child was being started. One that comes after this check is
  // left to deferred_stop, which waits for `control`.
  if (state.stopRequests.load() != request.ticket) {
    stop_session(app, state);
    return failure(kCancelled);
  }
  return {};
}

}  // namespace

// Replaces a collection that runs, unlike the ensured start.
shell::Result<void> start_collection(const StartRequest& request) { return start_collection(request, false); }

namespace {

// Two overloads under one name let run_start serve both kinds of request.
shell::Result<void> start(const StartRequest& request) { return start_collection(request); }
shell::Result<void> start(const ElevatedRequest& request) { return restart_elevated(request); }

// The connection is a duplicate of the channel's, so this thread can block in a read without
// holding the channel's lock, which send_stop needs.
struct ChannelReader {
  shell::AppHandle app;
  std::unique_ptr<platform::Connection> connection;
  std::shared_ptr<Store> store;
  std::uint64_t run = 0;
  std::optional<std::uint32_t> target_pid;  // nothing: every process
};

// Reads the collector's lines until the stream ends, a read fails or times out, or a line is too
// long; a newer run or a stop makes it end without touching the store.
void helper_channel_reader(ChannelReader data) {
  FramesState& state = data.app.state<FramesState>();
  platform::Platform& system = system_of(data.app);
  fps_broker::LineReader lines(fps_broker::kLongestCollectorLine);
  auto read = [&data](std::span<std::uint8_t> buffer) {
    auto n = data.connection->read(buffer);
    // While the launch waits for its connection, an empty result means "nothing yet"; here it ends
    // the run like an error.
    if (!n || !*n) return fps_broker::Chunk{fps_broker::Chunk::Kind::failed, 0};
    return fps_broker::Chunk{fps_broker::Chunk::Kind::bytes, **n};
  };
  LineIntake intake;
  const std::uint32_t own_pid = system.processes.current_process_id();
  auto now = [&system] { return system.clock.now(); };
  std::string line;
  bool stale = false;
  while (lines.next(read, line) == fps_broker::LineReader::Outcome::line) {
    if (state.epoch.moved(data.run)) {
      stale = true;
      break;
    }
    // A message changes only the status text, a data line goes through the same intake as
    // PresentMon's own output, and a line of another kind is skipped.
    auto kind = fps_broker::classify_collector_line(line);
    if (auto* message = std::get_if<fps_broker::CollectorMessage>(&kind)) {
      if (auto held = data.store->lock()) (*held)->status.message = std::string(kCollectorSays) + message->text;
    } else if (std::holds_alternative<fps_broker::DataLine>(kind)) {
      take_line(intake, *data.store, data.target_pid, own_pid, line, now);
    }
  }
  if (!stale && !state.epoch.moved(data.run)) {
    if (auto held = data.store->lock()) {
      (*held)->status.running = false;
      (*held)->status.message = kCollectorEnded;
    }
  }
}

}  // namespace

shell::Result<void> restart_elevated(const ElevatedRequest& request) {
  const shell::AppHandle& app = request.app;
  FramesState& state = app.state<FramesState>();
  state.userStopHolds = false;
  auto control = state.control.lock();
  if (!control) return failure(kBusy);
  if (state.stopRequests.load() != request.ticket) return failure(kCancelled);
  stop_session(app, state);

  // The file is only checked, not kept: an unusable one fails here, before Windows asks the user
  // for permission.
  if (auto presentmon = presentmon_path(app); !presentmon) return failure(presentmon.error());
  const std::uint64_t run = state.epoch.begin();
  if (request.window_id) game_overlay::remember_game_window(app.state<game_overlay::PanelState>(), *request.window_id);
  // Blocks until the collector has connected or the wait runs out, with `control` held throughout;
  // a stop in that time goes to deferred_stop.
  auto channel = fps_broker::launch_elevated_helper(system_of(app), request.target_pid, request.timings);
  if (!channel) return failure(channel.error());
  // The channel is not in the slot yet, so stop_session would not find it and the stop line is
  // sent directly.
  if (state.stopRequests.load() != request.ticket) {
    fps_broker::send_stop(**channel);
    return failure(kCancelled);
  }
  std::unique_ptr<platform::Connection> reader;
  {
    auto held = (*channel)->lock();
    if (!held) return failure(kChannelBusy);
    // send_stop moves the connection out and leaves a null pointer in the channel.
    if (!**held) return failure(kChannelMissing);
    // One handle for the reader, the other kept in the channel for the stop line. The lock is
    // released before the reader starts.
    auto duplicate = (**held)->duplicate();
    if (!duplicate) return failure(duplicate.error());
    reader = std::move(*duplicate);
  }
  // On the failures below the collector's connection closes with the channel, which ends it.
  if (auto store = state.store->lock()) {
    reset_store(**store, request.automatic ? kCollectorAuto : kCollectorDirect);
    Snapshot& status = (*store)->status;
    status.running = true;
    if (state.started) state.started();
    status.autoMode = request.automatic;
    if (!request.automatic) status.pid = request.target_pid;
    status.target = request.target_text;
  } else {
    return failure(kStoreBusy);
  }
  if (auto slot = state.current.lock()) {
    **slot = RunningCollection{nullptr, std::string(), *channel, request.ticket};
  } else {
    return failure(kBusy);
  }
  std::optional<std::uint32_t> target_pid;
  if (!request.automatic) target_pid = request.target_pid;
  auto data = std::make_shared<ChannelReader>(ChannelReader{app, std::move(reader), state.store, run, target_pid});
  if (!state.threads.start([data] { helper_channel_reader(std::move(*data)); })) {
    // The slot already holds the channel, so this sends the collector its stop line.
    stop_session(app, state);
    throw std::runtime_error("the collector's reader thread cannot be started");
  }
  return {};
}

shell::Result<void> start_auto_collection(const shell::AppHandle& app, std::uint64_t ticket) {
  return start_collection(StartRequest{app, ticket, std::nullopt});
}

namespace {

void start_auto_unless_collecting(const shell::AppHandle& app) {
  FramesState& state = app.state<FramesState>();
  {
    // A cheap first look that saves a thread on each heartbeat. It decides nothing for good:
    // start_collection repeats the test once it holds `control`.
    auto store = state.store->lock();
    if (!store) return;
    if ((*store)->status.running || (*store)->status.needsPermission) return;
  }
  // Read here and not on the new thread, so a stop that comes before the thread runs still cancels
  // the start.
  const std::uint64_t ticket = state.stopRequests.load();
  (void)state.threads.start([app, ticket] {
    try {
      (void)start_collection(StartRequest{app, ticket, std::nullopt}, true);
    } catch (const std::exception&) {
      // Reported nowhere but in the status.
    }
  });
}

}  // namespace

void ensure_auto_collection(const shell::AppHandle& app) {
  app.state<FramesState>().userStopHolds = false;
  start_auto_unless_collecting(app);
}

void resume_auto_collection(const shell::AppHandle& app) {
  if (app.state<FramesState>().userStopHolds) return;
  start_auto_unless_collecting(app);
}

void stop_collection_for_user(const shell::AppHandle& app) {
  // Set before the stop: in the other order a heartbeat between the two would find nothing running
  // and start the collection again.
  app.state<FramesState>().userStopHolds = true;
  stop_collection(app);
}

shell::Result<std::vector<visual_capture::CaptureTarget>> frame_targets(const shell::AppHandle& app) {
  platform::Platform& system = system_of(app);
  auto targets = visual_capture::capture_targets(system.desktop, system.processes);
  const std::uint32_t own_pid = system.processes.current_process_id();
  // The program's own windows are not offered; window_of_process refuses the same process id.
  std::erase_if(targets, [own_pid](const visual_capture::CaptureTarget& t) { return t.pid == own_pid; });
  return targets;
}

shell::Result<void> frame_stop(const shell::AppHandle& app) {
  stop_collection_for_user(app);
  return {};
}

shell::Result<Snapshot> frame_status(const shell::AppHandle& app) {
  return current_status(app);
}

namespace {

// A blocking start on the runtime's blocking pool; a start that ends abnormally is `broken`.
template <class Request>
shell::Task<shell::Result<void>> run_start(shell::AppHandle app, std::shared_ptr<const Request> request,
                                           std::string_view broken) {
  shell::Result<void> outcome = failure(broken);
  try {
    // The job holds its own reference to the request, which therefore lives as long as the
    // blocking start. An exception, such as a reader thread that cannot be started, becomes the
    // `broken` text.
    auto job = [request] { return start(*request); };
    outcome = co_await app.runtime().blocking(job);
  } catch (const std::exception&) {
    outcome = failure(broken);
  }
  co_return outcome;
}

// Looks the window up afresh, as it may have closed since the list was shown. The first window of
// the process is taken when it has several.
std::optional<DirectTarget> window_of_process(const shell::AppHandle& app, std::uint32_t pid) {
  platform::Platform& system = system_of(app);
  if (pid == 0 || pid == system.processes.current_process_id()) return std::nullopt;
  const auto targets = visual_capture::capture_targets(system.desktop, system.processes);
  for (const auto& t : targets) {
    if (t.pid == pid) return DirectTarget{t.id, t.title, t.pid};
  }
  return std::nullopt;
}

}  // namespace

shell::Task<shell::Result<void>> frame_start(shell::AppHandle app, std::uint32_t pid) {
  std::optional<DirectTarget> target = window_of_process(app, pid);
  if (!target) co_return failure(kWindowClosed);
  // The ticket is read before the job is queued, so a stop made while it waits for a pool thread
  // cancels it.
  auto request = std::make_shared<const StartRequest>(
      StartRequest{app, app.state<FramesState>().stopRequests.load(), std::move(target)});
  co_return co_await run_start(app, std::shared_ptr<const StartRequest>(std::move(request)), kStartFailed);
}

shell::Task<shell::Result<void>> frame_start_auto(shell::AppHandle app) {
  auto request = std::make_shared<const StartRequest>(
      StartRequest{app, app.state<FramesState>().stopRequests.load(), std::nullopt});
  co_return co_await run_start(app, std::shared_ptr<const StartRequest>(std::move(request)), kAutoStartFailed);
}

shell::Task<shell::Result<void>> frame_restart_elevated(shell::AppHandle app) {
  const Snapshot status = current_status(app);
  auto request = std::make_shared<ElevatedRequest>();
  request->app = app;
  // A direct run that Windows refused keeps its pid in the status, so the same game is measured
  // again. Without a pid, as after a stop, the restart is automatic.
  if (status.autoMode || !status.pid) {
    request->automatic = true;
    request->target_text = kAutoTarget;
  } else {
    std::optional<DirectTarget> target = window_of_process(app, *status.pid);
    if (!target) co_return failure(kWindowClosed);
    request->target_pid = target->pid;
    request->window_id = target->window_id;
    request->target_text = target->title;
  }
  request->ticket = app.state<FramesState>().stopRequests.load();
  co_return co_await run_start(app, std::shared_ptr<const ElevatedRequest>(std::move(request)), kElevatedFailed);
}

// A reader may leave only when its pipe or connection ends, so the collection has to be stopped
// first; otherwise the join can wait as long as it runs.
void join_threads(const shell::AppHandle& app) { app.state<FramesState>().threads.close_and_join(); }

}  // namespace frames
