// The real executable against a fresh platform state: roles, single instance, setup, closing and
// quitting, start errors.

#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/launcher.h"
#include "app/run.h"
#include "platform/host/host_platform.h"
#include "platform/host/state_folder.h"
#include "platform/host/desktop.h"
#include "platform/host/registry.h"
#include "shell/asio.h"
#include "shell/client.h"
#include "build_paths.h"

namespace app_test {
namespace {

using platform::host::TestState;

// The windows published on the platform's desktop with this title.
std::vector<platform::WindowInfo> published(const TestState& state, std::string_view title) {
  // The match is exact, so an empty title selects the windows whose title is empty: the crosshair
  // overlay is published that way. Several windows may share a title, hence a list; callers check
  // its size before they take element 0.
  std::vector<platform::WindowInfo> out;
  // The desktop is opened anew over the shared state on each call, so the result is what the
  // program under test has published up to now, not a view kept from an earlier call.
  for (const platform::WindowInfo& w : platform::host::HostDesktop(state.state()).windows()) {
    if (w.title == title) out.push_back(w);
  }
  return out;
}

// How a command line ends: the application starts (hidden or shown), or the process exits.
struct RoleCase {
  std::string name;
  std::vector<std::string> args;
  // Empty except in the case that puts the tray switch in the place of the program's own path.
  std::string argv0;
  enum Outcome { exits, starts_hidden, starts_shown } outcome;
  // Compared only when the outcome is exits; the cases that start the application leave it at 0.
  int exit_code = 0;
};

// The instances run under the suite name CommandLines/Roles, so the plain test further down that
// uses the name Roles alone does not clash with them.
class Roles : public ::testing::TestWithParam<RoleCase> {};

TEST_P(Roles, SwitchRules) {
  const RoleCase& c = GetParam();
  TestState state;
  Pylarix app(state, c.args, {}, c.argv0);
  // A role ends by itself, so this branch waits for the process and returns; there is no running
  // application left to make ready or to quit.
  if (c.outcome == RoleCase::exits) {
    EXPECT_EQ(app.wait_exit(), c.exit_code);
    EXPECT_TRUE(platform::host::HostDesktop(state.state()).windows().empty()) << "a role shows no window";
    return;
  }
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  // One comparison covers both starting outcomes: the main window must be visible for starts_shown
  // and must not be for starts_hidden.
  EXPECT_EQ(visible(app, "main"), c.outcome == RoleCase::starts_shown);
  EXPECT_EQ(app.quit(), 0);
}

// Taken together the rows fix three rules. A role switch counts only as the first argument and
// then wins over --tray; behind --tray it is ignored. The tray switch counts at any place, even as
// the program path. Both are compared exactly: another case, an added space or a stray byte makes
// a different word. So "--Screenfit-watchdog --tray" starts hidden, because its first word is no
// switch and its second is, while "--TRAY" alone starts shown.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Roles,
    ::testing::Values(
        RoleCase{"WatchdogFirst", {"--screenfit-watchdog"}, "", RoleCase::exits, 20},
        // Ten arguments whose numbers read, with a width of 2.
        RoleCase{"WatchdogWithItsArguments",
                 {"--screenfit-watchdog", "1", "2", "3", "4", "5", "6", "7", "8"},
                 "",
                 RoleCase::exits,
                 10},
        RoleCase{"WatchdogBeforeTray", {"--screenfit-watchdog", "--tray"}, "", RoleCase::exits, 20},
        RoleCase{"CollectorFirst", {"--pylar-fps-helper"}, "", RoleCase::exits, 0},
        RoleCase{"CollectorWithItsArguments",
                 {"--pylar-fps-helper", "4242", "50000", "0123456789abcdef0123456789abcdef", "1"},
                 "",
                 RoleCase::exits,
                 0},
        RoleCase{"NoArguments", {}, "", RoleCase::starts_shown},
        RoleCase{"TrayFirstThenWatchdog", {"--tray", "--screenfit-watchdog"}, "", RoleCase::starts_hidden},
        RoleCase{"TrayFirstThenCollector", {"--tray", "--pylar-fps-helper"}, "", RoleCase::starts_hidden},
        RoleCase{"TrayLast", {"a", "b", "--tray"}, "", RoleCase::starts_hidden},
        RoleCase{"TrayAsProgramPath", {}, "--tray", RoleCase::starts_hidden},
        RoleCase{"WatchdogInOtherCase", {"--Screenfit-watchdog", "--tray"}, "", RoleCase::starts_hidden},
        RoleCase{"WatchdogWithTrailingSpace", {"--screenfit-watchdog ", "--tray"}, "", RoleCase::starts_hidden},
        RoleCase{"CollectorWithLeadingSpace", {" --pylar-fps-helper"}, "", RoleCase::starts_shown},
        RoleCase{"CollectorWithInvalidUtf8", {"--pylar-fps-helper\xc0"}, "", RoleCase::starts_shown},
        RoleCase{"TrayInOtherCase", {"--TRAY"}, "", RoleCase::starts_shown},
        RoleCase{"TrayWithInvalidUtf8", {"--tray\xff"}, "", RoleCase::starts_shown},
        RoleCase{"InvalidUtf8BeforeTray", {"\xff\xfe\x80", "--tray"}, "", RoleCase::starts_hidden}),
    [](const ::testing::TestParamInfo<RoleCase>& info) { return info.param.name; });

TEST(Roles, WatchdogAndCollectorRunBesideTheApplication) {
  TestState state;
  // The application starts hidden and shares its state folder with the two roles below, so a raise
  // of its main window by either of them would show as a change from hidden to visible.
  Pylarix first(state, {"--tray"});
  ASSERT_TRUE(first.wait_ready()) << first.standard_error();

  // Neither role reaches the single-instance check: the watchdog ends with its own code, not as a
  // second instance, and the collector does not raise the main window as one would.
  Pylarix watchdog(state, {"--screenfit-watchdog"});
  EXPECT_EQ(watchdog.wait_exit(), 20);
  Pylarix collector(state, {"--pylar-fps-helper"});
  EXPECT_EQ(collector.wait_exit(), 0);
  // This has to be an assertion that stops the test, as the next line indexes the list.
  ASSERT_EQ(published(state, "Pylarix").size(), 1u);
  EXPECT_FALSE(published(state, "Pylarix")[0].visible);
  // The published record and the instance's own answer are checked separately, since a raise from
  // another process reaches the record first and the window later.
  EXPECT_FALSE(visible(first, "main"));
  EXPECT_EQ(first.quit(), 0);
}

// A start while the running instance is in its exit (its server stopping, its address no longer
// answering) prints no address: it waits for that instance to end, then starts as the first.
// This test process stands in for the exiting instance: it holds the mutex, and its record says so.
TEST(SingleInstance, AStartDuringTheExitWaitsForTheEndAndStartsItself) {
  TestState state;
  // A platform built in this process over the same folder meets the same named objects as the
  // program, which is what lets the test hold the program's mutex.
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  auto held = host.platform().kernel_objects.create_mutex(app::kSingleInstanceMutex);
  // The mutex must be new here. If it had existed already, someone else would own the
  // single-instance role and releasing our handle below would free nothing.
  ASSERT_TRUE(held && !held->already_existed);
  // The record names its process by id and start time together. An id alone can be reused by a
  // later process, so both must be the real ones of this test process.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto started = platform::host::process_start_time(pid);
  ASSERT_TRUE(started);
  // The record has to be in place before the program starts, because it is what tells a second
  // start that the holder of the mutex is ending and not merely running.
  state.state().update("instance", [&](platform::host::Records& records) {
    records = {{std::to_string(pid), std::to_string(*started), "exiting"}};
    return true;
  });

  Pylarix second(state, {"--tray"});
  // With the mutex still held, the second start may neither end as a second instance nor become
  // ready; readiness is asked for only after the handle has been released.
  EXPECT_TRUE(second.running());
  held->handle.reset();  // the exiting instance has ended
  ASSERT_TRUE(second.wait_ready()) << second.standard_error();
  // A start that takes itself for a second instance prints this phrase with the address of the
  // running one, as the next test shows. Its absence tells the two paths apart.
  EXPECT_EQ(second.standard_output().find("already running"), std::string::npos) << second.standard_output();
  EXPECT_EQ(second.quit(), 0);
}

TEST(SingleInstance, SecondStartRaisesTheRunningMainWindow) {
  TestState state;
  Pylarix first(state, {"--tray"});
  ASSERT_TRUE(first.wait_ready()) << first.standard_error();
  ASSERT_FALSE(visible(first, "main"));

  // No --tray here: that is the difference between a start that raises the running window and one
  // that leaves it alone.
  Pylarix second(state, {});
  // Waiting for the end first makes the output complete and the second instance's requests to the
  // desktop already made when they are checked.
  EXPECT_EQ(second.wait_exit(), 0);
  // It builds no application, and says where the running one is.
  EXPECT_EQ(second.standard_output(), "Pylarix is already running: " + first.main_url() + "\n");

  // Across processes: the second instance restored the window and made it the foreground one;
  // the first carries that out on its own main window.
  platform::host::HostDesktop desktop(state.state());
  auto main = published(state, "Pylarix");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(desktop.foreground(), main[0].handle);
  // Polled, because the first instance carries the request out in its own time after the second
  // has ended, unlike the published record, which is already changed.
  EXPECT_TRUE(eventually([&] { return visible(first, "main") && focused(first, "main"); }));
  // The second instance published no window of its own: whatever is on the desktop belongs to the
  // first process.
  for (const platform::WindowInfo& w : desktop.windows()) EXPECT_EQ(w.process_id, std::uint32_t(first.pid()));
  EXPECT_EQ(first.quit(), 0);
}

TEST(SingleInstance, SecondStartWithTrayLeavesTheRunningInstanceAlone) {
  TestState state;
  Pylarix first(state, {"--tray"});
  ASSERT_TRUE(first.wait_ready()) << first.standard_error();

  Pylarix second(state, {"--tray"});
  EXPECT_EQ(second.wait_exit(), 0);
  // Started with --tray the second instance stays silent as well; it does not print the address of
  // the running one.
  EXPECT_EQ(second.standard_output(), "");
  // A raise would have changed the published window at once, before the second process ended.
  auto main = published(state, "Pylarix");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_FALSE(main[0].visible);
  platform::host::HostDesktop desktop(state.state());
  EXPECT_NE(desktop.foreground(), main[0].handle);
  // A move of ours, asked after whatever the second instance could have asked: once the first
  // instance has carried it out, it has carried out those too.
  const platform::Rect moved{main[0].rect.left + 17, main[0].rect.top + 9, 0, 0};
  ASSERT_TRUE(desktop.set_window_pos(main[0].handle, moved,
                                     platform::window_pos::no_size | platform::window_pos::no_zorder));
  // Without this wait the check that main is hidden could run before the first instance had
  // handled an earlier request to show it, and would then prove nothing.
  ASSERT_TRUE(eventually([&] {
    return member(first.window("main"), "position") == json::Value(json::Object{{"x", moved.left}, {"y", moved.top}});
  })) << json::write(first.window("main"));
  EXPECT_FALSE(visible(first, "main"));
  EXPECT_EQ(first.quit(), 0);
}

TEST(SingleInstance, TheMutexGoesWithTheProcess) {
  TestState state;
  {
    // The inner block ends the first launcher object, not just the process, before the next start
    // uses the same folder.
    Pylarix first(state, {"--tray"});
    ASSERT_TRUE(first.wait_ready());
    ASSERT_EQ(first.quit(), 0);
  }
  Pylarix again(state, {"--tray"});
  EXPECT_TRUE(again.wait_ready()) << "a new start after the first ended is a first instance again";
  EXPECT_EQ(again.quit(), 0);
}

// The named kernel objects' files left in the state folder (the folder's own guard aside).
std::vector<std::string> kernel_object_files(const TestState& state) {
  // Gives file names without their folders, in whatever order the directory walk yields them. The
  // callers ask only whether the list is empty, so the order does not matter to them.
  std::vector<std::string> out;
  const std::filesystem::path objects = state.folder() / "objects";
  // Constructing the iterator on a folder that does not exist would throw. A folder not yet
  // created simply means no objects, which the polling test below relies on right after the start.
  if (!std::filesystem::exists(objects)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(objects)) {
    if (entry.is_regular_file() && entry.path().filename() != ".guard") out.push_back(entry.path().filename().string());
  }
  return out;
}

// A signal ends the program as the tray's quit item does: the exit runs, the windows and the
// single-instance mutex leave the system, and the port is free for the next start at once.
class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, RunsTheExitAndEndsWithCodeZero) {
  TestState state;
  std::uint16_t port = 0;
  {
    Pylarix app(state, {});
    ASSERT_TRUE(app.wait_ready()) << app.standard_error();
    // Kept outside the block, because the launcher object is gone when the port is used again.
    port = app.port();
    ASSERT_TRUE(visible(app, "main"));  // a served connection, so the port has one to linger
    EXPECT_EQ(published(state, "Pylarix").size(), 1u);
    // Shows that the helper does see files while the program runs, so that the empty list after
    // the exit is a real result and not a wrong path.
    EXPECT_FALSE(kernel_object_files(state).empty());
    ASSERT_EQ(::kill(app.pid(), GetParam()), 0);
    // The process must end through its own exit. Killed by the signal's default action it would
    // leave the files and the published windows behind.
    EXPECT_EQ(app.wait_exit(), 0) << app.standard_error();
    EXPECT_EQ(app.standard_error(), "");
  }
  EXPECT_TRUE(platform::host::HostDesktop(state.state()).windows().empty());
  EXPECT_EQ(kernel_object_files(state), std::vector<std::string>{});

