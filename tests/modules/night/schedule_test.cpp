// The night schedule: the window and its ramps, pauses, the saved schedule and the thread's
// clock handling.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "modules/night/fixture.h"

namespace night_test {
namespace {

using night::ActiveNight;
using night::Settings;
using night::VisionSettings;

// The times are minutes after local midnight, so 1320 is 22:00 and 420 is 07:00 the next morning.
// Strength 35 is the temperature at full factor, and the ramp of 20 minutes runs at both ends of
// the window.
const Settings kDefaultsOn{true, 1320, 420, 35, 20};

// Binary mode keeps the bytes as they were written. A file that cannot be opened gives an empty
// string, so a comparison with the expected JSON fails instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

night::DayTime local(platform::ManualClock& clock, platform::Clock::Wall wall) {
  clock.set_wall(wall);
  return night::local_day_and_second(clock);
}

// The count starts at 1 March of year 0. Only differences of one between neighbouring days matter
// to the schedule, so the cases cross a leap day, a plain February and a year's end.
TEST(DayNumber, ConsecutiveDaysHaveConsecutiveNumbers) {
  EXPECT_EQ(night::day_number(0, 3, 1), 0);
  EXPECT_EQ(night::day_number(2024, 3, 1) - night::day_number(2024, 2, 29), 1);
  EXPECT_EQ(night::day_number(2023, 3, 1) - night::day_number(2023, 2, 28), 1);
  EXPECT_EQ(night::day_number(2025, 1, 1) - night::day_number(2024, 12, 31), 1);
  EXPECT_EQ(night::day_number(2025, 1, 1) - night::day_number(2024, 1, 1), 366);

  platform::ManualClock clock;
  EXPECT_EQ(local(clock, at(23, 59, 59)), (night::DayTime{kMonday, 86399}));
  EXPECT_EQ(local(clock, at(0, 0, 0, 1)), (night::DayTime{kMonday + 1, 0}));
  // With the offset at three hours, 22:30 UTC is 01:30 local time on the next day: 1 * 3600 + 30 *
  // 60 = 5400 seconds, and the day number goes up by one.
  clock.set_utc_offset(std::chrono::hours(3));
  EXPECT_EQ(local(clock, at(22, 30)), (night::DayTime{kMonday + 1, 5400})) << "local time, not UTC";
}

// An empty expected value means that no night is running. Otherwise it holds the day on which the
// night began and the factor, from 0 to 1, that scales the strength.
struct FactorCase {
  Settings settings;
  int hour, minute, second;
  std::optional<ActiveNight> expected;
};

TEST(ScheduleFactor, TheWindowAndItsRamps) {
  // This window lasts 30 minutes but asks for a ramp of 60, so each ramp is cut to half the
  // window, 15 minutes. At 01:07:30 the factor is 7.5 / 15 = 0.5, and 1 is reached only at 01:15.
  const Settings short_window{true, 60, 90, 35, 60};
  const Settings no_ramp{true, 1320, 420, 35, 0};
  // A night keeps the number of the day it began on, so 03:00 on Monday belongs to kMonday - 1.
  // The start second is inside the window and the end second is outside. A disabled schedule,
  // equal start and end, or a start of 1440 gives no night at all.
  const FactorCase cases[] = {
      {kDefaultsOn, 22, 0, 0, ActiveNight{kMonday, 0}},
      {kDefaultsOn, 22, 10, 0, ActiveNight{kMonday, 0.5f}},
      {kDefaultsOn, 22, 20, 0, ActiveNight{kMonday, 1}},
      {kDefaultsOn, 23, 0, 0, ActiveNight{kMonday, 1}},
      {kDefaultsOn, 3, 0, 0, ActiveNight{kMonday - 1, 1}},
      {kDefaultsOn, 6, 40, 0, ActiveNight{kMonday - 1, 1}},
      {kDefaultsOn, 6, 50, 0, ActiveNight{kMonday - 1, 0.5f}},
      {kDefaultsOn, 7, 0, 0, std::nullopt},
      {kDefaultsOn, 21, 59, 59, std::nullopt},
      {kDefaultsOn, 12, 0, 0, std::nullopt},
      {short_window, 1, 15, 0, ActiveNight{kMonday, 1}},
      {short_window, 1, 7, 30, ActiveNight{kMonday, 0.5f}},
      {short_window, 1, 22, 30, ActiveNight{kMonday, 0.5f}},
      {short_window, 1, 30, 0, std::nullopt},
      {no_ramp, 22, 0, 0, ActiveNight{kMonday, 1}},
      {no_ramp, 6, 59, 59, ActiveNight{kMonday - 1, 1}},
      {Settings{false, 1320, 420, 35, 20}, 23, 0, 0, std::nullopt},
      {Settings{true, 600, 600, 35, 20}, 10, 0, 0, std::nullopt},
      {Settings{true, 1440, 420, 35, 20}, 3, 0, 0, std::nullopt},
  };
  for (const FactorCase& c : cases) {
    const std::uint32_t second = c.hour * 3600 + c.minute * 60 + c.second;
    EXPECT_EQ(night::schedule_factor(c.settings, kMonday, second), c.expected)
        << c.settings.start << "–" << c.settings.end << " at " << c.hour << ":" << c.minute << ":" << c.second;
  }
  // The last second of a day is 86399. A value of 86400 is refused, not carried over into the next
  // day.
  EXPECT_EQ(night::schedule_factor(kDefaultsOn, kMonday, 86400), std::nullopt);
}

// The constructor starts the program, so each test here begins with the marker path already set.
// Tests on the plain VisionTest fixture call start themselves, because some need a switch or a
// folder in place first.
struct Night : VisionTest {
  Night() { p().start(); }
  // The schedule as the command stores it, at the clock's time.
  void schedule(const Settings& settings) {
    auto r = night::night_settings(p().vision, p().system, settings);
    ASSERT_TRUE(r) << r.error();
  }
  // This does one step of the schedule without the ticker: it sets the time, then applies with the
  // record locked, as apply_schedule works on the locked record. The lock is let go on return, so
  // a test can read the record or the status straight after. A failed ASSERT here leaves only this
  // helper; the test itself runs on.
  void tick(platform::Clock::Wall wall) {
    p().clock.set_wall(wall);
    auto held = p().vision.record.lock();
    auto r = night::apply_schedule(**held, p().vision.magnification, p().system,
                                   night::local_day_and_second(p().clock));
    ASSERT_TRUE(r) << r.error();
  }
  night::NightStatus status() { return *night::night_status(p().vision, p().system); }
  // NaN stands for no filter applied. It is equal to nothing, so a comparison with an expected
  // temperature fails even if that temperature is 0.
  float shown_temperature() {
    const auto record = p().record();
    return record.last_applied ? record.last_applied->temperature : std::numeric_limits<float>::quiet_NaN();
  }
  // All the other settings are neutral, so the matrix differs from the identity by the temperature
  // alone.
  platform::ColorMatrix warmth(float temperature) {
    return night::color_matrix(VisionSettings{100, 100, 1, 100, 0, temperature});
  }
};

// Saving at 22:10 must also change the display without waiting for a tick. Ten of the 20 ramp
// minutes have gone, so the factor is 0.5 and the temperature 35 * 0.5 = 17.5.
TEST_F(Night, TheSettingsAreSavedWholeAndTakeEffectAtOnce) {
  p().clock.set_wall(at(22, 10));
  auto r = night::night_settings(p().vision, p().system, kDefaultsOn);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (night::NightStatus{kDefaultsOn, true, false, std::string(night::kWarmActiveText)}));
  EXPECT_EQ(read_file(data / "vision-night.json"), R"({"enabled":true,"start":1320,"end":420,"strength":35.0,"ramp":20})");
  EXPECT_EQ(display().matrix, warmth(17.5f));
  EXPECT_TRUE(fs::exists(marker()));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each entry breaks one rule: start and end must be below 1440 and differ, the ramp may be at
  // most 60, and the strength must lie within 0 to 60. NaN has to be refused too, though it is
  // neither below 0 nor above 60.
  for (const Settings& bad : {Settings{true, 1440, 420, 35, 20}, Settings{true, 1320, 1440, 35, 20},
                              Settings{true, 600, 600, 35, 20}, Settings{true, 1320, 420, 35, 61},
                              Settings{true, 1320, 420, 60.5f, 20}, Settings{true, 1320, 420, -1, 20},
                              Settings{true, 1320, 420, nan, 20}}) {
    auto refused = night::night_settings(p().vision, p().system, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), night::kBadScheduleText);
  }
  EXPECT_EQ(p().record().schedule, kDefaultsOn);

