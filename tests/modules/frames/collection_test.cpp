// Frame collection in the assembled application against the PresentMon stand-in: starts and
// stops, the texts of failed starts, the readers' ends, and what is left of a run afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/run.h"
#include "app/modules.h"
#include "modules/activity/activity.h"
#include "modules/cloud/cloud.h"
#include "modules/crosshair/crosshair.h"
#include "modules/effects/effects.h"
#include "modules/experience/experience.h"
#include "modules/frames/frames.h"
#include "modules/game_overlay/game_overlay.h"
#include "modules/generation/generation.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/night/night.h"
#include "modules/optimizer/optimizer.h"
#include "modules/screenfit/screenfit.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/updater/updater.h"
#include "modules/visual_capture/visual_capture.h"
#include "modules/frames/frames.h"
#include "modules/fps_broker/prompt.h"
#include "modules/frames/presentmon.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"
#include "presentmon/script.h"
#include "build_paths.h"

namespace frames {
namespace {

// Reads the window handle that the overlay panel keeps, under that field's own lock. A lock that
// cannot be taken gives handle 0 instead of a crash, so a caller comparing with a real window id
// sees a plain mismatch.
platform::WindowHandle remembered_game_window(shell::AppHandle app) {
  auto window = app.state<game_overlay::PanelState>().game_window.lock();
  return window ? **window : platform::WindowHandle{0};
}


using namespace std::chrono_literals;
namespace pm = presentmon_script;

// The executable's folder, where the build installs PresentMon.
std::filesystem::path installed_dir() { return build_paths::installed_dir; }

// Polls instead of waiting for a signal, because the state the tests watch is changed by other
// threads and by child processes. The result is returned, not asserted, so that each caller can
// attach its own message and go on to its clean-up.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it runs at least once even with a zero
  // time-out. Callers rely on its side effects too: some store the snapshot they tested, and after
  // a true answer that snapshot is the one that met the condition.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The facilities with other children.
platform::Platform with_children(const platform::Platform& p, platform::Children* children) {
  // Without a wrapper the platform is handed on as it is, so ordinary tests run on the host's own
  // children.
  if (!children) return p;
  // The facilities are given by position, in the order in which Platform declares them.
  // `*children` takes the place of `p.children` and the others are passed through, so a change to
  // that order has to be repeated here.
  return {p.clock, p.kernel_objects, p.registry, p.displays, p.desktop, p.processes, p.files,
          p.data_protection, *children, p.display_color, p.monitor_control, p.window_messages, p.sockets,
          p.elevation, p.keyboard, p.system_info, p.capture_desktop, p.process_control, p.folders, p.http,
          p.capture_displays};
}

using WrapChildren = std::function<std::unique_ptr<platform::Children>(platform::Children&)>;

// The application built (not run) over a fresh state folder, which the stand-in sees too.
struct Assembled {
  // The initialisers depend on one another. The state folder must exist before its path goes into
  // the environment, and the variable must be set before a child is started, since children
  // inherit it. The comma expression does the setenv call and leaves 0 in `environment`, a member
  // that is there to run this step at the right moment. The wrapper needs the host's children, and
  // `system` needs both the wrapper and the prompt.
  explicit Assembled(std::filesystem::path resources = installed_dir(), WrapChildren wrap = nullptr)
      : environment((::setenv("PYLARIX_PLATFORM_STATE", state.folder().c_str(), 1), 0)),
        host(platform::host::StateFolder(state.folder())),
        wrapped_children(wrap ? wrap(host.platform().children) : nullptr),
        system(with_children(host.with(nullptr, &prompt), wrapped_children.get())) {
    shell::HostOptions options;
    options.port = 0;
    options.resource_dir = resources.string();
    auto built = app::build_application(arguments, system, std::move(options), {});
    // A constructor cannot use gtest's ASSERT macros, which return from the function, so a failed
    // build is thrown and fails the test with its own text.
    if (!built) throw std::runtime_error(built.error());
    application.emplace(std::move(*built));
  }
  // The stop comes first, because joining alone would wait for readers whose PresentMon may still
  // be measuring. Both run in the destructor's body, while the application, the child wrapper, the
  // prompt and the host still exist for those threads to use.
  ~Assembled() {
    stop_collection(app());
    join_threads(app());
  }
  shell::AppHandle app() const { return application->handle(); }
  FramesState& frames() const { return app().state<FramesState>(); }
  // A start carries the number of stop requests counted when it was accepted. If a stop has raised
  // the number by the time the start gets to work, it answers kCancelled, so a test takes its
  // ticket at the point where the user's request would have been accepted.
  std::uint64_t ticket() const { return frames().stopRequests.load(); }

  // A game window with a frame script; returns its process id.
  std::uint32_t add_game(std::string exe, std::string title, std::string pattern, std::uint64_t chain = 0x1000) {
    auto window = state.add_game(exe, title);
    const std::uint32_t pid = host.platform().desktop.window(window)->process_id;
    pm::add_game(state.state(), {pid, exe, chain, pattern});
    return pid;
  }
  // The target is looked up in the application's own list, so its id and title are those a page
  // would send back. A process without a listed window throws, which ends the test there instead
  // of starting a run on an empty target.
  DirectTarget target_of(std::uint32_t pid) {
    auto targets = frame_targets(app());
    for (const auto& t : *targets) {
      if (t.pid == pid) return {t.id, t.title, t.pid};
    }
    throw std::runtime_error("no window");
  }
  // The ticket is read at the moment of the call, so stops requested earlier do not cancel this
  // start. Tests of a stop that overtakes a start take the ticket themselves beforehand.
  shell::Result<void> start_direct(std::uint32_t pid) { return start_collection({app(), ticket(), target_of(pid)}); }

