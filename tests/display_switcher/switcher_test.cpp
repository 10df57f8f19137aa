// The starter's side of a session over a port held in memory: its result codes, the watchdog's
// command line, the confirmation window, the stop and the display and mode lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display_switcher/host/host_port.h"
#include "display_switcher/switcher.h"
#include "display_switcher/fake_port.h"

namespace display_switcher_test {
namespace {

const std::u16string kDisplay = u"\\\\.\\DISPLAY1";

// A watchdog that reports "applied" and runs until "stop".
std::function<std::shared_ptr<FakeProcessState>(const std::u16string&)> applying(FakePort& port,
                                                                                 std::shared_ptr<FakeProcessState>* out = nullptr) {
  // The event is set inside create_process, before the starter begins to wait. set_event reaches
  // only events that exist already, so this works because the starter makes its events before the
  // process. `port` and `out` are used later and must outlive the returned function.
  return [&port, out](const std::u16string&) {
    port.set_event("applied");
    auto state = std::make_shared<FakeProcessState>();
    if (out) *out = state;
    return state;
  };
}

TEST(Switcher, StartResults) {
  struct Case {
    const char* what;
    // A null script leaves on_create empty, so create_process returns null. "the watchdog cannot
    // start" rests on that, while "mode not listed" has to fail before it gets that far.
    std::function<void(FakePort&)> script;
    std::uint32_t width = 1280, height = 720, hz = 60, scaling = 0;
    std::int32_t expected;
  };
  const auto watchdog_that = [](std::function<void(FakePort&, FakeProcessState&)> act) {
    return [act](FakePort& port) {
      port.on_create = [&port, act](const std::u16string&) {
        auto state = std::make_shared<FakeProcessState>();
        act(port, *state);
        return state;
      };
    };
  };
  // The codes follow the stages of a start: -3 for the arguments and the mode, -4 for the token,
  // -5 for the events, -6 for the program's path, -7 for the process and -8 for a watchdog that
  // does not report "applied". The case of an existing event can name it in advance because a new
  // port's first token is fixed by seed 1.
  const Case cases[] = {
      {"applied", watchdog_that([](FakePort& p, FakeProcessState&) { p.set_event("applied"); }), 1280, 720, 60, 2, 0},
      {"scaling 3", watchdog_that([](FakePort& p, FakeProcessState&) { p.set_event("applied"); }), 1280, 720, 60, 3, -3},
      {"mode not listed", nullptr, 1024, 768, 60, 0, -3},
      {"listed only interlaced", [](FakePort& p) { p.displays[0].modes.push_back(mode(1600, 900, 60, 32, kInterlaced)); }, 1600, 900, 60, 0, -3},
      {"listed only at 16 bits", [](FakePort& p) { p.displays[0].modes.push_back(mode(1600, 900, 60, 16)); }, 1600, 900, 60, 0, -3},
      {"listed only turned", [](FakePort& p) { p.displays[0].modes.push_back(mode(1600, 900, 60, 32, 0, 1)); }, 1600, 900, 60, 0, -3},
      {"device past the 64th",
       [](FakePort& p) {
         FakeDisplay far = p.displays[0];
         p.displays[0].device.name = u"\\\\.\\DISPLAY0";
         // Together with the renamed first entry this makes 65 displays called DISPLAY0, at
         // indexes 0 to 64, so the wanted one ends up at index 65.
         for (int i = 0; i < 64; ++i) p.displays.insert(p.displays.begin(), p.displays[0]);
         p.displays.push_back(far);
       },
       1280, 720, 60, 0, -3},
      {"no random bytes", [](FakePort& p) { p.random_fails = true; }, 1280, 720, 60, 0, -4},
      {"an event cannot be made", [](FakePort& p) { p.failing_events = {"-stop"}; }, 1280, 720, 60, 0, -5},
      {"an event already exists",
       [](FakePort& p) { (void)p.create_event("Local\\PylarScreenFit-01a1a2a3a4a5a6a7a8a9aaabacadaeaf-confirm"); }, 1280, 720,
       60, 0, -5},
      {"no executable path", [](FakePort& p) { p.exe_path_fails = true; }, 1280, 720, 60, 0, -6},
      {"the watchdog cannot start", nullptr, 1280, 720, 60, 0, -7},
      {"the watchdog reports failed", watchdog_that([](FakePort& p, FakeProcessState& s) {
         // Both signs of failure are given, as a real watchdog would: the event first, then the
         // exit code. The next case has the exit code alone and expects the same -8.
         p.set_event("failed");
         s.code = 12;
       }), 1280, 720, 60, 0, -8},
      {"the watchdog ends without a word", watchdog_that([](FakePort&, FakeProcessState& s) { s.code = 10; }), 1280, 720, 60, 0, -8},
      {"the watchdog stays silent", watchdog_that([](FakePort&, FakeProcessState&) {}), 1280, 720, 60, 0, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new port per case keeps hooks, events and the seed of one case out of the next.
    FakePort port;
    if (c.script) c.script(port);
    Switcher switcher(&port);
    EXPECT_EQ(switcher.apply(kDisplay, c.width,
                             c.height, c.hz, c.scaling, 0),
              c.expected);
    EXPECT_EQ(switcher.poll().active, c.expected == 0);
    // A failed start keeps nothing of its session.
    if (c.expected != 0) {
      // Zero even where the scripted watchdog ended with 12 or 10: its code is not passed on after
      // a failed start.
      EXPECT_EQ(switcher.exit_code(), 0);
    }
  }
}

TEST(Switcher, WatchdogCommandLine) {
  FakePort port;
  port.on_create = applying(port);
  Switcher switcher(&port);
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 2, 4242), 0);
  ASSERT_EQ(port.command_lines.size(), 1u);
  // After the device come width, height, refresh rate, scaling, the game's process id 4242, the
  // starter's own id 100 from current_process_id, and the token. watchdog_main takes its values in
  // the same order, so both sides have to change together.
  EXPECT_EQ(port.command_lines[0], u"\"C:\\Program Files\\Pylarix\\pylarix.exe\" --screenfit-watchdog \"\\\\.\\DISPLAY1\" "
                                   u"1280 720 60 2 4242 100 01a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  const std::vector<std::u16string> args = split_command_line(port.command_lines[0]);
  // The program's path holds a space and still counts as one argument because it is quoted; the
  // option, the device, six numbers and the token make up the other nine.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[0], u"C:\\Program Files\\Pylarix\\pylarix.exe");
  EXPECT_EQ(args[2], kDisplay);
  EXPECT_EQ(args[9], u"01a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

TEST(Switcher, ConfirmWindowEndsAtNineteenSeconds) {
  FakePort port;
  port.on_create = applying(port);
  Switcher switcher(&port);
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  EXPECT_EQ(switcher.poll().seconds_left, 20u);
  // Half a second of the 20 is left, and the countdown rounds it up to 1.
  port.now += 19'500;
  const Switcher::Poll late = switcher.poll();
  EXPECT_TRUE(late.active);
  EXPECT_FALSE(late.confirmed);
  EXPECT_EQ(late.seconds_left, 1u);
  // Refused although the session is still active, and without setting the event. The watchdog
  // restores an unconfirmed mode at 20 seconds, so the starter's window closes a second before
  // that.
  EXPECT_EQ(switcher.confirm(), -1);
  EXPECT_FALSE(port.is_set("confirm"));

  // Starts again while the first session still runs, which stops that one and opens a new window
  // from the current tick.
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  // One millisecond inside the 19,000 the window lasts.
  port.now += 18'999;
  EXPECT_EQ(switcher.confirm(), 0);
  EXPECT_TRUE(port.is_set("confirm"));
  const Switcher::Poll confirmed = switcher.poll();
  EXPECT_TRUE(confirmed.confirmed);
  // More than a second of the 20 remains, but after a confirmation there is no countdown left to
  // show.
  EXPECT_EQ(confirmed.seconds_left, 0u);
}

TEST(Switcher, EndedWatchdogWithFailureRefusesOneStart) {
  FakePort port;
  std::shared_ptr<FakeProcessState> first;
  port.on_create = applying(port, &first);
  Switcher switcher(&port);
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  // Written straight into the state the switcher's handle shares, as if the watchdog had ended by
  // itself without "stop".
  first->code = 19;
  EXPECT_FALSE(switcher.poll().active);
  EXPECT_EQ(switcher.exit_code(), 19);
  EXPECT_EQ(switcher.exit_code(), 19);  // kept until the next start or stop
  // The refusal reports the earlier failure once and clears it, so the exit code then reads 0 and
  // the next start goes through.
  EXPECT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), -2);
  EXPECT_EQ(switcher.exit_code(), 0);
  EXPECT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
}

TEST(Switcher, StuckWatchdogKeepsItsSession) {
  FakePort port;
  std::shared_ptr<FakeProcessState> watchdog;
  port.on_create = applying(port, &watchdog);
  Switcher switcher(&port);
  EXPECT_EQ(switcher.stop(), 0);  // no session
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  // From here on wait() no longer turns "stop" into an end, so the stop below times out with the
  // event set and the session kept.
  watchdog->ends_on_stop = false;
  EXPECT_EQ(switcher.stop(), -1);
  EXPECT_TRUE(port.is_set("stop"));
  EXPECT_TRUE(switcher.poll().active);
  // 259 is the value Windows reports as the exit code of a process that still runs, the fake's
  // kStillActive.
  EXPECT_EQ(switcher.exit_code(), 259);
  // A new start first has to end the old watchdog; as that fails, it is refused and the old
  // session stays.
  EXPECT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), -2);
  watchdog->code = 0;
  EXPECT_EQ(switcher.stop(), 0);
  EXPECT_FALSE(switcher.poll().active);
}

