// Pieces of the application that need no running application: name matching, switch rules,
// overlay placement and the click-through style.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "app/commands.h"
#include "modules/crosshair/crosshair.h"
#include "app/roles.h"
#include "app/setup.h"
#include "modules/emergency/emergency.h"
#include "shell/overlay_style.h"
#include "app/signals.h"
#include "platform/host/desktop.h"
#include "platform/host/scripting.h"

namespace app_test {
namespace {

// The look-up tests compare names only and never run a handler, so this one just fills the handler
// column of kTable.
void answer_ok(shell::CommandRequest& request) { request.reply.resolve_null(); }

// Both strings stand above kTable because its rows hold views into them: objects in one file are
// initialised in order, and the strings must exist first and stay unchanged.
const std::string k27 = "get_visual_capture_targetsx";  // 27 bytes
const std::string k9 = "frame_sto";

// Rows a real table cannot have (9 and 27 bytes) stand beside real names, so a look-up that
// compared them would be seen.
const std::vector<app::CommandRow> kTable = {
    {"frame_stop", answer_ok},   {"cloud_list", answer_ok},          {"get_visual_capture_targets", answer_ok},
    {"frame_status", answer_ok}, {std::string_view(k27), answer_ok}, {std::string_view(k9), answer_ok},
};

// The names cover both ends of the accepted range, 10 and 26 bytes. Two of them are 10 bytes long,
// so length alone cannot pick the row.
TEST(NameMatching, ExactNamesOfTenToTwentySixBytesAreFound) {
  for (const char* name : {"frame_stop", "cloud_list", "get_visual_capture_targets", "frame_status"}) {
    const app::CommandRow* row = app::find_command(kTable, name);
    // Stops the test on a miss, since the next line dereferences the row.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->name, name);
  }
}

TEST(NameMatching, EverythingElseIsNotInTheTable) {
  // The explicit length keeps the trailing NUL as an eleventh byte; built from a plain C string,
  // this would equal the valid name "frame_stop".
  const std::string with_nul("frame_stop\0", 11);
  // "frame_sto" and k27 are rows of kTable and must still give nullptr: their lengths put them out
  // of range before any comparison.
  for (const std::string& name :
       {std::string("Frame_stop"), std::string("frame_Stop"), std::string("FRAME_STOP"), std::string(" frame_stop"),
        std::string("frame_stop "), std::string("frame_sto"), std::string("frame_stops"), std::string(""), k27,
        with_nul, std::string("get_visual_capture_targets\xff")}) {
    EXPECT_EQ(app::find_command(kTable, name), nullptr) << "'" << name << "'";
  }
}

TEST(CommandTable, NamesAreWellFormedAndUnique) {
  std::set<std::string_view> seen;
  for (const app::CommandRow& row : app::command_table()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_GE(row.name.size(), app::kShortestCommandName);
    EXPECT_LE(row.name.size(), app::kLongestCommandName);
    // Starting as true makes a leading underscore fail like a doubled one: in "a__b" the second
    // underscore finds word_start still set.
    bool word_start = true;
    for (char c : row.name) {
      if (c == '_') {
        EXPECT_FALSE(word_start) << "an empty word";
        word_start = true;
      } else {
        EXPECT_TRUE(c >= 'a' && c <= 'z') << "not a lower-case word";
        word_start = false;
      }
    }
    EXPECT_FALSE(word_start) << "ends with an underscore";
    EXPECT_TRUE(seen.insert(row.name).second) << "twice in the table";
    // A row needs the handler that its runs value selects; whether the other one is set is not
    // checked.
    EXPECT_TRUE(row.runs == app::Runs::ui ? row.on_ui != nullptr : row.as_task != nullptr);
  }
}

// The tray switch counts at any index, even 0, while a role is read at index 1 only. nullopt means
// that the arguments do not name the role.
TEST(Switches, TrayAnywhereRolesOnlyFirst) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(app::has_tray_arg(Args{"--tray"})) << "the program path counts";
  EXPECT_TRUE(app::has_tray_arg(Args{"pylarix", "x", "--tray", "y"}));
  // The whole argument must match, case included, so a value, missing dashes or a trailing newline
  // all miss.
  EXPECT_FALSE(app::has_tray_arg(Args{"pylarix", "--tray=1", "tray", "--Tray", "--tray\n"}));
  EXPECT_FALSE(app::has_tray_arg(Args{}));