  // The old port is asked for explicitly, since a free one chosen by the system would start in any
  // case. A connection closed by the first run may still linger in the kernel, and the bind has to
  // succeed despite it.
  Pylarix again(state, {}, {"PYLARIX_PORT=" + std::to_string(port)});
  ASSERT_TRUE(again.wait_ready()) << again.standard_error();
  EXPECT_EQ(again.port(), port);
  EXPECT_EQ(again.quit(), 0);
}

// sigabbrev_np gives the name without its prefix, so the cases are called INT, TERM and HUP, which
// are valid as test names.
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST(EndingSignal, ASignalDuringTheStartEndsTheProgramOnceItIsSetUp) {
  TestState state;
  // There is deliberately no wait for readiness: the signal has to arrive while the setup is still
  // going on.
  Pylarix app(state, {"--tray"});
  // The signals are taken over before the mutex is created: once its files are there, the start
  // is still running.
  ASSERT_TRUE(eventually([&] { return !kernel_object_files(state).empty(); }));
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  // An exit code of 0 together with the empty desktop and object folder below means that the early
  // signal was kept and led to a full exit, not to an aborted start.
  EXPECT_EQ(app.wait_exit(), 0) << app.standard_error();
  EXPECT_TRUE(platform::host::HostDesktop(state.state()).windows().empty());
  EXPECT_EQ(kernel_object_files(state), std::vector<std::string>{});
}