  // The order of these members is the order of construction, and destruction runs backwards
  // through it. The application comes last so that it goes first, before the platform, the wrapped
  // children, the prompt and the host it was built over. Moving a member can leave an initialiser
  // above reading one that does not exist yet.
  std::vector<std::string> arguments = {"pylarix", "--tray"};
  platform::host::TestState state;
  int environment;
  platform::host::HostPlatform host;
  fps_broker::Prompt prompt;
  std::unique_ptr<platform::Children> wrapped_children;
  platform::Platform system;
  std::optional<app::Application> application;
};

// Children whose standard error gives nothing until the test lets it, and which tell when a
// child's standard output has been let go by its reader: the order in which a PresentMon that
// ends at once is read when its output's end comes before its standard error's last line.
class HeldErrorChildren final : public platform::Children {
 public:
  // Shared by the test's thread and the application's reader threads. Both flags go from false to
  // true once and are not reset, so a waiter that arrives late still sees what happened. They are
  // changed under the mutex, without which a notification could fall between a waiter's check and
  // its sleep.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool output_let_go = false;
    bool open = false;

    void let_output_go() {
      std::lock_guard lock(mutex);
      output_let_go = true;
      changed.notify_all();
    }
    // The limit turns an output that is not let go into a false answer and a failed assertion,
    // where an unlimited wait would hang the test. If the output has already gone, this returns
    // true at once.
    bool wait_for_output_let_go() {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 60s, [this] { return output_let_go; });
    }
    void open_error() {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    // This wait has no limit, so the gate has to be opened before the threads that read standard
    // error are joined. Otherwise the join would not end.
    void wait_until_open() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return open; });
    }
  };

  // The real children are held by reference and must outlive this object, which Assembled ensures
  // by declaring its host before the wrapper. The gate is shared, since the pipes handed to the
  // readers use it as well as the test.
  HeldErrorChildren(platform::Children& real, std::shared_ptr<Gate> gate) : real_(real), gate_(std::move(gate)) {}
  platform::Result<std::unique_ptr<platform::ProgramFile>> open_program(const std::filesystem::path& path) override {
    return real_.open_program(path);
  }
  bool is_program_image(std::span<const std::uint8_t> bytes) override { return real_.is_program_image(bytes); }
  // A failed start is returned untouched, so its error text reaches the application as usual. A
  // child that did start is wrapped, and through the wrapper its two pipes share the one gate.
  platform::Result<std::unique_ptr<platform::Child>> start(platform::ProgramFile& program,
                                                           const std::vector<std::string>& arguments,
                                                           const platform::ChildOptions& options) override {
    auto child = real_.start(program, arguments, options);
    if (!child) return child;
    return std::unique_ptr<platform::Child>(std::make_unique<HeldErrorChild>(std::move(*child), gate_));
  }

 private:
  class Output final : public platform::ReadPipe {
   public:
    Output(std::unique_ptr<platform::ReadPipe> pipe, std::shared_ptr<Gate> gate)
        : pipe_(std::move(pipe)), gate_(std::move(gate)) {}
    // The pipe is closed in the body, before the flag is raised. Left to the members' own
    // destruction it would close after the body, and the test could be told that the output was
    // let go while it was still open.
    ~Output() override {
      pipe_.reset();
      gate_->let_output_go();
    }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return pipe_->read(buffer); }

   private:
    std::unique_ptr<platform::ReadPipe> pipe_;
    std::shared_ptr<Gate> gate_;
  };
  class Error final : public platform::ReadPipe {
   public:
    Error(std::unique_ptr<platform::ReadPipe> pipe, std::shared_ptr<Gate> gate)
        : pipe_(std::move(pipe)), gate_(std::move(gate)) {}
    // The wait comes before the real read, so until the gate opens the reader gets neither bytes
    // nor the end of the stream. Once it is open the wait passes at once, and reads behave as on
    // the bare pipe.
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
      gate_->wait_until_open();
      return pipe_->read(buffer);
    }

   private:
    std::unique_ptr<platform::ReadPipe> pipe_;
    std::shared_ptr<Gate> gate_;
  };
  // Forwards the process's own operations unchanged, so it ends, is killed and is reaped at its
  // natural time. What differs is when the reader learns of it through the two pipes.
  class HeldErrorChild final : public platform::Child {
   public:
    HeldErrorChild(std::unique_ptr<platform::Child> child, std::shared_ptr<Gate> gate)
        : child_(std::move(child)), gate_(std::move(gate)) {}
    std::uint32_t pid() const override { return child_->pid(); }
    std::unique_ptr<platform::ReadPipe> take_stdout() override {
      auto pipe = child_->take_stdout();
      // No pipe stays no pipe. Wrapping a null would make the first read crash, and its
      // destruction would report an output let go that had not existed. The same holds for
      // standard error below.
      if (!pipe) return nullptr;
      return std::make_unique<Output>(std::move(pipe), gate_);
    }
    std::unique_ptr<platform::ReadPipe> take_stderr() override {
      auto pipe = child_->take_stderr();
      if (!pipe) return nullptr;
      return std::make_unique<Error>(std::move(pipe), gate_);
    }
    platform::Result<void> kill() override { return child_->kill(); }
    platform::Result<int> wait() override { return child_->wait(); }
    platform::Result<std::optional<int>> try_wait() override { return child_->try_wait(); }
    platform::Result<void> resume() override { return child_->resume(); }

   private:
    std::unique_ptr<platform::Child> child_;
    std::shared_ptr<Gate> gate_;
  };

  platform::Children& real_;
  std::shared_ptr<Gate> gate_;
};