  EXPECT_EQ(app::screenfit_watchdog_entry(Args{"pylarix", "--screenfit-watchdog"}), 20);
  EXPECT_EQ(app::screenfit_watchdog_entry(Args{"pylarix", "--tray", "--screenfit-watchdog"}), std::nullopt);
  EXPECT_EQ(app::screenfit_watchdog_entry(Args{"--screenfit-watchdog"}), std::nullopt) << "the path is no argument";
  EXPECT_EQ(app::screenfit_watchdog_entry(Args{}), std::nullopt);
  EXPECT_EQ(app::collector_entry(Args{"pylarix", "--pylar-fps-helper", "1"}), 0) << "refused, ends at once";
  EXPECT_EQ(app::collector_entry(Args{"pylarix", "--tray", "--pylar-fps-helper"}), std::nullopt);
  EXPECT_EQ(app::collector_entry(Args{"pylarix", "--pylar-fps-helper\xff"}), std::nullopt);
}

TEST(CrosshairPlacement, HalvesTruncateTowardZero) {
  struct Case {
    shell::Monitor monitor;
    shell::PhysicalPosition expected;
  };
  // Each expected value is origin + (size - 400) / 2 per axis. For "e", x is 100 + 1521 / 2 = 860
  // and y is -1080 + 681 / 2 = -740.
  const Case cases[] = {
      {{"a", {0, 0}, {1920, 1080}, 1.0}, {760, 340}},        {{"b", {-1920, 0}, {1920, 1080}, 1.0}, {-1160, 340}},
      {{"c", {0, 0}, {399, 1080}, 1.0}, {0, 340}},   // -1 / 2 is 0
      {{"d", {0, 0}, {397, 1080}, 1.0}, {-1, 340}},  // -3 / 2 is -1
      {{"e", {100, -1080}, {1921, 1081}, 1.0}, {860, -740}}, {{"f", {0, 0}, {0, 0}, 1.0}, {-200, -200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crosshair::crosshair_overlay_position(c.monitor), c.expected) << c.monitor.name;
  }
}

TEST(ClickThrough, StylesThroughThePlatform) {
  platform::host::TestState state;
  platform::WindowInfo window;
  window.title = "game";
  window.visible = true;
  window.rect = {10, 20, 110, 220};
  window.style = 0x10CF0000;     // visible, overlapped window
  window.ex_style = 0x00000100;  // window edge
  const platform::WindowHandle handle = state.add_window(window);
  platform::host::HostDesktop desktop(state.state());

  shell::make_click_through(desktop, handle);
  auto after = desktop.window(handle);
  ASSERT_TRUE(after);
  // 0x00C40000 (caption and sizing frame) is cleared and 0x80000000 (pop-up) set; the visible,
  // system menu and minimise/maximise box bits stay.
  EXPECT_EQ(after->style, 0x900B0000u) << "caption and sizing frame removed, a pop-up";
  // The window edge bit 0x100 survives; added are no-activate 0x08000000, layered 0x00080000, tool
  // window 0x80 and transparent 0x20.
  EXPECT_EQ(after->ex_style, 0x080801A0u);
  EXPECT_EQ(after->rect, window.rect) << "the frame refresh moves and sizes nothing";

  // No result is checked: a failing style write or a window that is gone changes nothing else.
  state.fail_call("window.set_long", 5);
  shell::make_click_through(desktop, handle);
  shell::make_click_through(desktop, 0xDEAD0);
  EXPECT_EQ(desktop.window(handle)->ex_style, 0x080801A0u);
}

// How a child process that takes the signals over ends after `signals` of them, with no
// application to quit yet: a code, or the signal that ended it.
struct Ending {
  bool by_signal;
  // The signal number if by_signal is set, otherwise the exit code.
  int value;
};
// Forking keeps a fatal signal away from the test process. The child leaves through _exit, so it
// runs none of the exit handlers and flushes none of the buffers copied from the parent; code 7
// shows that it outlived the signals.
Ending after_signals(int signals) {
  const pid_t child = ::fork();
  if (child == 0) {
    {
      // Must exist before the first raise, as SIGTERM's default action would end the child. The
      // inner scope also runs its destructor before _exit, so a code of 7 proves that it returns.
      app::QuitOnSignals quit;
      for (int i = 0; i < signals; ++i) ::raise(SIGTERM);
      ::usleep(100 * 1000);  // the watcher takes the first one in
    }
    ::_exit(7);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid is called without options, so it reports only an ended child: killed by a signal or
  // exited with a code.
  return WIFSIGNALED(status) ? Ending{true, WTERMSIG(status)} : Ending{false, WEXITSTATUS(status)};
}

TEST(QuitOnSignals, TheFirstSignalWaitsForTheApplicationAndASecondEndsAtOnce) {
  const Ending one = after_signals(1);
  EXPECT_FALSE(one.by_signal);
  EXPECT_EQ(one.value, 7);
  const Ending two = after_signals(2);
  EXPECT_TRUE(two.by_signal);
  EXPECT_EQ(two.value, SIGTERM);
}

}  // namespace
}  // namespace app_test