// The libraries an ELF executable names as needed (its dynamic section's DT_NEEDED entries).
std::vector<std::string> needed_libraries(const std::string& path) {
  // Reads the section table straight from the file, so neither the program nor an outside tool has
  // to run. The result is empty when the file is missing, is shorter than an ELF header or has no
  // dynamic section; the caller tells that from a true answer by looking for libc.
  std::ifstream file(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return {};
  // Copies one structure out of the image if it lies wholly inside it and otherwise leaves the
  // target as it was. The targets start zeroed, so a truncated file yields empty entries instead
  // of a read past the end. memcpy also avoids any need for the offset to be aligned.
  auto at = [&](std::size_t offset, auto& out) {
    if (offset + sizeof out <= image.size()) std::memcpy(&out, image.data() + offset, sizeof out);
  };
  Elf64_Ehdr header{};
  at(0, header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) at(header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]);
  std::vector<std::string> out;
  for (const Elf64_Shdr& section : sections) {
    // For a dynamic section sh_link is the index of the string table that holds its names. The
    // range check comes before that index is used.
    if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& names = sections[section.sh_link];
    // Only whole entries are read. With entries of 16 bytes a section of 40 bytes gives those at 0
    // and 16; one at 32 would need 48 bytes. The walk does not stop at the closing null entry, but
    // null entries are not DT_NEEDED and drop out.
    for (std::size_t offset = 0; offset + sizeof(Elf64_Dyn) <= section.sh_size; offset += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      at(section.sh_offset + offset, entry);
      // The entry's value is an offset into the string table, not into the file: a table at 1000
      // and a value of 16 place the name at 1016. That sum must lie inside the image.
      if (entry.d_tag == DT_NEEDED && names.sh_offset + entry.d_un.d_val < image.size()) {
        // The name ends at its zero byte. One that runs to the very end of the image still stops,
        // because c_str closes the buffer with a zero.
        out.emplace_back(image.c_str() + names.sh_offset + entry.d_un.d_val);
      }
    }
  }
  return out;
}

// Searches for a part of the text, so one function serves both uses below: a bare library name
// such as libgtk-3.so.0 and a whole line of the process's memory map, where the name sits at the
// end of a path.
bool desktop_stack(std::string_view library) {
  return library.find("libgtk-3") != std::string_view::npos || library.find("libgdk-3") != std::string_view::npos ||
         library.find("libwebkit2gtk") != std::string_view::npos ||
         library.find("libdbusmenu-glib") != std::string_view::npos;
}

// The headless core neither links the desktop stack nor loads it while it runs.
TEST(HeadlessCore, LeavesGtkAndWebKitUnloaded) {
  const std::vector<std::string> needed = needed_libraries(build_paths::pylarix_executable);
  // Keeps the loop below from passing on an empty list.
  ASSERT_TRUE(std::count(needed.begin(), needed.end(), "libc.so.6")) << "the dynamic section was not read";
  for (const std::string& library : needed) EXPECT_FALSE(desktop_stack(library)) << library;

  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  // The program has served a request by the time its map is read, so libraries loaded on the way
  // there would be seen as well.
  ASSERT_TRUE(visible(app, "main"));
  // The map lists every file mapped into the process, including libraries opened at run time,
  // which the executable's own list of needed ones cannot show.
  std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
  std::string line;
  // Counted so that a map that could not be opened fails the test instead of passing with no line
  // looked at.
  int lines = 0;
  while (std::getline(maps, line)) {
    ++lines;
    EXPECT_FALSE(desktop_stack(line)) << line;
  }
  EXPECT_GT(lines, 0);
  EXPECT_EQ(app.quit(), 0);
}