// Written out here instead of being taken from the code under test, so that a change in the
// arguments PresentMon receives shows up as a failure. The order counts, since the lists are
// compared as whole vectors.
const std::vector<std::string> kCommon = {"--output_stdout", "--no_console_stats", "--no_track_input",
                                          "--no_track_gpu",  "--no_track_display", "--v1_metrics"};

std::vector<std::string> direct_line(std::uint32_t pid, const std::string& session) {
  std::vector<std::string> line = {"--process_id", std::to_string(pid)};
  line.insert(line.end(), kCommon.begin(), kCommon.end());
  line.insert(line.end(), {"--session_name", session, "--terminate_on_proc_exit"});
  return line;
}

// Fixes the command lines and the session names. A name holds the application's process id and the
// run's number, with "auto" in front for an automatic run: process 7 and run 12 give
// "Pylarix-auto-7-12". The terminate command must carry exactly the name its run was started with,
// or it would close nothing.
TEST(PresentMonArguments, ExactLists) {
  EXPECT_EQ(direct_arguments(1234, "Pylarix-7-1"), direct_line(1234, "Pylarix-7-1"));
  std::vector<std::string> automatic = {"--exclude", "pylar-velk.exe", "--exclude", "Pylarix.exe"};
  automatic.insert(automatic.end(), kCommon.begin(), kCommon.end());
  automatic.insert(automatic.end(), {"--session_name", "Pylarix-auto-7-2"});
  EXPECT_EQ(auto_arguments("Pylarix-auto-7-2"), automatic);
  EXPECT_EQ(terminate_arguments("Pylarix-7-1"),
            (std::vector<std::string>{"--session_name", "Pylarix-7-1", "--terminate_existing_session"}));
  EXPECT_EQ(direct_session_name(7, 1), "Pylarix-7-1");
  EXPECT_EQ(auto_session_name(7, 12), "Pylarix-auto-7-12");
}

// Which windows may call them is the command table's rule, tested with the table.
TEST(FrameCommands, StopWithNothingRunning) {
  // A stop without a run still succeeds and still changes the status: the message is empty in a
  // fresh application and kStopped afterwards.
  Assembled a;
  EXPECT_EQ(frame_status(a.app())->message, "");
  ASSERT_TRUE(frame_stop(a.app()));
  Snapshot s = *frame_status(a.app());
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.message, kStopped);
}

TEST(FrameTargets, OwnWindowsNeverListed) {
  Assembled a;
  const std::uint32_t game = a.add_game("game.exe", "Game", "16.667");
  // The window is visible and has a title, so that its process id is what sets it apart. The
  // application under test lives in the test's process, and that id therefore marks the window as
  // its own.
  platform::WindowInfo own;
  own.title = "Mine";
  own.visible = true;
  own.process_id = a.host.platform().processes.current_process_id();
  a.state.add_window(own);
  auto targets = *frame_targets(a.app());
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].pid, game);
  EXPECT_EQ(targets[0].title, "Game");
  EXPECT_EQ(targets[0].process, "game.exe");
}

TEST(DirectCollection, MeasuresTheGameAndLeavesNothingBehind) {
  Assembled a;
  // One hundred frames take 33.333 + 99 × 16.667 = 1683.366 ms, which is about 59.4 frames a
  // second, and the long frame alone is 1000 / 33.333 = 30. The second game's 5 ms frames, 200 a
  // second, would push both figures up if its rows were counted.
  const std::uint32_t pid = a.add_game("game.exe", "Game", "33.333,16.667*99");
  a.add_game("other.exe", "Other", "5");
  ASSERT_TRUE(a.start_direct(pid));
  Snapshot started = current_status(a.app());
  EXPECT_TRUE(started.running);
  EXPECT_EQ(started.pid, pid);
  EXPECT_EQ(started.target, "Game");

  Snapshot s;
  // The last snapshot is kept in `s`, so the figures below belong to the status that reached 120
  // samples. With that many, at least one long frame of the hundred-frame pattern lies in the
  // window.
  ASSERT_TRUE(eventually([&] {
    s = current_status(a.app());
    return s.samples >= 120;
  }, 4s)) << s.message;
  EXPECT_EQ(s.message, "FPS рендера игры · PresentMon / ETW · окно 5 секунд");
  EXPECT_NEAR(*s.fps, 59.4, 1.0);
  // Every hundredth frame is the spike, so the slowest 1% is always spikes.
  EXPECT_NEAR(*s.low1, 30.0, 0.01);
  EXPECT_EQ(remembered_game_window(a.app()), std::stoull(a.target_of(pid).window_id));

  // The run's number is read while the run is current, as it is part of the session's name.
  const auto run = a.frames().epoch.load();
  const std::string session = "Pylarix-" + std::to_string(::getpid()) + "-" + std::to_string(run);
  EXPECT_EQ(pm::open_sessions(a.state.state()), std::vector<std::string>{session});
  // Taken before the stop, because a stop empties the slot and the child's process id could not be
  // asked for afterwards.
  auto child_pid = (*a.frames().current.lock())->value().child->pid();
  stop_collection(a.app());
  // Signal 0 delivers nothing and just tests whether the process exists. A process that has ended
  // but was not waited for would still be found, so a failure here proves that it was reaped as
  // well.
  EXPECT_NE(::kill(static_cast<pid_t>(child_pid), 0), 0) << "PresentMon ended and reaped";
  EXPECT_TRUE(pm::open_sessions(a.state.state()).empty());
  auto runs = pm::runs(a.state.state());
  // Two starts are expected: the measurement itself and the short command that closes its trace
  // session by name. Ending the process without that command would leave the session open.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], direct_line(pid, session));
  EXPECT_EQ(runs[1], terminate_arguments(session));
  Snapshot stopped = current_status(a.app());
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.message, kStopped);
  EXPECT_EQ(stopped.fps, std::nullopt);
}

