// Frame-rate capture in the real executable: a scripted game measured from the main page, and
// nothing of PresentMon left once collection stops or the program exits; the elevated collector
// started by the application through the elevation prompt's stand-in, and the collector role
// alone against a test that plays the application.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>
#include <stop_token>
#include <thread>

#include "app/launcher.h"
#include "app/page.h"
#include "app/scripted_game.h"
#include "modules/fps_broker/channel.h"
#include "platform/host/host_platform.h"
#include "presentmon/script.h"
#include "shell/client.h"
#include "build_paths.h"

namespace app_test {
namespace {

using platform::host::TestState;
namespace pm = presentmon_script;

// JSON numbers may arrive as a fraction or as a whole count, so both are tried. Anything else
// gives -1, which fails the comparisons below in place of throwing.
double number(const json::Value& status, const char* key) {
  const json::Value v = member(status, key);
  if (auto d = v.as_double()) return *d;
  if (auto u = v.as_unsigned()) return static_cast<double>(*u);
  return -1;
}

// The live children of a program, by process id.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries without a stat to read are passed over, as is a process that ended after the folder
    // was listed.
    if (!std::getline(stat, line)) continue;
    // The program's name stands in parentheses and may itself hold spaces or a closing one, so the
    // fields are counted from the last. In "12 (a) b) S 7" the rest starts at "S 7": state S,
    // parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    // State Z is a process that has ended but has not been waited for yet; it does not count as
    // live.
    if (ppid == parent && state != "Z") out.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return out;
}

bool has_children(pid_t parent) { return !children_of(parent).empty(); }

// A metrics view on the main page's screen: like the page, it tells the program every second,
// on a channel of its own, that it still shows. Without a consumer the metrics thread ends
// automatic collection 3 s after the last word, which a loaded machine may take for one call.
class MetricsView {
 public:
  // The thread member is declared last, so the mutex, conditions and flags it uses exist before it
  // starts. The constructor then waits for the first answer, so a test that starts collection next
  // already has a consumer registered.
  explicit MetricsView(const Pylarix& app)
      : page_(app.port(), token_of(app, "main"), {}), beats_([this](std::stop_token stop) { beat(stop); }) {
    std::unique_lock lock(mutex_);
    first_.wait(lock, [&] { return told_; });
  }
  // Read without the lock: the value is written once, before told_ is set under the mutex, and the
  // constructor has already waited for that.
  bool told_first() const { return first_ok_; }

 private:
  void beat(std::stop_token stop) {
    while (true) {
      // The call is made outside the lock, since it may take as long as the program needs to
      // answer.
      const bool ok = page_.call("metrics_panel_visibility", json::Object{{"visible", true}}).ok;
      {
        std::lock_guard lock(mutex_);
        // Only the first answer is kept. Later calls may fail without harm, for instance when a
        // test quits the application while its view is still in scope.
        if (!told_) first_ok_ = ok;
        told_ = true;
      }
      first_.notify_all();
      std::unique_lock lock(mutex_);
      // The predicate is constantly false, so a spurious wake does not shorten the second. A stop
      // request ends the wait at once, and as the wait still returns false then, the token is
      // asked separately.
      if (stopped_.wait_for(lock, stop, 1s, [] { return false; }) || stop.stop_requested()) return;
    }
  }