// What ended runs left goes at the start (settings-write temporaries in the data folder, the
// inboxes of processes that no longer run), and a run takes its own inbox with it.
TEST(Leftovers, AStartRemovesThoseOfEndedRunsAndAnExitItsOwn) {
  namespace fs = std::filesystem;
  TestState state;
  const fs::path data = state.folder() / "data";
  fs::create_directories(data);
  const std::string hex = "00112233445566778899aabbccddeeff";
  // These three carry the form of an interrupted settings write: a settings name, 32 hex digits
  // and .tmp. The file notes.tmp below has the ending but not the digits, and must survive, so the
  // ending alone may not decide.
  for (const char* name : {"screenfit.", "system-metrics.", "zoom-visuals."}) std::ofstream(data / (name + hex + ".tmp")) << "{";
  std::ofstream(data / "notes.tmp") << "mine";

  // A way to get the id of a process that has surely ended. The child leaves through _exit, so it
  // does not run the test program's exit handlers or flush its buffers a second time. The waitpid
  // is needed too: until it is reaped the child would still exist as a zombie under that id.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const fs::path inbox = state.folder() / "inbox";
  fs::create_directories(inbox);
  // The test process itself serves as the running one: its id is valid for the whole test.
  const std::string gone = std::to_string(ended), alive = std::to_string(::getpid());
  // Each process gets its inbox and the lock beside it, as both have to go together for the ended
  // one.
  for (const std::string& name : {gone, gone + ".lock", alive, alive + ".lock"}) std::ofstream(inbox / name) << "";

  // The data folder is named explicitly so that the program looks where the files above were put.
  Pylarix app(state, {"--tray"}, {"PYLARIX_DATA_DIR=" + data.string()});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  std::set<std::string> in_data;
  for (const auto& entry : fs::directory_iterator(data)) in_data.insert(entry.path().filename().string());
  // The digits are part of the ending looked for, so a temporary file the new run may have made
  // itself does not disturb the check.
  EXPECT_FALSE(std::any_of(in_data.begin(), in_data.end(), [&](const std::string& n) { return n.ends_with(hex + ".tmp"); }));
  EXPECT_TRUE(in_data.count("notes.tmp"));
  EXPECT_FALSE(fs::exists(inbox / gone));
  EXPECT_FALSE(fs::exists(inbox / (gone + ".lock")));
  EXPECT_TRUE(fs::exists(inbox / alive)) << "a running process keeps its inbox";
  const std::string own = std::to_string(app.pid());
  // Needed before the quit: it proves that the inbox existed, so its absence afterwards is the
  // work of the exit.
  EXPECT_TRUE(fs::exists(inbox / own));

  EXPECT_EQ(app.quit(), 0);
  EXPECT_FALSE(fs::exists(inbox / own));
  EXPECT_FALSE(fs::exists(inbox / (own + ".lock")));
}