TEST(DirectCollection, GameExitEndsTheRun) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
  ASSERT_TRUE(a.start_direct(pid));
  // Waiting for a first sample makes sure that the game's exit ends a run already measuring, not
  // one that is still starting. The message then tells this end apart from a stop, which would
  // show kStopped.
  ASSERT_TRUE(eventually([&] { return current_status(a.app()).samples > 0; }));
  a.state.remove_process(pid);
  ASSERT_TRUE(eventually([&] { return !current_status(a.app()).running; }));
  EXPECT_EQ(current_status(a.app()).message, kDirectEnded);
}

TEST(DirectCollection, RefusedTrace) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
  pm::set_fault(a.state.state(), "access_denied");
  // The start itself succeeds, because PresentMon could be started. The refusal is learnt later
  // from its standard error, so it has to be awaited in the status and does not come back as this
  // call's error.
  ASSERT_TRUE(a.start_direct(pid));
  ASSERT_TRUE(eventually([&] { return !current_status(a.app()).running; }));
  Snapshot s = current_status(a.app());
  EXPECT_TRUE(s.needsPermission);
  EXPECT_EQ(s.message, kDirectRefused);
  // No automatic start until the user has allowed the collector. PresentMon has ended, so joining
  // the module's threads waits for a start the call began.
  ensure_auto_collection(a.app());
  join_threads(a.app());
  EXPECT_FALSE(current_status(a.app()).running);
  EXPECT_EQ(pm::runs(a.state.state()).size(), 1u);
}

// A refused trace ends PresentMon at once, and its output can end before its standard error's
// line has been read: the run ends only with both, as refused, and the heartbeat of a metrics view
// in between starts no automatic run over it.
TEST(RefusedCollection, OutputEndedBeforeTheRefusalWasRead) {
  // Both kinds of run go through the same sequence and differ in how they are started and in the
  // text that a refusal must show.
  struct Case {
    const char* name;
    bool direct;
    std::string_view refused;
  };
  for (const Case& c : {Case{"direct", true, kDirectRefused}, Case{"automatic", false, kAutoRefused}}) {
    auto gate = std::make_shared<HeldErrorChildren::Gate>();
    Assembled a(installed_dir(), [gate](platform::Children& real) {
      return std::unique_ptr<platform::Children>(std::make_unique<HeldErrorChildren>(real, gate));
    });
    // Opened before the application's end joins its readers, whatever failed.
    struct OpenAtTheEnd {
      // Locals are destroyed in reverse order, so this object must stay declared after `a`. Its
      // destructor then opens the gate before the application's destructor joins the reader that
      // is blocked on it, even when an ASSERT leaves the loop early.
      HeldErrorChildren::Gate& gate;
      ~OpenAtTheEnd() { gate.open_error(); }
    } open_at_the_end{*gate};
    const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
    pm::set_fault(a.state.state(), "access_denied");
    ASSERT_TRUE(c.direct ? a.start_direct(pid) : start_auto_collection(a.app(), a.ticket())) << c.name;
    // From here until the gate opens, the output has ended and the refusal is still unread. Checks
    // made in between see exactly the moment this test is about.
    ASSERT_TRUE(gate->wait_for_output_let_go()) << c.name;
    Snapshot unread = current_status(a.app());
    EXPECT_TRUE(unread.running) << c.name << ": reported before its standard error was read: " << unread.message;
    // The heartbeat arrives while the run still counts as running and must leave it alone. A start
    // begun here would show as a second PresentMon run once the threads have been joined below.
    resume_auto_collection(a.app());
    gate->open_error();
    ASSERT_TRUE(eventually([&] { return !current_status(a.app()).running; })) << c.name;
    Snapshot s = current_status(a.app());
    EXPECT_TRUE(s.needsPermission) << c.name;
    EXPECT_EQ(s.message, c.refused) << c.name;
    join_threads(a.app());
    EXPECT_EQ(pm::runs(a.state.state()).size(), 1u) << c.name << ": PresentMon was started again";
  }
}

TEST(DirectCollection, LineLengthLimit) {
  // The two lengths lie on either side of the limit: 65,536 bytes (64 KiB) are still read, and one
  // byte more ends the run.
  for (const auto& [length, keeps_running] : {std::pair{65536, true}, std::pair{65537, false}}) {
    Assembled a;
    const std::uint32_t pid = a.add_game("game.exe", "Game", "10");
    pm::set_fault(a.state.state(), "long_line", std::to_string(length));
    ASSERT_TRUE(a.start_direct(pid));
    if (keeps_running) {
      // More than ten samples show that reading went on past the long line. In the other case the
      // count stays at zero, which shows that the line comes before the first row that counts.
      EXPECT_TRUE(eventually([&] { return current_status(a.app()).samples > 10; })) << length;
      EXPECT_TRUE(current_status(a.app()).running);
    } else {
      EXPECT_TRUE(eventually([&] { return !current_status(a.app()).running; })) << length;
      EXPECT_EQ(current_status(a.app()).message, kDirectEnded);
      EXPECT_EQ(current_status(a.app()).samples, 0u);
    }
  }
}