  // A failed write keeps the old file whole and the stored schedule.
  const std::string before = read_file(data / "vision-night.json");
  for (const char* call : {"file.write", "file.rename"}) {
    state.fail_call(call, 28, 1);
    auto failed = night::night_settings(p().vision, p().system, Settings{true, 0, 60, 10, 5});
    ASSERT_FALSE(failed) << call;
    EXPECT_EQ(failed.error(), night::kScheduleWriteText);
    EXPECT_EQ(read_file(data / "vision-night.json"), before);
    EXPECT_EQ(p().record().schedule, kDefaultsOn);
    // The whole folder is compared, so a temporary file left by the failed write or rename would
    // show. The two markers belong to the warmth that is still on. Directory order is unspecified,
    // hence the sort.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"vision-filter-active.marker", "vision-filter-matrix.marker",
                                               "vision-night.json"}))
        << call;
  }
}

// The clock goes through one whole night. A factor of 0 applies nothing and counts as not active,
// so the first second of the window looks the same as the afternoon before it.
TEST_F(Night, WarmthFollowsTheRampsAndIsSentOnlyWhenItChanges) {
  p().clock.set_wall(at(12));
  schedule(kDefaultsOn);
  EXPECT_FALSE(p().record().last_applied) << "nothing outside the window";
  tick(at(22, 0));
  EXPECT_FALSE(p().record().last_applied) << "factor 0 at the first second";
  EXPECT_FALSE(status().active);
  tick(at(22, 10));
  EXPECT_EQ(shown_temperature(), 17.5f);
  tick(at(22, 20));
  EXPECT_EQ(shown_temperature(), 35.0f);
  const std::size_t sent = calls();
  tick(at(22, 21));
  // Two in the morning is on the next calendar day but in the same night, and the factor is still
  // 1. The count of display calls must therefore stay where it was after 22:20.
  tick(at(2, 0, 0, 1));
  EXPECT_EQ(calls(), sent) << "a constant factor sends nothing again";
  tick(at(6, 50, 0, 1));
  EXPECT_EQ(shown_temperature(), 17.5f);
  EXPECT_TRUE(status().active);
  // The end of the night takes the warmth away and the marker with it.
  tick(at(7, 0, 0, 1));
  EXPECT_FALSE(p().record().last_applied);
  EXPECT_TRUE(identity_shown(display()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(status(), (night::NightStatus{kDefaultsOn, false, false, std::string(night::kLocalTimeText)}));
}

// The strength is added to the user's own temperature: 80 + 60 = 140, which is held to 100, the
// highest value the filter accepts. The brightness of 110 goes through unchanged.
TEST_F(Night, WarmthIsLaidOverTheUsersFilterAndHeldWithinRange) {
  p().clock.set_wall(at(12));
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, VisionSettings{110, 100, 1, 100, 0, 80}));
  schedule(Settings{true, 1320, 420, 60, 0});
  tick(at(23));
  const auto shown = p().record().last_applied;
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (VisionSettings{110, 100, 1, 100, 0, 100}));
  // After the night the user's filter stays.
  tick(at(8, 0, 0, 1));
  EXPECT_EQ(p().record().last_applied, (VisionSettings{110, 100, 1, 100, 0, 80}));
  EXPECT_EQ(display().matrix, night::color_matrix(VisionSettings{110, 100, 1, 100, 0, 80}));
}