  Page page_;
  std::mutex mutex_;
  std::condition_variable first_;
  std::condition_variable_any stopped_;
  bool told_ = false;
  bool first_ok_ = false;
  std::jthread beats_;  // last: it stops and joins before the page goes
};

TEST(FrameCapture, ScriptedGameMeasuredFromTheMainPage) {
  TestState state;
  // 60 fps with a spike every hundredth frame.
  const std::uint32_t pid = add_scripted_game(state, "Scripted Game", "33.333,16.667*99").pid;

  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});

  // The list holds windows to choose from; the process id passed to frame_start below is that of
  // the one game.
  auto targets = main.call("frame_targets");
  ASSERT_TRUE(targets.ok) << json::write(targets.value);
  ASSERT_EQ(targets.value.as_array()->size(), 1u) << json::write(targets.value);
  EXPECT_EQ(member(targets.value.as_array()->at(0), "title"), json::Value("Scripted Game"));
  EXPECT_EQ(member(targets.value.as_array()->at(0), "process"), json::Value("game.exe"));

  auto started = main.call("frame_start", json::Object{{"pid", static_cast<std::uint64_t>(pid)}});
  ASSERT_TRUE(started.ok) << json::write(started.value) << app.standard_error();
  json::Value status;
  // The script repeats after 100 frames, so any 100 in a row hold exactly one spike, and the
  // figures below no longer depend on where the reading falls.
  ASSERT_TRUE(eventually([&] {
    status = main.call("frame_status").value;
    return number(status, "samples") >= 100;
  })) << json::write(status);
  EXPECT_EQ(member(status, "running"), json::Value(true));
  EXPECT_EQ(member(status, "target"), json::Value("Scripted Game"));
  // A cycle lasts 33.333 + 99 * 16.667 = 1683.366 ms for 100 frames, which makes 59.4 a second.
  EXPECT_NEAR(number(status, "fps"), 59.4, 1.0);
  // The slowest hundredth of 100 frames is the one spike: 1000 / 33.333 = 30.0.
  EXPECT_NEAR(number(status, "low1"), 30.0, 0.01);

  auto stopped = main.call("frame_stop");
  ASSERT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.value, json::Value());
  status = main.call("frame_status").value;
  EXPECT_EQ(member(status, "running"), json::Value(false));
  EXPECT_EQ(member(status, "message"), json::Value("Мониторинг FPS выключен"));
  // Asked once, without waiting, so frame_stop must have seen the child end before it answered.
  // The session is checked apart from the process, because it is something of its own that has to
  // be closed.
  EXPECT_FALSE(has_children(app.pid()));
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());

  // Only the main window and the game panel may ask.
  Page overlay(app.port(), token_of(app, "overlay"), {});
  EXPECT_EQ(overlay.call("frame_status").value, json::Value("Окно управления требуется"));
  EXPECT_EQ(app.quit(), 0);
}

// Says false for a process that is gone and for one that has ended but is not yet waited for. The
// bound on the line length keeps a cut-off record from being read past its end.
bool running_process(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A PresentMon run ends with the program when the program is killed.
TEST(FrameCapture, PresentMonEndsWithAKilledProgram) {
  TestState state;
  add_scripted_game(state, "Game", "16.667");
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  // A metrics view on screen: without a consumer the metrics thread ends automatic collection.
  ASSERT_TRUE(main.call("metrics_panel_visibility", json::Object{{"visible", true}}).ok);
  // No process id is given here, so the target stays open until frames arrive; the name turning up
  // in the status shows that PresentMon is delivering rows.
  ASSERT_TRUE(main.call("frame_start_auto").ok);
  // asked again, as the page does every second: a loaded machine may take the 3 s for the first frames
  ASSERT_TRUE(eventually([&] {
    main.call("metrics_panel_visibility", json::Object{{"visible", true}});
    return member(main.call("frame_status").value, "target") == json::Value("game.exe");
  })) << json::write(main.call("frame_status").value);
  ASSERT_EQ(pm::open_sessions(state.state()).size(), 1u);
  // Taken before the kill: once the program is dead its children get another parent, and a search
  // by this process id would no longer find them.
  const std::vector<pid_t> children = children_of(app.pid());
  ASSERT_FALSE(children.empty());
  ASSERT_EQ(pm::open_sessions(state.state()).size(), 1u);

  ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
  // 128 plus the signal number is the usual way to report death by a signal, here 128 + 9 = 137.
  EXPECT_EQ(app.wait_exit(), 128 + SIGKILL);
  // Nobody inside the program can clean up after SIGKILL, so the children need a moment to end by
  // themselves, hence the wait of up to 10 s for each.
  for (pid_t child : children) {
    EXPECT_TRUE(eventually([&] { return !running_process(child); }, 10s)) << "child " << child << " outlived the program";
  }
}

TEST(FrameCapture, ExitEndsTheRunAndClosesItsSession) {
  TestState state;
  add_scripted_game(state, "Game", "16.667");
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  MetricsView view(app);
  ASSERT_TRUE(view.told_first());
  auto started = main.call("frame_start_auto");
  ASSERT_TRUE(started.ok) << json::write(started.value);
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "target") == json::Value("game.exe"); }))
      << json::write(main.call("frame_status").value);
  ASSERT_EQ(pm::open_sessions(state.state()).size(), 1u);
  // The view is still reporting while the program quits, so it is the exit that ends the run and
  // not a missing consumer. The session list is read once, with no waiting: it has to be empty by
  // the time the process is gone.
  EXPECT_EQ(app.quit(), 0);
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());
}