TEST(StartFailures, PresentMonMissingOrAltered) {
  // The process id in the name keeps test processes that run at the same time out of one another's
  // folders.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "resources");
  {
    // The inner block ends the application before its folder is removed.
    Assembled a(folder);
    const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
    // A start that finds no PresentMon returns its error and leaves the status at kStopped, so the
    // page does not show a run that did not begin.
    EXPECT_EQ(a.start_direct(pid).error(), kPresentMonMissing);
    EXPECT_EQ(current_status(a.app()).message, kStopped);
    const auto installed = installed_dir() / kPresentMonFile;
    std::filesystem::copy_file(installed, folder / kPresentMonFile);
    {
      // Opened for both reading and writing, which keeps the copy's content, whereas writing alone
      // would truncate it. Reading moves the file's shared position from 100 to 101, so a second
      // seek is needed to write back to the same byte. The exclusive or with 1 flips one bit and
      // therefore changes any value, leaving a file of the same size that differs in a single bit.
      std::fstream file(folder / kPresentMonFile, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(100);
      char byte = 0;
      file.read(&byte, 1);
      file.seekp(100);
      byte = static_cast<char>(byte ^ 1);
      file.write(&byte, 1);
    }
    EXPECT_EQ(a.start_direct(pid).error(), kPresentMonAltered);
    EXPECT_EQ(start_auto_collection(a.app(), a.ticket()).error(), kPresentMonAltered);
    EXPECT_TRUE(pm::runs(a.state.state()).empty()) << "nothing was started";
  }
  std::filesystem::remove_all(folder);
}

TEST(StartFailures, StopAfterTheStartWasAccepted) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
  // Ticket and target are taken before the stop, as for a start that was accepted and then
  // overtaken. The stop raises the count, the ticket no longer matches, and the start gives up
  // before PresentMon is run.
  const std::uint64_t ticket = a.ticket();
  const DirectTarget target = a.target_of(pid);
  stop_collection(a.app());
  EXPECT_EQ(start_collection({a.app(), ticket, target}).error(), kCancelled);
  EXPECT_TRUE(pm::runs(a.state.state()).empty());
}

TEST(StartFailures, StopWhileAStartHoldsControlReturnsAtOnceAndEndsTheRun) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
  const DirectTarget target = a.target_of(pid);
  const std::uint64_t ticket = a.ticket();
  std::optional<shell::Result<void>> outcome;
  {
    // The start waits for `control`, taken here as a long start would hold it.
    auto held = a.frames().control.lock();
    // The ticket was taken before this thread began, so the outcome does not depend on which
    // thread runs first: the stop makes the ticket stale even if the start has not reached the
    // lock yet.
    std::thread start([&] { outcome.emplace(start_collection({a.app(), ticket, target})); });
    // Returning while `control` is still held here shows that the stop did not wait for it.
    auto stopped = std::async(std::launch::async, [&] { stop_collection(a.app()); });
    // An EXPECT and not an ASSERT, since the test must go on to release `control` and join the
    // start. Leaving the block with the thread still joinable would terminate the whole process.
    EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
    held.reset();
    start.join();
  }
  EXPECT_EQ(outcome->error(), kCancelled);
  // The stop may leave work to be done after it returned, so the closing of sessions is awaited.
  // The empty slot then shows that the cancelled start left no run behind.
  ASSERT_TRUE(eventually([&] { return pm::open_sessions(a.state.state()).empty(); }));
  EXPECT_FALSE((*a.frames().current.lock())->has_value());
}

TEST(StartFailures, DeferredStopLeavesALaterRunAlone) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
  {
    // Held by the test's own thread, so a stop that waited for `control` would block here for
    // good. It has to leave the work for later and return.
    auto held = a.frames().control.lock();
    stop_collection(a.app());  // deferred: waits for `control`
    held.reset();
    // The start accepted after the stop request takes its own ticket.
    ASSERT_TRUE(a.start_direct(pid));
  }
  EXPECT_TRUE(current_status(a.app()).running);
  // The game ends, so does its run; joining the module's threads then waits for the deferred stop.
  a.state.remove_process(pid);
  join_threads(a.app());
  // Had the late stop acted on the newer run, the message would be kStopped and a terminate
  // command would appear as a second PresentMon run. A deferred stop therefore has to check that
  // the run it finds is the one it was asked to end.
  EXPECT_EQ(current_status(a.app()).message, kDirectEnded) << "the run ended by itself, not by the deferred stop";
  EXPECT_EQ(pm::runs(a.state.state()).size(), 1u) << "no session was closed for it";
}

TEST(StartFailures, ChildOfAFailedStartIsEndedWithItsSession) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
  const DirectTarget target = a.target_of(pid);
  pm::set_fault(a.state.state(), "hang");
  // A poisoned store: the start fails after PresentMon was created.
  try {
    // Leaving the scope by an exception while the guard is alive poisons the lock, and later
    // attempts to take it fail. The start then gets as far as creating PresentMon, cannot record
    // its run, and must undo what it began.
    auto store = a.frames().store->lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(start_collection({a.app(), a.ticket(), target}).error(), kStoreBusy);
  auto runs = pm::runs(a.state.state());
  ASSERT_FALSE(runs.empty());
  // The last thing PresentMon was asked for must be to close the session of this very attempt,
  // named by the run number it had already drawn.
  EXPECT_EQ(runs.back(), terminate_arguments(direct_session_name(::getpid(), a.frames().epoch.load())));
  EXPECT_TRUE(pm::open_sessions(a.state.state()).empty());
  // The stopped status cannot be shown any more, but nothing runs.
  EXPECT_EQ(current_status(a.app()), Snapshot{});
}