// The address line goes to a pipe whose reader has gone: the write fails, the program goes on.
TEST(Leftovers, AWriteToAPipeWithoutReaderDoesNotEndTheProgram) {
  namespace asio = boost::asio;
  TestState state;
  std::uint16_t port = 0;
  {
    // Port 0 lets the system pick a free port, and the end of the block closes the acceptor so
    // that the program can bind it. The test must know the number beforehand, because the line
    // that would name it goes to a closed pipe.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  // Chosen by the test for the same reason: it cannot be read from the program's output here, yet
  // it is part of the control address.
  const std::string token = "0123456789abcdef0123456789abcdef";
  Pylarix app(state, {"--tray"}, {"PYLARIX_PORT=" + std::to_string(port), "PYLARIX_CONTROL_TOKEN=" + token}, {},
              {}, Output::closed_pipe);
  // The control channel answers once the setup that printed the line is over.
  auto answers = [&] {
    // Before the server listens the connection is refused, which arrives as an exception. It
    // counts as not answering yet, so that the polling can go on.
    try {
      return shell_test::http_request(port, shell_test::http::verb::post, "/__control/" + token,
                                      {{"Content-Type", "application/json"}}, R"({"op":"windows"})")
                 .status == 200;
    } catch (const std::exception&) {
      return false;
    }
  };
  // Also stops when the program has ended, so a crash on the write is reported at once and not
  // after the full waiting time. The two checks below then tell which of the two conditions ended
  // the wait.
  EXPECT_TRUE(eventually([&] { return answers() || !app.running(); }));
  EXPECT_TRUE(app.running()) << app.standard_error();
  EXPECT_TRUE(answers());
}

// Returns a set, so the callers compare the registered shortcuts without regard to their order,
// while a missing or an additional one still fails. A reply that is not a list gives an empty set,
// and entries that are not strings are passed over.
std::set<std::string> registered_shortcuts(const Pylarix& app) {
  std::set<std::string> out;
  json::Value list = app.control(json::Object{{"op", "shortcuts"}});
  if (!list.as_array()) return out;
  for (const json::Value& s : *list.as_array()) {
    if (s.as_string()) out.insert(*s.as_string());
  }
  return out;
}

std::uint32_t style_of(const TestState& state, std::string_view title) {
  auto w = published(state, title);
  // A window that is not published reads as 0. The checks in the setup test that want bits to be
  // set therefore fail for an absent overlay too.
  return w.empty() ? 0 : w[0].style;
}
std::uint32_t ex_style_of(const TestState& state, std::string_view title) {
  auto w = published(state, title);
  return w.empty() ? 0 : w[0].ex_style;
}

TEST(Setup, WithoutTray) {
  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();

  json::Value tray = app.control(json::Object{{"op", "tray"}, {"id", "pylar-main"}});
  EXPECT_EQ(member(tray, "tooltip"), json::Value("Pylarix — нажмите, чтобы открыть"));
  EXPECT_EQ(member(tray, "hasIcon"), json::Value(true));
  EXPECT_EQ(member(tray, "showMenuOnLeftClick"), json::Value(false));
  json::Array menu = {
      json::Object{{"id", "velk-open"}, {"text", "Открыть Pylarix"}, {"enabled", true}},
      json::Object{{"id", "velk-hide"}, {"text", "Скрыть все эффекты"}, {"enabled", true}},
      json::Object{{"id", "velk-night-pause"}, {"text", "Ночной Vision: пауза до завтра"}, {"enabled", true}},
      json::Object{{"id", "velk-quit"}, {"text", "Выйти"}, {"enabled", true}},
  };
  // The whole array is compared, so the order of the items, their texts and their number are fixed
  // along with the ids.
  EXPECT_EQ(member(tray, "menu"), json::Value(menu));

  json::Value main = app.window("main");
  EXPECT_EQ(member(main, "visible"), json::Value(true));
  EXPECT_EQ(member(main, "focused"), json::Value(true));
  EXPECT_EQ(member(main, "hasIcon"), json::Value(true));
  ASSERT_EQ(published(state, "Pylarix").size(), 1u);
  EXPECT_EQ(platform::host::HostDesktop(state.state()).foreground(), published(state, "Pylarix")[0].handle)
      << "the focused main window is the foreground window";

  // Holds for all four overlays, the Focus one included: ignoring the cursor is not the same as
  // the click-through style, which the later part of the test tells apart.
  for (const char* label : {"overlay", "fps-overlay", "clock-overlay", "effects-overlay"}) {
    json::Value w = app.window(label);
    SCOPED_TRACE(label);
    EXPECT_EQ(member(w, "visible"), json::Value(false));
    EXPECT_EQ(member(w, "ignoreCursorEvents"), json::Value(true));
  }
  json::Value overlay = app.window("overlay");
  EXPECT_EQ(member(overlay, "title"), json::Value(""));
  EXPECT_EQ(member(overlay, "decorations"), json::Value(false));
  EXPECT_EQ(member(overlay, "shadow"), json::Value(false));
  EXPECT_EQ(member(overlay, "resizable"), json::Value(false));
  EXPECT_EQ(member(overlay, "alwaysOnTop"), json::Value(true));
  for (const char* label : {"fps-overlay", "clock-overlay"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(member(app.window(label), "decorations"), json::Value(false));
    EXPECT_EQ(member(app.window(label), "shadow"), json::Value(false));
  }

  // The click-through style goes to the crosshair, HUD and clock overlays only, through the
  // platform's window styles; the Focus overlay only ignores the cursor.
  constexpr std::uint32_t ex_click_through = 0x080800A0;
  // The empty title is the crosshair overlay's, as checked above through its label.
  for (const char* title : {"", "PylarFPS Overlay", "PylarClock Overlay"}) {
    SCOPED_TRACE(title);
    // Comparing with the mask itself demands all of its bits: a style of 0x00080000 alone would
    // give a nonzero result and still fail. Further down the comparison with 0 demands that none
    // of them is set.
    EXPECT_EQ(ex_style_of(state, title) & ex_click_through, ex_click_through);
    EXPECT_EQ(style_of(state, title) & (0x00C00000u | 0x00040000u), 0u);
    EXPECT_NE(style_of(state, title) & 0x80000000u, 0u);
  }
  EXPECT_EQ(ex_style_of(state, "Pylarix Effects") & ex_click_through, 0u);
  EXPECT_EQ(ex_style_of(state, "Pylarix") & ex_click_through, 0u);
  for (const char* label : {"overlay", "fps-overlay", "clock-overlay"}) {
    // Here the program's own view of its window is asked, and it is polled because it may take up
    // the published style a little later.
    EXPECT_TRUE(eventually([&] { return member(app.window(label), "clickThrough") == json::Value(true); })) << label;
  }
  EXPECT_EQ(member(app.window("effects-overlay"), "clickThrough"), json::Value(false));

  // Exactly these six. The test with a shortcut held by another program expects the same set
  // without the held one.
  EXPECT_EQ(registered_shortcuts(app), (std::set<std::string>{"Ctrl+Shift+C", "Ctrl+Shift+F", "Ctrl+Shift+O",
                                                              "Ctrl+Shift+X", "Ctrl+Shift+Space", "Ctrl+Shift+Tab"}));
  EXPECT_EQ(app.quit(), 0);
}

TEST(Setup, WithTrayEveryWindowStaysHiddenUntilTheIconIsClicked) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  json::Value windows = app.control(json::Object{{"op", "windows"}});
  ASSERT_TRUE(windows.as_array());
  // The main window and the four overlays all exist from the start; --tray changes only whether
  // main is shown.
  EXPECT_EQ(windows.as_array()->size(), 5u);
  for (const json::Value& w : *windows.as_array())
    EXPECT_EQ(member(w, "visible"), json::Value(false)) << json::write(w);
  EXPECT_EQ(member(app.control(json::Object{{"op", "tray"}, {"id", "pylar-main"}}), "tooltip"),
            json::Value("Pylarix — нажмите, чтобы открыть"));

  auto click = [&](const char* button, const char* button_state) {
    // Button and state are sent separately, so that the press and the release of one click can be
    // tried one after the other.
    app.control(json::Object{{"op", "tray_click"}, {"id", "pylar-main"}, {"button", button}, {"state", button_state}});
  };
  auto menu_opened = [&] {
    // A running count of how often the menu has opened, not a flag, so it also shows that a later
    // click did not open it again.
    return member(app.control(json::Object{{"op", "tray"}, {"id", "pylar-main"}}), "menuOpened");
  };

  click("Right", "Up");
  EXPECT_FALSE(visible(app, "main")) << "a right click opens the menu only";
  EXPECT_EQ(menu_opened(), json::Value(1));
  // Two clicks that must do nothing are sent together; one check that main is still hidden covers
  // both.
  click("Middle", "Up");
  click("Left", "Down");
  EXPECT_FALSE(visible(app, "main")) << "a left click acts on the release";
  click("Left", "Up");
  EXPECT_TRUE(visible(app, "main"));
  EXPECT_TRUE(focused(app, "main"));
  EXPECT_EQ(menu_opened(), json::Value(1)) << "a left click does not open the menu";

  // Closing only hides main, which puts it back into the state each further way of opening it has
  // to start from.
  app.control(json::Object{{"op", "close"}, {"label", "main"}});
  ASSERT_FALSE(visible(app, "main"));
  app.control(json::Object{{"op", "tray_double_click"}, {"id", "pylar-main"}, {"button", "Left"}});
  EXPECT_TRUE(visible(app, "main"));

  app.control(json::Object{{"op", "close"}, {"label", "main"}});
  app.control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-open"}});
  EXPECT_TRUE(visible(app, "main"));
  EXPECT_EQ(app.quit(), 0);
}

TEST(Setup, AFixedShortcutHeldByAnotherProgramIsDropped) {
  TestState state;
  // Plays another program that owns the shortcut. The start must go on, and the other five must
  // still be registered.
  Pylarix app(state, {"--tray"}, {"PYLARIX_HELD_SHORTCUTS=Ctrl+Shift+X"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  EXPECT_EQ(registered_shortcuts(app), (std::set<std::string>{"Ctrl+Shift+C", "Ctrl+Shift+F", "Ctrl+Shift+O",
                                                              "Ctrl+Shift+Space", "Ctrl+Shift+Tab"}));
  EXPECT_EQ(app.quit(), 0);
}

// The position, size and scale describe the simulated monitor; x and y are the top left corner
// expected for the overlay, in the same physical pixels.
struct WindowPlacementCase {
  std::string name;
  platform::Point position;
  std::uint32_t width, height;
  double scale;
  std::int32_t x, y;
};

class CrosshairPlacement : public ::testing::TestWithParam<WindowPlacementCase> {};

TEST_P(CrosshairPlacement, CentredOnItsMonitorInPhysicalPixels) {
  const WindowPlacementCase& c = GetParam();
  TestState state;
  platform::host::SimulatedDisplay display;
  display.position = c.position;
  display.current = {c.width, c.height, 60, 32};
  display.scale_factor = c.scale;
  // Has to come before the program is started, as the overlay is placed during the setup.
  state.set_displays({display});

  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  json::Value overlay = app.window("overlay");
  EXPECT_EQ(member(overlay, "position"), json::Value(json::Object{{"x", c.x}, {"y", c.y}}));
  // The size stays 400 by 400 in every case, also at a scale of 1.5 and on a monitor smaller than
  // the overlay.
  EXPECT_EQ(member(overlay, "size"), json::Value(json::Object{{"width", 400}, {"height", 400}}));
  EXPECT_EQ(app.quit(), 0);
}

// The corner is the monitor's corner plus half of what the overlay leaves free. For 1920 by 1080
// that is (1920 - 400) / 2 = 760 and (1080 - 400) / 2 = 340; a monitor at -1920 gives -1920 + 760
// = -1160. On 399 by 300 the halves are -1 / 2, which rounds towards zero to 0, and -100 / 2 =
// -50, so the result may be negative. The scaled monitor gives 2160 / 2 = 1080 and 1040 / 2 = 520:
// the scale does not enter.
INSTANTIATE_TEST_SUITE_P(Monitors, CrosshairPlacement,
                         ::testing::Values(WindowPlacementCase{"Primary1080p", {0, 0}, 1920, 1080, 1.0, 760, 340},
                                           WindowPlacementCase{"LeftOfPrimary", {-1920, 0}, 1920, 1080, 1.0, -1160, 340},
                                           WindowPlacementCase{"NarrowerThanTheOverlay", {0, 0}, 399, 300, 1.0, 0, -50},
                                           WindowPlacementCase{"Scaled", {0, 0}, 2560, 1440, 1.5, 1080, 520}),
                         [](const ::testing::TestParamInfo<WindowPlacementCase>& info) { return info.param.name; });

TEST(Windows, ClosingMainOnlyHidesIt) {
  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  ASSERT_TRUE(visible(app, "main"));

  // The reply says whether the window was really closed; false means that the request was turned
  // into hiding it.
  EXPECT_EQ(app.control(json::Object{{"op", "close"}, {"label", "main"}}),
            json::Value(json::Object{{"closed", false}}));
  EXPECT_FALSE(visible(app, "main"));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(app.control(json::Object{{"op", "trays"}}), json::Value(json::Array{"pylar-main"}));
  ASSERT_EQ(published(state, "Pylarix").size(), 1u) << "still there for a second instance to raise";

  // The HUD window keeps its place; the crosshair overlay is closed by the framework and leaves
  // the desktop.
  EXPECT_EQ(app.control(json::Object{{"op", "close"}, {"label", "fps-overlay"}}),
            json::Value(json::Object{{"closed", false}}));
  EXPECT_EQ(app.control(json::Object{{"op", "close"}, {"label", "overlay"}}),
            json::Value(json::Object{{"closed", true}}));
  // The empty title again stands for the crosshair overlay, the one window here whose close was
  // carried out.
  EXPECT_TRUE(published(state, "").empty());
  EXPECT_EQ(published(state, "PylarFPS Overlay").size(), 1u);
  EXPECT_EQ(app.quit(), 0);
}

TEST(Dispatcher, ANameOutsideTheTableIsAnsweredByTheFramework) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  shell_test::Channel channel;
  // A channel is opened with the token of one window, and the program treats its calls as coming
  // from that window.
  ASSERT_TRUE(channel.open(app.port(), shell_test::token_of(app.main_url())));
  auto reply = channel.call("not_a_command_here", json::Object{});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, json::Value("Command not_a_command_here not found"));
  // The framework's own commands still reach the framework.
  EXPECT_NE(channel.listen("settings-changed", 1), 0u);
  channel.close();
  EXPECT_EQ(app.quit(), 0);
}

TEST(Dispatcher, TableRowsReachTheirOperations) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app.port(), shell_test::token_of(app.main_url())));
  // Compared as a whole below, so it fixes the message shown to the user as well as the
  // switched-off state.
  const json::Value off = json::Object{
      {"enabled", false},
      {"message", "Запуск в трей после входа в Windows. Разрешение также можно отключить в «Автозагрузке» Windows."}};

  auto status = main.call("startup_status");
  ASSERT_TRUE(status.ok) << json::write(status.value);
  EXPECT_EQ(status.value, off);

  auto set = main.call("startup_set", json::Object{{"enabled", true}});
  ASSERT_TRUE(set.ok) << json::write(set.value);
  EXPECT_EQ(member(set.value, "enabled"), json::Value(true));
  // Reads the registry of the shared state from this process, so the check sees what the command
  // really stored and not only what it replied.
  platform::host::HostRegistry registry(state.state());
  auto key = registry.open_key("Software\\Microsoft\\Windows\\CurrentVersion\\Run", platform::RegistryAccess::read);
  ASSERT_TRUE(key);
  auto value = (*key)->get_value("Pylarix");
  ASSERT_TRUE(value);
  // The path contains a space and is therefore quoted. The switch stands outside the quotes, so
  // that a start at login comes up hidden in the tray.
  EXPECT_EQ(value->as_text(), "\"C:\\Program Files\\Pylarix\\pylarix.exe\" --tray");

  // Arguments are read in the row's order; the first failure is the reply.
  auto missing = main.call("startup_set", json::Object{{"enable", false}});
  EXPECT_EQ(missing.value,
            json::Value(
                "invalid args `enabled` for command `startup_set`: command startup_set missing required key enabled"));
  // A null is a present value of the wrong type, so its message differs from the one for a missing
  // key above.
  auto wrong = main.call("startup_set", json::Object{{"enabled", nullptr}});
  EXPECT_EQ(wrong.value,
            json::Value("invalid args `enabled` for command `startup_set`: invalid type: null, expected a boolean"));
  EXPECT_EQ(main.call("Startup_status").value, json::Value("Command Startup_status not found"));
  // Names are matched exactly. The reply repeats the name as it was sent, with its trailing space,
  // which is why two spaces stand before "not found".
  EXPECT_EQ(main.call("startup_status ").value, json::Value("Command startup_status  not found"));

  // The operation, not the dispatcher, checks the caller.
  json::Value overlay = app.window("overlay");
  shell_test::Channel crosshair;
  ASSERT_TRUE(crosshair.open(app.port(), shell_test::token_of(*member(overlay, "url").as_string())));
  auto refused = crosshair.call("startup_status");
  // The same command succeeded for the main window above; only the window whose token opened the
  // channel differs.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value("Откройте настройки Pylarix"));
  main.close();
  crosshair.close();
  EXPECT_EQ(app.quit(), 0);
}