TEST(Switcher, SecondStartStopsTheFirstWatchdog) {
  FakePort port;
  std::shared_ptr<FakeProcessState> watchdog;
  port.on_create = applying(port, &watchdog);
  Switcher switcher(&port);
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  // Copied now because the second start makes `applying` overwrite `watchdog` with the new
  // process.
  const auto first = watchdog;
  ASSERT_EQ(switcher.apply(kDisplay, 1920, 1080, 144, 0, 0), 0);
  // Code 0 is written only by the fake's wait() once that session's "stop" is set, so this shows
  // that the second start both signalled the first watchdog and waited for it.
  EXPECT_EQ(first->code, 0u);
  EXPECT_NE(watchdog, first);
  EXPECT_TRUE(switcher.poll().active);
}

TEST(Switcher, DisplayAndModeLists) {
  FakePort port;
  FakeDisplay mirror;
  mirror.device = {u"\\\\.\\DISPLAY2", u"Mirror", kAttachedToDesktop | kMirroringDriver};
  FakeDisplay detached;
  detached.device = {u"\\\\.\\DISPLAY3", u"Off", 0};
  FakeDisplay unreadable;
  unreadable.device = {u"\\\\.\\DISPLAY4", u"Unreadable", kAttachedToDesktop};
  // Attached, but without a current mode, so there is no size to report and it has to be left out
  // of the list.
  unreadable.current.reset();
  FakeDisplay second;
  second.device = {u"\\\\.\\DISPLAY5", u"Second", kAttachedToDesktop};
  second.current = mode(2560, 1440, 165);
  port.displays.insert(port.displays.end(), {mirror, detached, unreadable, second});
  // Six entries must be dropped: interlaced, 16 bits, turned, 639 wide, 479 high and 29 Hz.
  // 640x480 at 30 Hz sits on the lower limits and stays.
  port.displays[0].modes = {mode(1920, 1080, 60),       mode(1600, 900, 60, 32, kInterlaced), mode(1600, 900, 60, 16),
                            mode(1600, 900, 60, 32, 0, 1), mode(639, 480, 60), mode(640, 479, 60),
                            mode(640, 480, 29),          mode(640, 480, 30),  mode(1920, 1080, 60)};
  Switcher switcher(&port);

  std::vector<std::string> displays;
  switcher.enum_displays(
      [](const std::uint16_t* device, const std::uint16_t*, std::uint32_t w, std::uint32_t h, std::uint32_t hz, void* user) {
        std::string name;
        // Narrowing each unit loses nothing here because the device names are plain ASCII.
        for (; *device; ++device) name.push_back(static_cast<char>(*device));
        static_cast<std::vector<std::string>*>(user)->push_back(name + " " + std::to_string(w) + "x" + std::to_string(h) +
                                                                "@" + std::to_string(hz));
      },
      &displays);
  EXPECT_EQ(displays, (std::vector<std::string>{"\\\\.\\DISPLAY1 1920x1080@60", "\\\\.\\DISPLAY5 2560x1440@165"}));

  std::vector<std::string> modes;
  switcher.enum_modes(
      kDisplay,
      [](std::uint32_t w, std::uint32_t h, std::uint32_t hz, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(w) + "x" + std::to_string(h) + "@" +
                                                                std::to_string(hz));
      },
      &modes);
  // The order of the port is kept and the repeated 1920x1080@60 is listed twice: the switcher does
  // not merge duplicates.
  EXPECT_EQ(modes, (std::vector<std::string>{"1920x1080@60", "640x480@30", "1920x1080@60"}));
}