// The pause is tied to the number of the night, not to a time span. At 03:00 on the next day the
// night is still Monday's, so it stays paused; at 22:30 a new number begins and the warmth returns
// without any further command.
TEST_F(Night, APauseAtElevenHoldsTonightOnly) {
  p().clock.set_wall(at(22, 30));
  schedule(kDefaultsOn);
  ASSERT_EQ(shown_temperature(), 35.0f);
  p().clock.set_wall(at(23));
  auto paused = night::night_pause(p().vision, p().system);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_TRUE(paused->paused);
  EXPECT_FALSE(paused->active);
  EXPECT_TRUE(identity_shown(display()));
  tick(at(3, 0, 0, 1));
  EXPECT_TRUE(identity_shown(display())) << "the same night's morning stays paused";
  EXPECT_TRUE(status().paused);
  tick(at(22, 30, 0, 1));
  EXPECT_EQ(shown_temperature(), 35.0f) << "the next night runs";
  EXPECT_FALSE(status().paused);
}

// No night is running at 15:00, so the pause takes the one that starts later the same day. It must
// hold on both sides of midnight and be over by the next evening.
TEST_F(Night, APauseAtThreeInTheAfternoonHoldsTheComingNight) {
  p().clock.set_wall(at(15));
  schedule(kDefaultsOn);
  auto paused = night::night_pause(p().vision, p().system);
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  tick(at(22, 30));
  EXPECT_TRUE(status().paused);
  EXPECT_FALSE(p().record().last_applied);
  tick(at(3, 0, 0, 1));
  EXPECT_FALSE(p().record().last_applied);
  tick(at(22, 30, 0, 1));
  EXPECT_EQ(shown_temperature(), 35.0f);
}