// A record argument refuses a key its text repeats, with the reader's text, as the record's file
// does; an untyped argument keeps the last value.
TEST(Dispatcher, ARecordArgumentRefusesARepeatedKey) {
  struct Case {
    std::string command, key, record, repeated;
  };
  // The repeated key sits at different depths: directly in the record, in a record inside a list,
  // and in a nested one. The name expected in the reply is the repeated key itself, so the doubled
  // size inside lut is reported as size, while the argument named is still config.
  const std::vector<Case> cases = {
      {"apply_crosshair", "config", R"({"autoToggle":true,"autoToggle":false})", "autoToggle"},
      {"set_hotkeys", "settings", R"({"crosshair":"F1","crosshair":"F2"})", "crosshair"},
      {"update_fps_overlay", "metrics", R"({"cpu":1,"cpu":2})", "cpu"},
      {"export_metrics", "entries", R"([{"cpu":1,"cpu":2}])", "cpu"},
      {"game_panel_focus", "config", R"({"dim":1,"dim":2})", "dim"},
      {"set_visual_effects", "config", R"({"dim":1,"dim":2})", "dim"},
      {"metrics_configure", "settings", R"({"intervalMs":500,"intervalMs":1000})", "intervalMs"},
      {"save_zoom_settings", "config", R"({"scale":2,"scale":3})", "scale"},
      {"start_visual_capture", "config", R"({"scale":2,"scale":3})", "scale"},
      {"save_zoom_settings", "config", R"({"lut":{"size":2,"size":2}})", "size"},
      {"apply_display_filter", "settings", R"({"gamma":1,"gamma":2})", "gamma"},
      {"night_settings", "settings", R"({"ramp":20,"ramp":30})", "ramp"},
  };
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app.port(), shell_test::token_of(app.main_url())));
  for (const Case& c : cases) {
    // The arguments are put together as text because the repeated key must reach the program as
    // written. The first row becomes {"config":{"autoToggle":true,"autoToggle":false}}. The
    // capture command gets its target as well, so that the doubled key is its only error.
    std::string args = "{\"" + c.key + "\":" + c.record + (c.command == "start_visual_capture" ? R"(,"target":"1"})" : "}");
    auto reply = main.call_text(c.command, args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value, json::Value("invalid args `" + c.key + "` for command `" + c.command + "`: duplicate field `" +
                                       c.repeated + "`"))
        << c.command << " " << args;
  }
  // The counterpart: this command takes its record untyped, so the repeated size is accepted.
  // Loading it back gives 2, the later of the two values.
  auto saved = main.call_text("save_config", R"({"config":{"size":1,"size":2}})");
  EXPECT_TRUE(saved.ok) << json::write(saved.value);
  auto loaded = main.call("load_config");
  ASSERT_TRUE(loaded.ok) << json::write(loaded.value);
  EXPECT_EQ(loaded.value, json::Value(json::Object{{"size", 2}}));
  main.close();
  EXPECT_EQ(app.quit(), 0);
}