TEST(AutomaticCollection, MeasuresTheForegroundGame) {
  Assembled a;
  const std::uint32_t busy = a.add_game("busy.exe", "Busy", "8");
  const std::uint32_t game = a.add_game("game.exe", "Game", "16.667");
  ASSERT_TRUE(start_auto_collection(a.app(), a.ticket()));
  // Before a row of the foreground game has been read, an automatic run has no process to name, so
  // it shows the general target and no process id.
  Snapshot s = current_status(a.app());
  EXPECT_TRUE(s.autoMode);
  EXPECT_EQ(s.target, "Авто");
  EXPECT_EQ(s.pid, std::nullopt);
  ASSERT_TRUE(eventually([&] { return current_status(a.app()).target == "busy.exe"; }));
  EXPECT_EQ(current_status(a.app()).pid, busy);
  // Changing the foreground window moves the measurement to the other game within the same run.
  // The final list of runs confirms this, as it holds one automatic start and no further one for
  // the switch.
  a.state.set_foreground(*a.host.platform().desktop.find_window(std::nullopt, "Game"));
  ASSERT_TRUE(eventually([&] { return current_status(a.app()).target == "game.exe"; }));
  EXPECT_EQ(current_status(a.app()).pid, game);
  EXPECT_EQ(current_status(a.app()).message, "Авто-FPS · активное окно · PresentMon / ETW");
  const std::string session = "Pylarix-auto-" + std::to_string(::getpid()) + "-" + std::to_string(a.frames().epoch.load());
  EXPECT_EQ(pm::runs(a.state.state())[0], auto_arguments(session));
  // An automatic start while one runs changes nothing: once the run is stopped and the module's
  // threads joined, its own run and the closing of its session are all PresentMon was asked for.
  ensure_auto_collection(a.app());
  stop_collection(a.app());
  join_threads(a.app());
  EXPECT_EQ(pm::runs(a.state.state()), (std::vector<std::vector<std::string>>{auto_arguments(session), terminate_arguments(session)}));
}

TEST(AutomaticCollection, EnsureStartsWhenNothingRunsAndReplacesNoDirectRun) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "16.667");
  ensure_auto_collection(a.app());
  ASSERT_TRUE(eventually([&] { return current_status(a.app()).running; }));
  EXPECT_TRUE(current_status(a.app()).autoMode);
  ASSERT_TRUE(a.start_direct(pid));
  const std::string direct = direct_session_name(::getpid(), a.frames().epoch.load());
  // The direct start takes the automatic run's place, and the old session may be closed a little
  // after the start has returned, so the list is polled until the new session stands alone.
  EXPECT_TRUE(eventually([&] { return pm::open_sessions(a.state.state()) == std::vector<std::string>{direct}; }))
      << "the automatic run's session was closed";
  // Counted after the old session has gone, so that the command that closed it is not mistaken for
  // a new start later on.
  const std::size_t runs = pm::runs(a.state.state()).size();
  ensure_auto_collection(a.app());
  // The game ends, so does the direct run; joining the module's threads waits for a start the call began.
  a.state.remove_process(pid);
  join_threads(a.app());
  EXPECT_EQ(current_status(a.app()).message, kDirectEnded) << "the direct run went on until its game ended";
  EXPECT_EQ(pm::runs(a.state.state()).size(), runs) << "PresentMon was started again";
}

TEST(AutomaticCollection, MissingPresentMonLeavesCollectionStopped) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pm-none-" + std::to_string(::getpid()));
  // The folder is not created, so PresentMon cannot be found in it. The explicit start reports
  // this as an error, while the background start has no caller to tell and must leave the status
  // stopped.
  Assembled a(folder);
  EXPECT_EQ(start_auto_collection(a.app(), a.ticket()).error(), kPresentMonMissing);
  ensure_auto_collection(a.app());
  join_threads(a.app());  // the start it began has ended
  EXPECT_FALSE(current_status(a.app()).running);
  EXPECT_EQ(current_status(a.app()).message, kStopped);
}

// The heartbeat of a metrics view that keeps showing starts automatic collection again after the
// program's own stop (no consumer left), but not after the user's, which a consumer that begins or
// a start the user asks for lifts.
TEST(AutomaticCollection, AStopOfTheProgramIsResumedAStopOfTheUserHolds) {
  // A case stops a running automatic collection, may do something more, and then sends one
  // heartbeat. `then` may be empty, which is why it is tested before the call.
  struct Case {
    const char* name;
    std::function<void(shell::AppHandle)> stop;
    std::function<void(Assembled&)> then;  // before the heartbeat
    bool resumed;
  };
  const std::vector<Case> cases = {
      {"the program's stop", [](shell::AppHandle app) { stop_collection(app); }, nullptr, true},
      {"the page's stop", [](shell::AppHandle app) { ASSERT_TRUE(frame_stop(app)); }, nullptr, false},
      {"the page's stop, then a view that begins to show", [](shell::AppHandle app) { ASSERT_TRUE(frame_stop(app)); },
       [](Assembled& a) {
         // Starting for a new view lifts the user's stop. The program's own stop that follows
         // leaves nothing running, so the heartbeat is what has to bring collection back.
         ensure_auto_collection(a.app());
         ASSERT_TRUE(eventually([&] { return current_status(a.app()).running; }));
         stop_collection(a.app());
         ASSERT_TRUE(eventually([&] { return !current_status(a.app()).running; }));
       },
       true},
      {"the page's stop, then a start of the user's", [](shell::AppHandle app) { ASSERT_TRUE(frame_stop(app)); },
       [](Assembled& a) {
         // A start the user asks for lifts the earlier stop in the same way. It takes a fresh
         // ticket, as the one from before the page's stop would be refused.
         ASSERT_TRUE(start_auto_collection(a.app(), a.ticket()));
         stop_collection(a.app());
       },
       true},
  };
  for (const Case& c : cases) {
    Assembled a;
    a.add_game("game.exe", "Game", "16.667");
    ensure_auto_collection(a.app());
    ASSERT_TRUE(eventually([&] { return current_status(a.app()).running; })) << c.name;
    c.stop(a.app());
    ASSERT_TRUE(eventually([&] { return !current_status(a.app()).running; })) << c.name;
    if (c.then) c.then(a);
    const std::size_t runs = pm::runs(a.state.state()).size();
    resume_auto_collection(a.app());
    if (c.resumed) {
      // The heartbeat begins its start on another thread, so the new run is awaited, and it must
      // be an automatic one.
      EXPECT_TRUE(eventually([&] { return current_status(a.app()).running; })) << c.name;
      EXPECT_TRUE(current_status(a.app()).autoMode) << c.name;
    } else {
      // Nothing runs, so joining the module's threads waits for a start the heartbeat began.
      join_threads(a.app());
      EXPECT_FALSE(current_status(a.app()).running) << c.name;
      EXPECT_EQ(pm::runs(a.state.state()).size(), runs) << c.name << ": PresentMon was started again";
    }
  }
}