// Unlike a pause, a manual override outside the window records nothing, so the coming night runs
// as planned. Inside the window it stores the running night's number and takes the warmth away at
// once.
TEST_F(Night, AManualOverrideAtNoonChangesNothingAndAtNightPauses) {
  p().clock.set_wall(at(12));
  schedule(kDefaultsOn);
  ASSERT_TRUE(night::night_manual_override(p().vision, p().system));
  EXPECT_FALSE(p().record().override_night);
  tick(at(23));
  EXPECT_EQ(shown_temperature(), 35.0f);
  ASSERT_TRUE(night::night_manual_override(p().vision, p().system));
  EXPECT_EQ(p().record().override_night, kMonday);
  EXPECT_TRUE(identity_shown(display()));
}

// Both user commands count as an override of the running night. Without that the next tick would
// put the warmth back over what the user has just chosen.
TEST_F(Night, AResetOrAnApplyDuringANightKeepsItPaused) {
  p().clock.set_wall(at(23));
  schedule(kDefaultsOn);
  ASSERT_EQ(shown_temperature(), 35.0f);
  ASSERT_TRUE(night::reset_display_filter(p().vision, p().system));
  EXPECT_TRUE(status().paused);
  tick(at(23, 30));
  tick(at(4, 0, 0, 1));
  EXPECT_TRUE(identity_shown(display()));
  EXPECT_FALSE(fs::exists(marker()));

  const VisionSettings mine{100, 100, 1, 60, 0, 0};
  tick(at(23, 0, 0, 1));
  ASSERT_EQ(shown_temperature(), 35.0f);
  ASSERT_TRUE(night::apply_display_filter(p().vision, p().system, mine));
  tick(at(23, 30, 0, 1));
  EXPECT_EQ(p().record().last_applied, mine) << "the user's filter, no warmth";
  EXPECT_EQ(display().matrix, night::color_matrix(mine));
}

// At 07:00 the warmth must go, but the ramp's reset is refused. The loop makes the same call twice
// to show that the first failure does not mark the night as finished: the marker stays and each
// later step tries again until the reset is confirmed.
TEST_F(Night, AnUnconfirmedResetAtTheEndOfANightIsTriedAgain) {
  p().clock.set_wall(at(6, 50));
  schedule(kDefaultsOn);
  state.set_display_color_switch("ramp-refused", true);
  p().clock.set_wall(at(7, 0));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto held = p().vision.record.lock();
    auto r = night::apply_schedule(**held, p().vision.magnification, p().system, night::local_day_and_second(p().clock));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), night::kResetUnconfirmedText);
  }
  EXPECT_TRUE(fs::exists(marker()));
  state.set_display_color_switch("ramp-refused", false);
  tick(at(7, 0, 1));
  EXPECT_FALSE(fs::exists(marker()));
}