// A page may send its own events to another page, never one of the core's: the main page would
// act on a document the sender chose (a crosshair saved, settings reread).
TEST(Events, APageCannotSendTheCoresEvents) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app.port(), shell_test::token_of(app.main_url())));
  shell_test::Channel overlay;
  ASSERT_TRUE(overlay.open(app.port(), shell_test::token_of(*member(app.window("overlay"), "url").as_string())));
  for (const char* event : {"crosshair-saved", "settings-changed", "experience-changed", "page-note"}) {
    // The main page has to listen to all four before anything is sent; otherwise an event that
    // slipped through would go unnoticed.
    ASSERT_NE(main.listen(event, 1), 0u) << event;
  }
  const json::Value evil = json::Object{{"size", 42}, {"watchedGames", json::Array{"evil.exe"}}};
  const json::Value to_main = json::Object{{"kind", "AnyLabel"}, {"label", "main"}};
  for (const char* event : {"crosshair-saved", "settings-changed", "experience-changed"}) {
    auto sent_to = overlay.call("plugin:event|emit_to", json::Object{{"target", to_main}, {"event", event}, {"payload", evil}});
    EXPECT_FALSE(sent_to.ok) << event;
    EXPECT_EQ(sent_to.value, json::Value("Command plugin:event|emit_to not allowed by ACL")) << event;
    // The main page is refused too: the rule depends on the event's name, not on which window
    // sends it or to whom.
    auto sent = main.call("plugin:event|emit", json::Object{{"event", event}, {"payload", evil}});
    EXPECT_EQ(sent.value, json::Value("Command plugin:event|emit not allowed by ACL")) << event;
  }
  // Sent last on purpose. Events reach the page in order, so if one of the refused ones had been
  // delivered after all, it would be the first taken below in place of this note.
  ASSERT_TRUE(overlay.call("plugin:event|emit_to", json::Object{{"target", to_main}, {"event", "page-note"}, {"payload", 1}}).ok);
  auto note = main.event();
  ASSERT_TRUE(note);
  EXPECT_EQ(*note->find("event"), json::Value("page-note")) << "no core event reached the main page before it";
  EXPECT_EQ(*note->find("payload"), json::Value(1));
  main.close();
  overlay.close();
  EXPECT_EQ(app.quit(), 0);
}

TEST(StartErrors, ABusyPortEndsTheStartWith101) {
  TestState state;
  boost::asio::io_context io;
  // The acceptor stays open until the end of the test and so keeps the port occupied during the
  // whole start.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = taken.local_endpoint().port();
  Pylarix app(state, {}, {"PYLARIX_PORT=" + std::to_string(port)});
  EXPECT_EQ(app.wait_exit(), 101);
  // Searching backwards from position 0 can match only there, so this checks that the error output
  // begins with the text.
  EXPECT_EQ(app.standard_error().rfind("error while building Pylarix", 0), 0u) << app.standard_error();
  EXPECT_TRUE(platform::host::HostDesktop(state.state()).windows().empty());
}

TEST(StartErrors, AnUnreadableHostSettingEndsTheStartWith101) {
  TestState state;
  // Not a number, so the start must stop at reading the setting. The error has to name the
  // variable for the user to find it.
  Pylarix app(state, {}, {"PYLARIX_PORT=http"});
  EXPECT_EQ(app.wait_exit(), 101);
  EXPECT_NE(app.standard_error().find("PYLARIX_PORT"), std::string::npos);
}

