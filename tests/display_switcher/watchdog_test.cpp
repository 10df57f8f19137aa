// The watchdog's side of a session over a port held in memory: its checks and exit codes, the
// hold and the restore.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "display_switcher/fake_port.h"
#include "display_switcher/switcher.h"

namespace display_switcher_test {
namespace {

const std::u16string kDisplay = u"\\\\.\\DISPLAY1";
// 32 hex digits in both letter cases, so each run also checks that upper case is accepted.
const std::u16string kToken = u"0123456789abcdefABCDEF0123456789";
constexpr std::uint32_t kParent = 500;
constexpr std::uint32_t kGame = 600;

// The state a starter leaves for its watchdog: the four events of the session, already made, and a
// running parent. Hooks keep a pointer to the rig, so it must not be copied or moved once `at` has
// been called.
struct Rig {
  Rig() {
    for (const char* suffix : {"applied", "failed", "confirm", "stop"}) {
      (void)port.create_event(event_name("0123456789abcdefABCDEF0123456789", suffix));
    }
    // Gets the default image, the same path as the port's own executable, which the watchdog's
    // check of its parent requires.
    parent = port.add_process(kParent);
  }
  std::int32_t run(std::uint32_t width = 1280, std::uint32_t height = 720, std::uint32_t hz = 60, std::uint32_t scaling = 0,
                   std::uint32_t game = 0, const std::u16string& token = kToken) {
    // Set anew for each run; the times given to `at` count from here.
    started_at = port.now;
    return watchdog_main(port, kDisplay, width, height, hz, scaling, game, kParent, token);
  }
  bool shows(std::uint32_t w, std::uint32_t h, std::uint32_t hz) { return same_mode(*port.displays[0].current, mode(w, h, hz)); }
  // Runs `act` once when the tick passes `at` milliseconds after the start.
  void at(std::uint64_t ms, std::function<void()> act) {
    // Each call wraps the hook before it, so several actions can be queued and run in the order
    // they were added. Assigning port.on_sleep directly afterwards drops them unless the old hook
    // is called too.
    auto previous = port.on_sleep;
    // Held through a pointer because copies of a std::function copy its captures; a plain flag
    // could not be changed in this lambda and would differ between copies.
    auto done = std::make_shared<bool>(false);
    port.on_sleep = [=, this] {
      if (previous) previous();
      // Checked only when the watchdog sleeps, so an action runs at the first sleep that reaches
      // its time, and 0 means the first sleep of all.
      if (!*done && port.now - started_at >= ms) {
        *done = true;
        act();
      }
    };
  }