// The collector's side as a test plays it, over the application's loopback channel.
std::unique_ptr<platform::Connection> connect_as_collector(Assembled& a, const fps_broker::HelperRequest& request) {
  // Gives null when nobody listens, and callers check for that. The read limit keeps a test from
  // hanging if the application neither writes nor closes, and the AUTH line goes first because the
  // launch accepts a connection by that line alone.
  auto c = a.host.platform().sockets.connect_loopback(request.port);
  if (!c) return nullptr;
  (void)(*c)->set_read_timeout(5s);
  (void)(*c)->write_all(fps_broker::auth_line(request.token));
  return std::move(*c);
}

// Reads the status straight from the store under its lock, without going through current_status,
// so a test sees what the channel's reader has written there.
Snapshot stored(Assembled& a) { return (*a.frames().store->lock())->status; }

// An automatic request names no process or window. The ticket is read when this is called, so a
// stop made between this call and the end of the launch cancels the request.
ElevatedRequest automatic(Assembled& a) {
  ElevatedRequest request;
  request.app = a.app();
  request.target_text = kAutoTarget;
  request.ticket = a.ticket();
  request.automatic = true;
  return request;
}

TEST(ElevatedCollection, StopWhileThePromptIsOpenSendsStopOnceConnected) {
  Assembled a;
  std::string received;
  // The prompt calls this before it starts the collector's thread, so the stop falls after the
  // ticket was taken and before a connection exists. The launch still waits for the collector in
  // order to tell it to stop, as a started collector would otherwise go on running.
  a.prompt.while_open = [&] { stop_collection(a.app()); };
  a.prompt.collector = [&](const fps_broker::HelperRequest& request) {
    auto collector = connect_as_collector(a, request);
    if (collector) received = fps_broker::rest_of(*collector);
  };
  auto restarted = restart_elevated(automatic(a));
  EXPECT_EQ(restarted.error(), kCancelled);
  // The collector's thread writes `received`, and joining it first is what allows the test to read
  // the string without a lock.
  a.prompt.thread.join();
  EXPECT_EQ(received, "STOP\n") << "sent at once, then the connection closed";
  EXPECT_FALSE((*a.frames().current.lock())->has_value());
  EXPECT_FALSE(stored(a).running);
}

TEST(ElevatedCollection, CollectorsErrorThenTheEndOfTheStream) {
  Assembled a;
  std::atomic<bool> seen{false};
  a.prompt.collector = [&](const fps_broker::HelperRequest& request) {
    auto collector = connect_as_collector(a, request);
    if (!collector) return;
    (void)collector->write_all(std::string_view("HEARTBEAT\n"));
    (void)collector->write_all(fps_broker::error_line("PresentMon integrity failed"));
    while (!seen) std::this_thread::sleep_for(5ms);
  };
  ASSERT_TRUE(restart_elevated(automatic(a)));
  // The message is not checked in this snapshot, because the collector's ERROR line may already
  // have replaced the first one.
  Snapshot s = stored(a);
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.autoMode);
  EXPECT_EQ(s.target, kAutoTarget);
  EXPECT_EQ(s.pid, std::nullopt);
  ASSERT_TRUE(eventually([&] { return stored(a).message == "Сборщик: PresentMon integrity failed"; }))
      << stored(a).message;
  EXPECT_TRUE(stored(a).running);
  // Until now the collector's loop kept its connection open, which separates the two events: an
  // ERROR line changes the message and leaves the run going, while the end of the stream ends it.
  seen = true;
  a.prompt.thread.join();
  ASSERT_TRUE(eventually([&] { return !stored(a).running; }));
  EXPECT_EQ(stored(a).message, kCollectorEnded);
  EXPECT_TRUE((*a.frames().current.lock())->has_value()) << "the slot keeps the run until it is stopped";
  EXPECT_TRUE(pm::runs(a.state.state()).empty()) << "the application runs no PresentMon for it";
}

TEST(ElevatedCollection, DirectRowsThroughTheChannel) {
  Assembled a;
  const std::uint32_t pid = a.add_game("game.exe", "Game", "10");
  std::atomic<bool> done{false};
  a.prompt.collector = [&](const fps_broker::HelperRequest& request) {
    auto collector = connect_as_collector(a, request);
    if (!collector) return;
    std::string lines = "HEARTBEAT\nApplication,ProcessID,SwapChainAddress,TimeInSeconds,msBetweenPresents\n";
    // Rows of the two processes alternate, 50 each, with times up to 0.5 s, well inside the
    // five-second window. If both were counted there would be 100 samples with a mean of 15 ms;
    // the target alone gives 50 samples of 10 ms.
    for (int i = 1; i <= 50; ++i) {
      lines += "game.exe," + std::to_string(request.target) + ",0x10," + std::to_string(i * 0.01) + ",10.0\n";
      lines += "other.exe,77,0x20," + std::to_string(i * 0.01) + ",20.0\n";
    }
    (void)collector->write_all(lines);
    while (!done) std::this_thread::sleep_for(5ms);
  };
  ElevatedRequest request;
  request.app = a.app();
  const DirectTarget target = a.target_of(pid);
  request.target_text = target.title;
  request.window_id = target.window_id;
  request.ticket = a.ticket();
  request.target_pid = pid;
  ASSERT_TRUE(restart_elevated(request));
  // The process id has travelled through the command line of the launch and been parsed again, so
  // this checks the whole way to the collector.
  EXPECT_EQ(a.prompt.launches.back().target, pid);
  EXPECT_EQ(stored(a).message, kCollectorDirect);
  EXPECT_EQ(stored(a).pid, pid);
  EXPECT_EQ(remembered_game_window(a.app()), std::stoull(target.window_id));
  Snapshot s;
  EXPECT_TRUE(eventually([&] {
    s = current_status(a.app());
    return s.samples == 50;
  })) << s.samples;
  EXPECT_NEAR(*s.frameMs, 10.0, 1e-9) << "only the measured process counts";
  // Lets the collector's loop end, without which the prompt's destructor would wait for its thread
  // for ever.
  done = true;
  stop_collection(a.app());
}