// A folder the program cannot write to ends the start at once, naming the folder, the cause and the
// setting that chooses another; nothing of the application is started.
struct UnwritableCase {
  std::string name;
  std::string variable;
  bool read_only_folder;  // else: a folder under a plain file
};

class UnwritableFolder : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableFolder, EndsTheStartNamingThePathAndTheSetting) {
  namespace fs = std::filesystem;
  const UnwritableCase& c = GetParam();
  // Permission bits do not hold the superuser back, so the folder would be writable and the start
  // would succeed.
  if (c.read_only_folder && ::geteuid() == 0) GTEST_SKIP() << "the superuser writes to read-only folders";
  TestState state;
  const fs::path base = state.folder() / "unwritable";
  fs::path folder;
  std::string cause;
  if (c.read_only_folder) {
    fs::create_directories(base);
    // Reading and entering stay allowed; only writing is taken away, so that the failure comes
    // from the write itself.
    fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
    folder = base;
    cause = "Permission denied";
  } else {
    std::ofstream(base) << "a file";
    // A path that runs through a plain file can never be created, whatever the user's rights, so
    // this variant also works for the superuser.
    folder = base / "folder";
    cause = "Not a directory";
  }
  Pylarix app(state, {"--tray"}, {c.variable + "=" + folder.string()});
  EXPECT_EQ(app.wait_exit(), 101);
  const std::string errors = app.standard_error();
  // Path and cause must stand together in this form; the variable is looked for separately with
  // its equals sign, as the user would type it.
  EXPECT_NE(errors.find(folder.string() + ": " + cause), std::string::npos) << errors;
  EXPECT_NE(errors.find(c.variable + "="), std::string::npos) << errors;
  EXPECT_EQ(app.standard_output(), "");
  // When the variable names the platform state itself, the program was pointed at the unwritable
  // folder, and this test's state would say nothing about it.
  if (c.variable != "PYLARIX_PLATFORM_STATE") {
    EXPECT_TRUE(platform::host::HostDesktop(state.state()).windows().empty());
    EXPECT_EQ(kernel_object_files(state), std::vector<std::string>{});
  }
  std::error_code ignored;
  // Gives the owner the rights back, so that the read-only folder can be removed afterwards. The
  // error code form is used because a failure here must not throw and hide the test's result.
  fs::permissions(base, fs::perms::owner_all, ignored);
}

// Both settings are tried with both causes, so the message is shown to depend on the variable and
// on the reason separately.
INSTANTIATE_TEST_SUITE_P(
    Folders, UnwritableFolder,
    ::testing::Values(UnwritableCase{"DataUnderAFile", "PYLARIX_DATA_DIR", false},
                      UnwritableCase{"DataReadOnly", "PYLARIX_DATA_DIR", true},
                      UnwritableCase{"StateUnderAFile", "PYLARIX_PLATFORM_STATE", false},
                      UnwritableCase{"StateReadOnly", "PYLARIX_PLATFORM_STATE", true}),
    [](const auto& info) { return info.param.name; });

// scripts/launch, which scripts/run ends in: the host it picks, what it says, and the line it adds
// to a failed start.
TEST(Launch, ABusyPortKeepsTheProgramsTextAndNamesTheRemedy) {
  TestState state;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());
  // An entry without an equals sign takes the variable out of the environment. The display and
  // host settings of whoever runs the tests thus cannot change which host the script picks.
  Pylarix app(state, {}, {"PYLARIX_PORT=" + port, "DISPLAY", "PYLARIX_HOST"}, {}, build_paths::launch_script);
  EXPECT_EQ(app.wait_exit(), 101);
  // The script's filter passes the lines on a moment after the program has ended.
  eventually([&] { return app.standard_error().find("PYLARIX_PORT=") != std::string::npos; });
  const std::string errors = app.standard_error();
  // The first check is for the program's own message, the second for the line the script adds.
  // Both must be there, so the script may not replace the one with the other.
  EXPECT_NE(errors.find("error while building Pylarix: failed to bind 127.0.0.1:" + port), std::string::npos) << errors;
  EXPECT_NE(errors.find("the port " + port + " is in use"), std::string::npos) << errors;
  EXPECT_NE(errors.find("PYLARIX_PORT="), std::string::npos) << errors;
  EXPECT_NE(app.standard_output().find("headless host"), std::string::npos) << app.standard_output();
}

// Started through the script or directly, the program chooses the host itself and says which.
struct NoDisplayCase {
  std::string name;
  bool through_the_script;
  std::string display;  // empty: DISPLAY not set
  // The start of the sentence only; the test appends the part about the printed address, which is
  // common to all cases.
  std::string said;
};

class LaunchWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(LaunchWithoutDisplay, WithoutAUsableDisplayTheHeadlessHostIsChosenAndSaid) {
  const NoDisplayCase& c = GetParam();
  TestState state;
  // The host setting is removed in each case, as a choice made there would leave nothing for the
  // program to decide. An empty display takes DISPLAY out as well instead of setting it to an
  // empty text.
  std::vector<std::string> env = {"PYLARIX_HOST", c.display.empty() ? "DISPLAY" : "DISPLAY=" + c.display};
  Pylarix app(state, {"--tray"}, env, {}, c.through_the_script ? build_paths::launch_script : "");
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  const std::string out = app.standard_output();
  // The notice must be the very first output and the address line must follow directly, so nothing
  // may be printed before or between them.
  EXPECT_EQ(out.rfind(c.said + "; open the printed address in a browser\nPylarix main window: ", 0), 0u) << out;
  // The program took the script's place: the signal reaches it.
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.wait_exit(), 0);
  // Falling back to the headless host is reported on the standard output and is no error, so this
  // stream stays empty through start and exit.
  EXPECT_EQ(app.standard_error(), "");
}

// Each situation is started both through the script and directly with the same expected text, so
// the wording cannot drift apart between the two ways.
INSTANTIATE_TEST_SUITE_P(
    Starts, LaunchWithoutDisplay,
    ::testing::Values(
        // No X server listens on a display of this number.
        NoDisplayCase{"ScriptUnopenableDisplay", true, ":4093",
                      "the display :4093 cannot be opened: starting on the headless host instead"},
        NoDisplayCase{"DirectUnopenableDisplay", false, ":4093",
                      "the display :4093 cannot be opened: starting on the headless host instead"},
        NoDisplayCase{"ScriptNoDisplay", true, "", "no display (DISPLAY is not set): starting on the headless host"},
        NoDisplayCase{"DirectNoDisplay", false, "", "no display (DISPLAY is not set): starting on the headless host"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace app_test