  FakePort port;
  std::shared_ptr<FakeProcessState> parent;
  std::uint64_t started_at = 0;
};

struct Watchdog : ::testing::Test, Rig {};

TEST_F(Watchdog, BadArgumentsEndWithTen) {
  struct Case {
    std::uint32_t width, height, hz, scaling;
    std::u16string token;
  };
  // One value is out of range in each case. The last three tokens have 31 digits, 33 digits, and
  // 32 characters of which one is not a hex digit.
  for (const Case& c : {Case{639, 720, 60, 0, kToken}, Case{16385, 720, 60, 0, kToken}, Case{1280, 479, 60, 0, kToken},
                        Case{1280, 16385, 60, 0, kToken}, Case{1280, 720, 29, 0, kToken}, Case{1280, 720, 1001, 0, kToken},
                        Case{1280, 720, 60, 3, kToken}, Case{1280, 720, 60, 0, kToken.substr(1)},
                        Case{1280, 720, 60, 0, kToken + u"0"}, Case{1280, 720, 60, 0, u"0123456789abcdefABCDEF012345678g"}}) {
    EXPECT_EQ(run(c.width, c.height, c.hz, c.scaling, 0, c.token), 10);
  }
  // Bad arguments end the run before any event is signalled, so the exit code is all the starter
  // gets.
  EXPECT_FALSE(port.is_set("failed"));
  EXPECT_TRUE(shows(1920, 1080, 60));
}

TEST_F(Watchdog, FailuresBeforeTheSwitch) {
  struct Case {
    const char* what;
    std::function<void(FakePort&)> script;
    std::uint32_t game;
    std::int32_t code;
    bool failed_set;
  };
  // The codes rise with the stages: 11 events, 12 parent, 13 game, 14 modes, 15 test, 16 a last
  // look before the switch, 17 the switch itself. "failed" is set from 12 on, but not when an
  // event is missing.
  const Case cases[] = {
      {"an event missing", [](FakePort& p) { p.events.erase(event_name("0123456789abcdefABCDEF0123456789", "stop")); }, 0, 11, false},
      {"parent of another program", [](FakePort& p) { p.processes[kParent]->image = u"C:\\Windows\\explorer.exe"; }, 0, 12, true},
      {"parent of this program in other case", [](FakePort& p) { p.processes[kParent]->image = u"c:\\program files\\PYLARIX\\pylarix.EXE"; }, 0, 0, false},
      {"parent gone", [](FakePort& p) { p.processes.erase(kParent); }, 0, 12, true},
      {"game gone", nullptr, kGame, 13, true},
      {"game ended", [](FakePort& p) { p.add_process(kGame, u"C:\\Games\\game.exe")->code = 0; }, kGame, 13, true},
      {"current mode unreadable", [](FakePort& p) { p.displays[0].current.reset(); }, 0, 14, true},
      {"mode not listed", [](FakePort& p) { p.displays[0].modes.erase(p.displays[0].modes.begin()); }, 0, 14, true},
      {"test refused", [](FakePort& p) { p.on_change = [](const DevMode&, std::uint32_t f) { return f == kTest ? -2 : 0; }; }, 0, 15, true},
      {"stop between test and switch",
       [](FakePort& p) {
         p.on_change = [&p](const DevMode&, std::uint32_t f) {
           // The test call is the only moment between the first checks and the switch that a
           // script can reach, so the stop is placed there. The next case ends the parent in the
           // same way.
           if (f == kTest) p.set_event("stop");
           return 0;
         };
       },
       0, 16, true},
      {"parent ended between test and switch",
       [](FakePort& p) {
         p.on_change = [&p](const DevMode&, std::uint32_t f) {
           if (f == kTest) p.processes[kParent]->code = 0;
           return 0;
         };
       },
       0, 16, true},
      {"switch refused", [](FakePort& p) { p.on_change = [](const DevMode&, std::uint32_t f) { return f == kFullscreen ? -1 : 0; }; }, 0, 17, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own port and events, so the fixture's rig is not used here.
    Rig fresh;
    if (c.script) c.script(fresh.port);
    // This case gets as far as the hold, which would otherwise run until the unconfirmed mode
    // times out.
    if (c.code == 0) fresh.at(0, [&fresh] { fresh.port.set_event("stop"); });  // held: end it at once
    EXPECT_EQ(fresh.run(1280, 720, 60, 0, c.game), c.code);
    EXPECT_EQ(fresh.port.is_set("failed"), c.failed_set);
    EXPECT_TRUE(fresh.shows(1920, 1080, 60));
    EXPECT_FALSE(fresh.port.record.has_value());
  }
}

TEST_F(Watchdog, ReadBackOtherThanTheTargetIsUndone) {
  port.displays[0].modes.push_back(mode(1280, 720, 50));
  // Used up by the first switch, so the display accepts it but shows 50 Hz, and the switch back
  // lands on 60 as asked.
  port.lands_hz = 50;
  // The same code as for a refused switch: success counts only once the mode read back matches the
  // target.
  EXPECT_EQ(run(), 17);
  EXPECT_TRUE(port.is_set("failed"));
  EXPECT_FALSE(port.is_set("applied"));
  EXPECT_TRUE(shows(1920, 1080, 60));
}

TEST_F(Watchdog, FixedOutputIsComparedOnlyWhenTheSizeChanges) {
  port.ignores_fixed_output = true;
  // The size changes from 1920x1080 to 1280x720, so the fixed output is compared; the display
  // still shows 0 and the switch is undone.
  EXPECT_EQ(run(1280, 720, 60, 2), 17);  // centring asked, not shown
  Rig same_size;
  same_size.port.ignores_fixed_output = true;
  same_size.at(0, [&same_size] { same_size.port.set_event("stop"); });
  // Only the refresh rate changes here, so the same mismatch is let through and the mode is
  // applied.
  EXPECT_EQ(same_size.run(1920, 1080, 144, 2), 0);
  EXPECT_TRUE(same_size.port.is_set("applied"));
}

TEST_F(Watchdog, UnconfirmedModeComesBackAfterTwentySeconds) {
  std::uint64_t applied_for = 0;
  at(1, [&] {
    EXPECT_TRUE(port.is_set("applied"));
    EXPECT_TRUE(shows(1280, 720, 60));
    ASSERT_TRUE(port.record.has_value());
    EXPECT_TRUE(same_mode(port.record->previous, mode(1920, 1080, 60)));
  });
  // The old hook is kept and called first, so the checks queued with `at` still run. `applied_for`
  // ends up as the time of the last sleep at which the new mode was still shown.
  port.on_sleep = [&, inner = port.on_sleep] {
    inner();
    if (shows(1280, 720, 60)) applied_for = port.now - started_at;
  };
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(shows(1920, 1080, 60));
  EXPECT_GE(applied_for, 20'000u);
  // Allows for the watchdog's sleep step: it can notice the limit only after a sleep, here less
  // than 100 ms late.
  EXPECT_LT(applied_for, 20'100u);
  EXPECT_FALSE(port.record.has_value());
  EXPECT_FALSE(port.is_set("failed"));
}

TEST_F(Watchdog, ConfirmedModeIsHeldUntilTheGameEnds) {
  auto game = port.add_process(kGame, u"C:\\Games\\game.exe");
  at(1'000, [&] { port.set_event("confirm"); });
  // Well past the 20 seconds of an unconfirmed mode, so it is the confirmation that still holds
  // it.
  at(60'000, [&] {
    EXPECT_TRUE(shows(1280, 720, 60));
    game->code = 0;
  });
  EXPECT_EQ(run(1280, 720, 60, 0, kGame), 0);
  EXPECT_TRUE(shows(1920, 1080, 60));
  EXPECT_LT(port.now - started_at, 60'100u);
  // The game is only waited for: a game that grants no more than SYNCHRONIZE still counts.
  EXPECT_EQ(port.waited_only, std::vector<std::uint32_t>{kGame});
}

TEST_F(Watchdog, ConfirmedModeWithoutGameIsHeldUntilTheParentEnds) {
  at(1'000, [&] { port.set_event("confirm"); });
  // Without a game the parent's life bounds the hold, and an exit code of 1 counts as an end just
  // as 0 does.
  at(90'000, [&] { parent->code = 1; });
  EXPECT_EQ(run(), 0);
  EXPECT_GE(port.now - started_at, 90'000u);
  EXPECT_TRUE(shows(1920, 1080, 60));
}

TEST_F(Watchdog, ModeChangedByTheUserIsLeftAlone) {
  at(5'000, [&] { port.displays[0].current = mode(1920, 1080, 144); });
  at(6'000, [&] { port.set_event("stop"); });
  // The display no longer shows the target, so the watchdog takes the mode as somebody else's
  // choice, restores nothing and still ends with 0.
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(shows(1920, 1080, 144));
}

TEST_F(Watchdog, RestoreFailures) {
  // Installed after the switch has gone through, so only the way back meets it; switches with no
  // flags are refused and the watchdog ends with 19.
  at(1'000, [&] { port.on_change = [](const DevMode&, std::uint32_t flags) { return flags == 0 ? -1 : 0; }; });
  at(2'000, [&] { port.set_event("stop"); });
  EXPECT_EQ(run(), 19);

  Rig unreadable;
  // With no current mode to read, the watchdog cannot tell whether its mode is still shown and
  // ends with 18 rather than 19.
  unreadable.at(1'000, [&] { unreadable.port.displays[0].current.reset(); });
  unreadable.at(2'000, [&] { unreadable.port.set_event("stop"); });
  EXPECT_EQ(unreadable.run(), 18);
  // After "applied" a failed restore is reported by the exit code alone.
  EXPECT_FALSE(port.is_set("failed"));
  EXPECT_FALSE(unreadable.port.is_set("failed"));
}

}  // namespace
}  // namespace display_switcher_test