TEST(FrameCapture, EmergencyHideStopsCollection) {
  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  MetricsView view(app);
  ASSERT_TRUE(view.told_first());
  ASSERT_TRUE(main.call("frame_start_auto").ok);
  // No game was scripted, and automatic collection still counts as running while it looks for one.
  ASSERT_EQ(member(main.call("frame_status").value, "running"), json::Value(true));
  // Picks the tray item through the control channel. The effect shows up later in the status, so
  // it is polled; the view keeps reporting, which rules out the 3 s of silence as the cause of the
  // stop.
  app.control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-hide"}});
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "running") == json::Value(false); }));
  EXPECT_TRUE(eventually([&] { return pm::open_sessions(state.state()).empty(); }));
  EXPECT_EQ(app.quit(), 0);
}

// Live processes started with this state folder whose command line holds `word`.
std::vector<pid_t> processes_with(const TestState& state, std::string_view word) {
  std::vector<pid_t> found;
  // The entry that names this test's folder is passed on through the environment, so it also marks
  // processes which are not direct children, such as a collector started through the prompt.
  const std::string mark = state.environment_entry();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have purely numeric names; the rest are skipped, which also keeps
    // the conversion to a number below from failing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    const std::string command = read_file(entry.path() / "cmdline");
    const std::string environment = read_file(entry.path() / "environ");
    if (command.find(word) == std::string::npos) continue;
    // Entries in environ each end with a zero byte. Including it in the search keeps a folder
    // called "state1" from matching "state12".
    if (environment.find(mark + '\0') == std::string::npos) continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TEST(ElevatedCollection, RefusedTraceMeasuredThroughTheCollectorUntilTheApplicationQuits) {
  TestState state;
  const std::uint32_t game = add_scripted_game(state, "Scripted Game", "33.333,16.667*99").pid;
  // Set before the application starts, so the first run of PresentMon already meets the refusal.
  pm::set_fault(state.state(), "access_denied");
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});

  ASSERT_TRUE(main.call("frame_start", json::Object{{"pid", static_cast<std::uint64_t>(game)}}).ok);
  // frame_start has answered ok by then; the refusal comes from the run it started, so it reaches
  // the status a little later.
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "needsPermission") == json::Value(true); }));

  auto restarted = main.call("frame_restart_elevated");
  ASSERT_TRUE(restarted.ok) << json::write(restarted.value) << app.standard_error();
  EXPECT_EQ(restarted.value, json::Value());
  // One prompt, and the first element of its command is the program's own Windows path: the
  // collector is the same executable started in another role.
  ASSERT_EQ(state.elevation_prompts().size(), 1u);
  EXPECT_EQ(state.elevation_prompts()[0][0], "C:\\Program Files\\Pylarix\\pylarix.exe");

  // Read straight after the restart, without waiting. The call therefore has to return with the
  // collector in place, the chosen game kept and the request for permission cleared.
  json::Value status = main.call("frame_status").value;
  EXPECT_EQ(member(status, "running"), json::Value(true));
  EXPECT_EQ(member(status, "target"), json::Value("Scripted Game"));
  EXPECT_EQ(member(status, "needsPermission"), json::Value(false));
  ASSERT_TRUE(eventually([&] {
    status = main.call("frame_status").value;
    return number(status, "samples") >= 100;
  })) << json::write(status);
  // The same script as in the unelevated test must give the same figures, so the relay neither
  // loses nor repeats enough frames to move them.
  EXPECT_NEAR(number(status, "fps"), 59.4, 1.0);
  EXPECT_NEAR(number(status, "low1"), 30.0, 0.01);

  // The collector's own run of PresentMon, named after the application and the token.
  const auto collectors = processes_with(state, "--pylar-fps-helper");
  ASSERT_EQ(collectors.size(), 1u);
  const auto sessions = pm::open_sessions(state.state());
  ASSERT_EQ(sessions.size(), 1u);
  // With process id 4321 the name is "Pylarix-4321-" followed by the token. The application's id
  // is used, not the collector's, so what remains after the prefix must be a well-formed token.
  const std::string prefix = "Pylarix-" + std::to_string(app.pid()) + "-";
  ASSERT_TRUE(sessions[0].starts_with(prefix)) << sessions[0];
  EXPECT_TRUE(fps_broker::is_token(sessions[0].substr(prefix.size())));
  // Earlier runs may include the refused one, so the last is looked at: it measures the one chosen
  // process.
  const auto runs = pm::runs(state.state());
  EXPECT_EQ(runs.back()[0], "--process_id");
  EXPECT_EQ(runs.back()[1], std::to_string(game));

  EXPECT_EQ(app.quit(), 0);
  // The collector is a process of its own, so it may outlive the application briefly; it and its
  // PresentMon are given time to notice and end.
  EXPECT_TRUE(eventually([&] { return processes_with(state, "--pylar-fps-helper").empty(); }));
  EXPECT_TRUE(eventually([&] { return processes_with(state, "--session_name").empty(); }))
      << "no PresentMon left";
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());
}