TEST(ElevatedCollection, AStaleReaderNeverOverwritesANewerRun) {
  Assembled a;
  std::atomic<bool> finished{false};
  std::string first_saw;
  std::unique_ptr<platform::Connection> first;  // the first collector's end, kept past its launch
  // Keeps the connection in `first` after the thread has ended, so that the old run's reader still
  // has an open peer and the test can speak to it later.
  a.prompt.collector = [&](const fps_broker::HelperRequest& request) {
    auto collector = connect_as_collector(a, request);
    if (!collector) return;
    first_saw = fps_broker::rest_of(*collector);
    first = std::move(collector);
  };
  ASSERT_TRUE(restart_elevated(automatic(a)));
  // Replacing the function does not disturb the first collector, as its thread runs on a copy of
  // its own. Before the next thread starts, the prompt joins the earlier one.
  a.prompt.collector = [&](const fps_broker::HelperRequest& request) {
    auto collector = connect_as_collector(a, request);
    if (collector) (void)fps_broker::rest_of(*collector);
    finished = true;
  };
  ASSERT_TRUE(restart_elevated(automatic(a)));
  // That join is what makes `first_saw` complete here. It also means that the old run was sent
  // STOP before the second collector could connect.
  EXPECT_EQ(first_saw, "STOP\n");
  ASSERT_TRUE(first);
  // Too late: a newer run holds the store. The old run's reader drops the line and goes, closing
  // its end of the connection, after which a write here fails.
  (void)first->write_all(fps_broker::error_line("old run"));
  // Written repeatedly, because a TCP write can still succeed just after the other end has closed
  // and fails once the reset has come back. The failure shows that the old reader has gone, so the
  // status checked next can no longer be changed by it.
  EXPECT_TRUE(eventually([&] { return !first->write_all(std::string_view("HEARTBEAT\n")); }, 60s));
  Snapshot s = stored(a);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.message, kCollectorAuto);
  stop_collection(a.app());
  a.prompt.thread.join();
  EXPECT_TRUE(finished);
}

TEST(ElevatedCollection, SilenceAndOverLongLinesEndTheReading) {
  // Two ways for a connection that stays open to end the reading: nothing arrives within the read
  // limit, or a line grows past the longest one accepted.
  struct Case {
    const char* name;
    bool silent;  // heartbeats, then nothing; otherwise one ERROR line of 65,537 bytes
  };
  // Far above the collector's pace, so that a loaded machine does not make a heartbeat late.
  constexpr std::chrono::milliseconds request_read_limit = 1500ms;
  for (const Case c : {Case{"silence", true}, Case{"over-long line", false}}) {
    Assembled a;
    std::atomic<bool> done{false};
    std::promise<void> beating;  // the heartbeats have lasted longer than the read limit
    a.prompt.collector = [&](const fps_broker::HelperRequest& request) {
      auto collector = connect_as_collector(a, request);
      if (!collector) return;
      if (c.silent) {
        // Heartbeats go out for 2 × 1500 = 3000 ms. If they did not renew the limit, the run would
        // already have ended at 1500 ms, and the check after `beating` would find it stopped.
        const auto began = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - began < 2 * request_read_limit) {
          (void)collector->write_all(std::string_view("HEARTBEAT\n"));
          std::this_thread::sleep_for(100ms);  // the collector's pace
        }
        beating.set_value();
      } else {
        (void)collector->write_all("ERROR " + std::string(65530, 'A') + "\n");
      }
      while (!done) std::this_thread::sleep_for(5ms);
    };
    ElevatedRequest request = automatic(a);
    // Shortens the limit for reads of a running session and leaves the other timings at their
    // defaults, so the launch itself is not hurried.
    request.timings.session_read = request_read_limit;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(restart_elevated(request)) << c.name;
    if (c.silent) {
      beating.get_future().wait();
      // This has to be looked at before another 1500 ms of silence have passed, because from the
      // last heartbeat on the run is due to end.
      EXPECT_TRUE(stored(a).running) << "heartbeats keep the reading alive";
    }
    ASSERT_TRUE(eventually([&] { return !stored(a).running; })) << c.name;
    EXPECT_EQ(stored(a).message, kCollectorEnded) << c.name;
    if (c.silent) {
      // The clock was started before the launch and the heartbeats began after it, so an earlier
      // end would mean that the reading stopped while they were still coming.
      EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * request_read_limit);
    }
    // The collector holds its connection open until this point, so the end seen above came from
    // the silence or the long line and not from a closed stream. In the second case the line is 6
    // + 65,530 + 1 = 65,537 bytes with its line feed.
    done = true;
  }
}

}  // namespace
}  // namespace frames