TEST(Switcher, AbandonedSessionIsRestoredOnlyWithoutItsWatchdog) {
  const DevMode previous = mode(1920, 1080, 60);
  const DevMode target = mode(1280, 720, 60);
  struct Case {
    const char* what;
    bool watchdog_runs;
    DevMode shown;
    DevMode expected;
    bool record_left;
  };
  // The mode goes back only if the recorded watchdog is gone and the display still shows the
  // recorded target. A running watchdog keeps its record for its own restore; a mode that is not
  // the target is left alone, but its record is dropped.
  for (const Case& c : {Case{"killed watchdog", false, target, previous, false},
                        Case{"its watchdog restores it", true, target, target, true},
                        Case{"the user changed it since", false, mode(1920, 1080, 144), mode(1920, 1080, 144), false}}) {
    SCOPED_TRACE(c.what);
    FakePort port;
    port.displays[0].current = c.shown;
    if (c.watchdog_runs) port.add_process(777);
    port.record = SessionRecord{"t", 777, kDisplay, previous, target};
    Switcher switcher(&port);
    switcher.recover_abandoned_session();
    EXPECT_TRUE(same_mode(*port.displays[0].current, c.expected));
    EXPECT_EQ(port.record.has_value(), c.record_left);
  }
}

TEST(Switcher, StartPutsAnAbandonedModeBackFirst) {
  FakePort port;
  port.displays[0].current = mode(1280, 720, 60);
  port.record = SessionRecord{"t", 777, kDisplay, mode(1920, 1080, 60), mode(1280, 720, 60)};
  DevMode seen_before_switch;
  port.on_create = [&](const std::u16string& line) {
    // Taken while the watchdog is being started, after the switcher has put the old mode back.
    // Restoring any later would make the new watchdog remember the abandoned 1280x720 as the mode
    // to return to.
    seen_before_switch = *port.displays[0].current;
    return applying(port)(line);
  };
  Switcher switcher(&port);
  ASSERT_EQ(switcher.apply(kDisplay, 1920, 1080, 144, 0, 0), 0);
  EXPECT_TRUE(same_mode(seen_before_switch, mode(1920, 1080, 60)));
  // The scripted watchdog keeps no session of its own, so an empty record means the switcher
  // dropped the old one.
  EXPECT_FALSE(port.record.has_value());
}

TEST(CommandLine, WindowsQuotingRules) {
  // Two backslashes before a quote become one, and the quote still opens a quoted part, which
  // joins the d in front of it. Backslashes with no quote after them stay as they are, a backslash
  // and a quote give a plain quote, and an empty pair of quotes is an empty argument.
  EXPECT_EQ(split_command_line(u"  a \"b c\"\td\\\\\"e f\" \\\\x \"a\\\"b\" \"\""),
            (std::vector<std::u16string>{u"a", u"b c", u"d\\e f", u"\\\\x", u"a\"b", u""}));
}

}  // namespace
}  // namespace display_switcher_test