// The thread counts whole seconds from the last reading of the local time; a jump of the clock is
// seen at the next reading: every 30 s, or at once after one of the main window's messages.
TEST_F(Night, AJumpOfTheClockIsSeenWithin30SecondsOrAfterAMessage) {
  p().clock.set_wall(at(12));
  schedule(kDefaultsOn);
  // The ticker takes its first reading of the local time at its first turn, here noon. After that,
  // set_wall alone is not noticed; advance moves the monotonic time that the ticker counts with.
  night::NightTicker ticker(p().vision, p().system);
  ASSERT_TRUE(ticker.turn());
  EXPECT_FALSE(p().record().last_applied);

  p().clock.set_wall(at(23));
  ASSERT_TRUE(ticker.turn());
  p().clock.advance(29s);
  ASSERT_TRUE(ticker.turn());
  EXPECT_FALSE(p().record().last_applied) << "still counting from noon";
  p().clock.advance(1s);
  ASSERT_TRUE(ticker.turn());
  EXPECT_EQ(shown_temperature(), 35.0f) << "read again after 30 s";

  // Back to noon, announced: seen at the next turn.
  p().clock.set_wall(at(12));
  night::window_subclass_proc(*p().vision.changes, 0x0001);
  ASSERT_TRUE(ticker.turn());
  EXPECT_EQ(shown_temperature(), 35.0f) << "another message moves nothing";
  // The procedure notes the change in the object that the ticker shares, and the next turn reads
  // the clock again. Each message is tried in both directions, since a jump to noon must end the
  // warmth and a jump to 23:00 must bring it back.
  for (std::uint32_t message : {platform::window_message::time_change, platform::window_message::setting_change,
                                platform::window_message::power_broadcast}) {
    p().clock.set_wall(at(12));
    night::window_subclass_proc(*p().vision.changes, message);
    ASSERT_TRUE(ticker.turn());
    EXPECT_FALSE(p().record().last_applied) << message;
    p().clock.set_wall(at(23));
    night::window_subclass_proc(*p().vision.changes, message);
    ASSERT_TRUE(ticker.turn());
    EXPECT_EQ(shown_temperature(), 35.0f) << message;
  }

  // Between readings the monotonic seconds carry the time across midnight.
  p().clock.set_wall(at(23, 59, 50));
  night::window_subclass_proc(*p().vision.changes, platform::window_message::time_change);
  ASSERT_TRUE(ticker.turn());
  p().clock.set_wall(at(12));  // unannounced
  p().clock.advance(20s);
  ASSERT_TRUE(ticker.turn());
  EXPECT_EQ(shown_temperature(), 35.0f) << "00:00:10 of the same night";

  // A problem becomes the message; stop ends the thread.
  { (*p().vision.record.lock())->marker_path.reset(); }
  p().clock.set_wall(at(6, 50));
  night::window_subclass_proc(*p().vision.changes, platform::window_message::time_change);
  ASSERT_TRUE(ticker.turn());
  EXPECT_EQ(p().record().message, night::kRecoveryUninitialisedText);
  EXPECT_EQ(status().message, night::kRecoveryUninitialisedText);
  p().vision.stop = true;
  EXPECT_FALSE(ticker.turn());
}

// Waiting for three turns proves that the loop goes round and does not merely start. The lambda
// holds references to locals of this test, so stop_night must join the thread before the test
// returns.
TEST_F(Night, TheThreadEndsOnStopAndIsJoined) {
  std::atomic<int> turns{0};
  platform::ManualClock& clock = p().clock;
  p().vision.thread.start([&](std::stop_token stop) {
    night::NightTicker ticker(p().vision, p().system);
    while (ticker.turn()) {
      ++turns;
      if (!clock.sleep_for(1s, stop)) break;
    }
  });
  EXPECT_TRUE(p().vision.thread.running());
  while (turns < 3) std::this_thread::yield();
  night::stop_night(p().vision);
  EXPECT_TRUE(p().vision.stop);
  EXPECT_FALSE(p().vision.thread.running());
}

struct FileCase {
  const char* text;
  std::optional<Settings> expected;
};

// A file is taken whole or not at all. Keys that are absent get defaults (disabled, 1320, 420, 35,
// 20), and unknown keys are skipped. An array gives the values in field order and may be short but
// not too long. A repeated key, text after the value, a fraction for a time or a value out of
// range refuses everything.
TEST(NightFile, OnlyAWholeValidScheduleIsTaken) {
  platform::host::TestState state;
  const fs::path file = state.folder() / "vision-night.json";
  const FileCase cases[] = {
      {R"({"enabled":true})", Settings{true, 1320, 420, 35, 20}},
      {"{\"enabled\":true,\"other\":{\"a\":[1]}} \n\t\r", Settings{true, 1320, 420, 35, 20}},
      {"[true,60,120]", Settings{true, 60, 120, 35, 20}},
      {R"({"start":60,"end":90,"strength":12.5,"ramp":0})", Settings{false, 60, 90, 12.5f, 0}},
      {R"({"start":1440})", std::nullopt},
      {R"({"start":60,"start":120})", std::nullopt},
      {R"({"enabled":true} x)", std::nullopt},
      {"[true,60,120,10,5,1]", std::nullopt},
      {R"({"end":65536})", std::nullopt},
      {R"({"start":1.5})", std::nullopt},
      {R"({"strength":61})", std::nullopt},
      {R"({"strength":1e39})", std::nullopt},  // beyond f32: read as infinity
      {R"({"start":300,"end":300})", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const FileCase& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on file before it
    // is loaded. Truncation removes what a longer earlier case left behind.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(night::load_settings(file), c.expected) << c.text;
  }
  // A missing file gives the same empty result as a bad one, so the caller cannot tell the two
  // apart by it.
  EXPECT_EQ(night::load_settings(state.folder() / "missing.json"), std::nullopt);
}

}  // namespace
}  // namespace night_test