TEST(ElevatedCollection, AutomaticAfterAnImpostorAndStoppedFromThePage) {
  TestState state;
  const std::uint32_t game = add_scripted_game(state, "Game", "16.667").pid;
  // With this answer the restart must still succeed, in the end, with the real collector.
  state.set_elevation_answer("impostor");
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  // A metrics view on screen, as the page that offers the elevation has. Its own automatic start
  // comes first.
  MetricsView view(app);
  ASSERT_TRUE(view.told_first());
  // Waiting here makes sure automatic mode is under way, so that the restart has a mode to carry
  // over.
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "running") == json::Value(true); }));

  auto restarted = main.call("frame_restart_elevated");
  ASSERT_TRUE(restarted.ok) << json::write(restarted.value);
  json::Value status = main.call("frame_status").value;
  EXPECT_EQ(member(status, "autoMode"), json::Value(true));
  // "Авто" until the collector's first rows name the game: on a quiet machine they may already have
  ASSERT_TRUE(eventually([&] {
    status = main.call("frame_status").value;
    return member(status, "pid") == json::Value(static_cast<std::uint64_t>(game));
  })) << json::write(status);
  EXPECT_EQ(member(status, "autoMode"), json::Value(true));
  // Automatic mode names the process, where a game picked from the list is shown by its window
  // title.
  EXPECT_EQ(member(status, "target"), json::Value("game.exe"));
  const auto runs = pm::runs(state.state());
  // Automatic runs leave out a list of programs, where a chosen game is named with --process_id.
  EXPECT_EQ(runs.back()[0], "--exclude");

  ASSERT_TRUE(main.call("frame_stop").ok);
  EXPECT_EQ(member(main.call("frame_status").value, "message"), json::Value("Мониторинг FPS выключен"));
  // STOP ends the collector's session; the application is still there.
  EXPECT_TRUE(eventually([&] { return processes_with(state, "--pylar-fps-helper").empty(); }));
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());
  // Shows that the collector went because of the stop from the page, not because its parent had
  // ended.
  EXPECT_TRUE(app.running());
  EXPECT_EQ(app.quit(), 0);
}

TEST(ElevatedCollection, DeclinedPromptAnswersItsTextAndLeavesCollectionStopped) {
  TestState state;
  // Both the window and the process id are needed: the window is removed below while the process
  // stays.
  const auto [window, game] = add_scripted_game(state, "Game");
  state.set_elevation_answer("decline");
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  MetricsView view(app);
  ASSERT_TRUE(view.told_first());

  // The measured game's window closed: nothing to ask Windows for.
  ASSERT_TRUE(main.call("frame_start", json::Object{{"pid", static_cast<std::uint64_t>(game)}}).ok);
  // Removed while the game is being measured, so the restart finds its target gone. The empty list
  // of prompts shows that this is checked before Windows is asked.
  state.remove_window(window);
  EXPECT_EQ(main.call("frame_restart_elevated").value, json::Value("Окно игры закрыто. Обновите список"));
  EXPECT_TRUE(state.elevation_prompts().empty());

  // Starts over in automatic mode, which has no window that could be missing, so the next restart
  // does get as far as the prompt.
  ASSERT_TRUE(main.call("frame_start_auto").ok);

  auto restarted = main.call("frame_restart_elevated");
  EXPECT_FALSE(restarted.ok);
  EXPECT_EQ(restarted.value, json::Value("Разрешение Windows не получено. Остальные функции Pylarix доступны."));
  json::Value status = main.call("frame_status").value;
  // Collection was running before the prompt and is not resumed after a refusal; the user has to
  // start it again.
  EXPECT_EQ(member(status, "running"), json::Value(false));
  EXPECT_EQ(member(status, "message"), json::Value("Мониторинг FPS выключен"));
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());

  Page overlay(app.port(), token_of(app, "overlay"), {});
  EXPECT_EQ(overlay.call("frame_restart_elevated").value, json::Value("Окно управления требуется"));
  // Still the one declined prompt: the overlay's request was turned away before reaching it.
  EXPECT_EQ(state.elevation_prompts().size(), 1u);
  EXPECT_EQ(app.quit(), 0);
}

// The test plays the application: it listens, and its own process looks like this program's
// (a scripted process lends it the executable's Windows path).
struct FakeApplication {
  // Registers the test's own process id under the program's path, because the collector examines
  // the parent it is given before it connects. The listener takes a free port, which arguments()
  // then passes on.
  explicit FakeApplication(TestState& state) : sockets(state.state()) {
    platform::host::SimulatedProcess me;
    me.pid = static_cast<std::uint32_t>(::getpid());
    me.image_path = "C:\\Program Files\\Pylarix\\pylarix.exe";
    state.add_process(me);
    listener = std::move(sockets.listen_loopback(0).value());
    (void)listener->set_blocking(false);
    port = *listener->port();
  }
  // The collector's connection, or nothing within the time.
  std::unique_ptr<platform::Connection> accept(std::chrono::milliseconds timeout) {
    // The listener does not block, so the deadline holds even if nobody connects. An accepted
    // connection is switched to blocking with a read time-out, which is what lets Lines wait for
    // the next line without hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto accepted = listener->accept();
      if (accepted && *accepted) {
        (void)(*accepted)->set_blocking(true);
        (void)(*accepted)->set_read_timeout(kPatience);
        return std::move(*accepted);
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }
  // The order is fixed: role word, target, port, token, parent. The parent defaults to this
  // process, and a test can name another one to watch its end.
  std::vector<std::string> arguments(std::string target, std::string parent = std::to_string(::getpid())) const {
    return {"--pylar-fps-helper", std::move(target), std::to_string(port), token, std::move(parent)};
  }

  platform::host::HostSockets sockets;
  std::unique_ptr<platform::Listener> listener;
  std::uint16_t port = 0;
  // 32 hex digits. The refused command lines below are built from it by taking one away, adding
  // one, or putting in a letter outside the range.
  std::string token = "0123456789abcdef0123456789abcdef";
};

// The lines of a connection until it ends or goes quiet for the read time-out.
struct Lines {
  explicit Lines(platform::Connection& c) : connection(c) {}
  bool next(std::string& line) {
    auto read = [this](std::span<std::uint8_t> buffer) {
      auto n = connection.read(buffer);
      // An error and a read without a result both count as failed, so next() returns false for
      // them. A count of zero is passed to the reader as it is.
      if (!n || !*n) return fps_broker::Chunk{fps_broker::Chunk::Kind::failed, 0};
      return fps_broker::Chunk{fps_broker::Chunk::Kind::bytes, **n};
    };
    return reader.next(read, line) == fps_broker::LineReader::Outcome::line;
  }
  platform::Connection& connection;
  fps_broker::LineReader reader{70000};
};

// Throws away whatever the collector has sent so far, without waiting.
void drain(platform::Connection& connection) {
  (void)connection.set_blocking(false);
  std::uint8_t buffer[4096];
  while (true) {
    auto n = connection.read(buffer);
    // Ends on an error, on nothing waiting and on a count of zero. It may stop in the middle of a
    // line, so the first line read afterwards can be just the tail of one.
    if (!n || !*n || !**n) break;
  }
  (void)connection.set_blocking(true);
}

TEST(CollectorRole, RefusedCommandLinesEndSilentlyBeforeConnecting) {
  TestState state;
  FakeApplication fake(state);
  const std::string me = std::to_string(::getpid());
  // Another executable: a live process of this machine that nothing lends our path.
  const pid_t stranger = ::fork();
  if (stranger == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  // Our executable's path, but another user's process.
  platform::host::SimulatedProcess other_user;
  // The path is right on purpose, so the user is the only thing wrong with this parent.
  other_user.image_path = "C:\\Program Files\\Pylarix\\pylarix.exe";
  other_user.user_sid = "S-1-5-21-1000-1000-1000-1001";
  const std::uint32_t foreign = state.add_process(other_user);

  const std::string port = std::to_string(fake.port);
  const std::string token = fake.token;
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Each row spoils one thing and keeps the rest valid. 4294967296 is 2^32: cut to 32 bits it
  // would become 0, which is an accepted target, so it has to be refused as text. 1073741823 lies
  // above the highest process id Linux hands out, so no such process exists.
  const std::vector<Case> cases = {
      {"one value too few", {"--pylar-fps-helper", "0", port, token}},
      {"one value too many", {"--pylar-fps-helper", "0", port, token, me, "1"}},
      {"token of 31", {"--pylar-fps-helper", "0", port, token.substr(1), me}},
      {"token of 33", {"--pylar-fps-helper", "0", port, token + "0", me}},
      {"token not hex", {"--pylar-fps-helper", "0", port, "g" + token.substr(1), me}},
      {"minus pid", {"--pylar-fps-helper", "-1", port, token, me}},
      {"pid past 32 bits", {"--pylar-fps-helper", "4294967296", port, token, me}},
      {"port 0", {"--pylar-fps-helper", "0", "0", token, me}},
      {"parent 0", {"--pylar-fps-helper", "0", port, token, "0"}},
      {"target is the parent", {"--pylar-fps-helper", me, port, token, me}},
      {"gone target", {"--pylar-fps-helper", "1073741823", port, token, me}},
      {"parent of another executable", {"--pylar-fps-helper", "0", port, token, std::to_string(stranger)}},
      {"parent of another user", {"--pylar-fps-helper", "0", port, token, std::to_string(foreign)}},
  };
  for (const Case& c : cases) {
    Pylarix collector(state, c.args);
    // A refusal is not reported through the exit code, which is 0 as after a normal session.
    EXPECT_EQ(collector.wait_exit(), 0) << c.name;
    // The collector has already ended, so a connection it had made would be waiting in the queue;
    // 50 ms is enough to find it.
    EXPECT_EQ(fake.accept(50ms), nullptr) << c.name << " connected";
    EXPECT_EQ(collector.standard_output() + collector.standard_error(), "") << c.name;
  }
  EXPECT_TRUE(pm::runs(state.state()).empty()) << "no PresentMon was started";
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
}

TEST(CollectorRole, RelaysTheGameAndStopsOnStop) {
  TestState state;
  FakeApplication fake(state);
  const std::uint32_t game = add_scripted_game(state, "Game", "10").pid;
  // Asks for 25 lines on standard error, five more than the collector passes on.
  pm::set_fault(state.state(), "stderr", "25");
  // An upper-case token passes the collector's own check and is sent as it is.
  fake.token = "0123456789ABCDEF0123456789abcdef";
  Pylarix collector(state, fake.arguments("+" + std::to_string(game)));
  auto connection = fake.accept(kPatience);
  ASSERT_NE(connection, nullptr) << collector.standard_error();
  Lines lines(*connection);
  std::string line;
  ASSERT_TRUE(lines.next(line));
  EXPECT_EQ(line, "AUTH " + fake.token + "\n");

  int heartbeats = 0, rows = 0, header = 0;
  std::vector<std::string> errors;
  // Runs until both counts are reached, because heartbeats and rows arrive mixed. The collector
  // sends heartbeats between rows, not just when it has nothing else to say.
  while ((heartbeats < 3 || rows < 20) && lines.next(line)) {
    if (line == "HEARTBEAT\n") {
      ++heartbeats;
    } else if (line.starts_with("ERROR ")) {
      // "ERROR " takes 6 characters and the line feed one, so 7 are not payload: "ERROR YWJj\n"
      // has 11 characters, and the 4 from position 6 are the encoded text.
      errors.push_back(*fps_broker::base64_decode(line.substr(6, line.size() - 7)));
    } else if (line.starts_with("Application,")) {
      ++header;
      EXPECT_FALSE(line.ends_with("\r\n")) << "line ends become one LF";
    } else {
      ++rows;
      // A row starts with the process name and id, so one from any other process would fail here.
      EXPECT_TRUE(line.starts_with("game.exe," + std::to_string(game) + ",")) << line;
    }
  }
  EXPECT_EQ(header, 1);
  ASSERT_EQ(errors.size(), 20u) << "only the first twenty lines of standard error";
  EXPECT_EQ(errors.front(), "warning: note 1");
  EXPECT_EQ(errors.back(), "warning: note 20");
  const std::string session = "Pylarix-" + std::to_string(::getpid()) + "-" + fake.token;
  EXPECT_EQ(pm::open_sessions(state.state()), std::vector<std::string>{session});

  // Blanks and a carriage return around the word are ignored; its case is not, as the next test
  // shows.
  ASSERT_TRUE(connection->write_all(std::string_view("  STOP \r\n")));
  EXPECT_EQ(collector.wait_exit(), 0);
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());
  EXPECT_TRUE(processes_with(state, "--session_name").empty());
  // The closing run came last.
  const auto runs = pm::runs(state.state());
  EXPECT_EQ(runs.back(), (std::vector<std::string>{"--session_name", session, "--terminate_existing_session"}));
  // Every run of the collector started in the system folder.
  const auto folders = pm::run_folders(state.state());
  // The equal sizes mean that each run has its folder recorded, so the loop below misses none.
  ASSERT_EQ(folders.size(), runs.size());
  for (const auto& folder : folders) {
    EXPECT_EQ(std::filesystem::path(folder), state.state().root() / platform::host::system_folder_entry);
  }
}

TEST(CollectorRole, LowerCaseStopIsIgnoredAndTheParentsEndEndsTheSession) {
  TestState state;
  FakeApplication fake(state);
  add_scripted_game(state, "Game", "10");
  // The parent is a process of its own here, so it can go while the test watches.
  const pid_t parent = ::fork();
  if (parent == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  platform::host::SimulatedProcess lent;
  lent.pid = static_cast<std::uint32_t>(parent);
  lent.image_path = "C:\\Program Files\\Pylarix\\pylarix.exe";
  state.add_process(lent);
  Pylarix collector(state, fake.arguments("0", std::to_string(parent)));
  auto connection = fake.accept(kPatience);
  ASSERT_NE(connection, nullptr) << collector.standard_error();
  // Waits for collection to be open, so the lines sent next meet a session in progress and not one
  // still starting.
  ASSERT_TRUE(eventually([&] { return pm::open_sessions(state.state()).size() == 1; }));
  // The collector answers every line it reads, and every read that times out, with a heartbeat.
  // After the drain at most one heartbeat from before the lines is still on its way (two when the
  // test stalls for a whole read time-out), so by the fifth all three lines have been read.
  drain(*connection);
  ASSERT_TRUE(connection->write_all(std::string_view("stop\n")));
  ASSERT_TRUE(connection->write_all(std::string_view("STOPPED\n")));
  ASSERT_TRUE(connection->write_all(std::string(127, 'x') + "\n")) << "the longest line the collector takes";
  Lines lines(*connection);
  std::string line;
  // Rows, the header and any cut-off first line are read and not counted; just complete heartbeats
  // bring the loop nearer its end.
  for (int heartbeats = 0; heartbeats < 5;) {
    ASSERT_TRUE(lines.next(line)) << "only STOP ends the session";
    if (line == "HEARTBEAT\n") ++heartbeats;
  }
  EXPECT_TRUE(collector.running()) << "only STOP ends the session";
  EXPECT_EQ(pm::open_sessions(state.state()).size(), 1u);

  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  // The test's connection is still open, so the collector can only have ended because its parent
  // did. The parent was also waited for, so it is really gone and not left as an ended entry in
  // the process table.
  EXPECT_EQ(collector.wait_exit(), 0);
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());
  EXPECT_TRUE(processes_with(state, "--session_name").empty());
}

TEST(CollectorRole, AlteredPresentMonSendsOneErrorLineAndStartsNothing) {
  TestState state;
  FakeApplication fake(state);
  // A copy of the program whose PresentMon differs by one byte.
  const std::filesystem::path copy = state.folder() / "install";
  // The program looks for PresentMon in a resources folder beside itself, so the copy repeats that
  // layout.
  std::filesystem::create_directories(copy / "resources");
  const std::filesystem::path installed = std::filesystem::path(build_paths::pylarix_executable).parent_path();
  std::filesystem::copy_file(build_paths::pylarix_executable, copy / "pylarix");
  std::string presentmon = read_file(installed / "resources" / "PresentMon-2.6.0-x64.exe");
  // Flips one bit of the last byte. The length and the name stay the same, so only a check of the
  // content can tell the difference.
  presentmon.back() ^= 1;
  std::ofstream(copy / "resources" / "PresentMon-2.6.0-x64.exe", std::ios::binary) << presentmon;
  // A file written through a stream is not executable. With the permission in place, the refusal
  // below cannot come from a program that would not start anyway.
  std::filesystem::permissions(copy / "resources" / "PresentMon-2.6.0-x64.exe", std::filesystem::perms::owner_all);

  const std::string program = (copy / "pylarix").string();
  // All strings are added before a pointer is taken: a growing vector moves its strings, and
  // pointers into short ones would be left dangling.
  std::vector<std::string> argv_text = {program};
  for (const std::string& a : fake.arguments("0")) argv_text.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets this one entry as its whole environment, enough to find the test's state
  // folder.
  std::string entry = state.environment_entry();
  char* envp[] = {entry.data(), nullptr};
  pid_t pid = -1;
  // Started by hand because the copy has to run, not the installed executable.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp), 0);
  auto connection = fake.accept(kPatience);
  ASSERT_NE(connection, nullptr);
  Lines lines(*connection);
  std::string line;
  ASSERT_TRUE(lines.next(line));
  // The token is sent before PresentMon is checked, so the application can tell whom the error
  // that follows comes from.
  EXPECT_EQ(line, "AUTH " + fake.token + "\n");
  ASSERT_TRUE(lines.next(line));
  EXPECT_EQ(line, "ERROR " + fps_broker::base64_encode("PresentMon integrity failed") + "\n");
  EXPECT_FALSE(lines.next(line)) << "then the connection closes";
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A failed check is reported over the connection; the exit itself is a normal one with code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(pm::runs(state.state()).empty());
}

TEST(CollectorRole, AnOverLongLineFromTheApplicationEndsTheSession) {
  TestState state;
  FakeApplication fake(state);
  add_scripted_game(state, "Game", "10");
  Pylarix collector(state, fake.arguments("0"));
  auto connection = fake.accept(kPatience);
  ASSERT_NE(connection, nullptr) << collector.standard_error();
  ASSERT_TRUE(eventually([&] { return pm::open_sessions(state.state()).size() == 1; }));
  // One character more than the 127 accepted in the test above, the line feed not counted. The
  // application is still alive and connected, so the length alone ends the session, and
  // PresentMon's session is closed as after STOP.
  ASSERT_TRUE(connection->write_all(std::string(128, 'x') + "\n"));
  EXPECT_EQ(collector.wait_exit(), 0);
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());
}

}  // namespace
}  // namespace app_test
