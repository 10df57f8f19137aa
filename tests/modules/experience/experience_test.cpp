// Key-binding recording and the capture check, without an application.

#include <gtest/gtest.h>

#include <string>

#include "modules/experience/experience.h"

namespace {

using namespace std::chrono_literals;
using experience::BindingState;

// Each test starts with an empty state and a clock that moves only when advanced, so the limits
// can be hit to the millisecond without waiting.
struct Recording : ::testing::Test {
  BindingState state;
  platform::ManualClock clock;

  // True starts a recording under the id, false ends the one with that id.
  shell::Result<void> record(std::string_view id, bool on) {
    return experience::binding_recording(state, clock, id, on);
  }
  bool active() { return experience::binding_recording_active(state, clock); }
};

// Elapsed time is cut to whole seconds before it is compared with 90. After 89 s + 999 ms it
// counts as 89 and is still active; one more millisecond makes it 90 and inactive.
TEST_F(Recording, HoldsBackForFewerThanNinetyWholeSeconds) {
  EXPECT_FALSE(active()) << "nothing recorded at start";
  ASSERT_TRUE(record("hotkey-velk", true));
  EXPECT_TRUE(active());
  clock.advance(89s);
  EXPECT_TRUE(active());
  clock.advance(999ms);
  EXPECT_TRUE(active()) << "89.999 s are 89 whole seconds";
  clock.advance(1ms);
  EXPECT_FALSE(active()) << "90 s";
  // Expired, not cleared: ending it still finds it, and a new start counts afresh.
  ASSERT_TRUE(record("hotkey-velk", true));
  EXPECT_TRUE(active());
}

// Ending with a foreign id, or with nothing stored, succeeds without doing anything, so success
// does not tell the caller that a recording has stopped.
TEST_F(Recording, EndsOnlyWithItsOwnId) {
  ASSERT_TRUE(record("hotkey-fps", true));
  ASSERT_TRUE(record("hotkey-velk", false));
  EXPECT_TRUE(active()) << "another field's end leaves the recording";
  ASSERT_TRUE(record("hotkey-FPS", false));
  EXPECT_TRUE(active()) << "ids compare by their bytes";
  ASSERT_TRUE(record("hotkey-fps", false));
  EXPECT_FALSE(active());
  ASSERT_TRUE(record("hotkey-fps", false)) << "ending with none stored is no error";
}

// When activity is checked, 160 s have passed since the first start but 80 s since the second, so
// keeping the first instant would make it read as expired.
TEST_F(Recording, ALaterStartReplacesTheRecordingAndItsInstant) {
  ASSERT_TRUE(record("a", true));
  clock.advance(80s);
  ASSERT_TRUE(record("b", true));
  clock.advance(80s);
  EXPECT_TRUE(active()) << "counted from the second start";
  ASSERT_TRUE(record("a", false));
  EXPECT_TRUE(active()) << "the first id no longer ends it";
  ASSERT_TRUE(record("b", false));
  EXPECT_FALSE(active());
}

struct Refusal {
  std::size_t id_bytes;
  bool refused;
};

// The same text refuses a window other than "main" and "game-panel" (the command table's rule,
// tested with the table).
TEST_F(Recording, AnIdTooLongIsRefusedWithTheWindowText) {
  // The limit of 120 bytes is inclusive, and an empty id is accepted.
  const Refusal cases[] = {{120, false}, {0, false}, {121, true}, {500, true}};
  for (const Refusal& c : cases) {
    auto outcome = record(std::string(c.id_bytes, 'k'), true);
    EXPECT_EQ(!outcome, c.refused) << c.id_bytes;
    if (!outcome) {
      EXPECT_EQ(outcome.error(), "Окно назначения клавиш недоступно");
      EXPECT_FALSE(active()) << "a refused start stores nothing";
    } else {
      // Ends the accepted recording; otherwise it would still be active when a later refused case
      // checks that nothing is stored.
      ASSERT_TRUE(record(std::string(c.id_bytes, 'k'), false));
    }
  }
  // 120 bytes of Cyrillic letters are 60 characters; 61 of them are refused.
  std::string cyrillic;
  // 61 letters of two bytes are 122 bytes. Cutting off two bytes removes one whole letter and
  // leaves exactly 120.
  for (int i = 0; i < 61; ++i) cyrillic += "ж";
  EXPECT_FALSE(record(cyrillic, true));
  EXPECT_TRUE(record(cyrillic.substr(2), true));
}

TEST_F(Recording, APoisonedLockIsBusyAndCountsAsNoRecording) {
  ASSERT_TRUE(record("a", true));
  try {
    // The guard needs a name so that it still holds the lock when the exception is thrown; being
    // released during unwinding is what poisons it.
    auto held = state.recording.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  // Recording "a" was started before, but a poisoned lock makes the check answer no instead of
  // failing. Starting or ending does report the error.
  EXPECT_FALSE(active());
  auto busy = record("a", false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Назначение занято");
  // The length check comes first (the window check, in the command table, before both).
  EXPECT_EQ(record(std::string(121, 'k'), true).error(), "Окно назначения клавиш недоступно");
}

struct CaptureCase {
  std::uint8_t category;
  bool needs_crosshair_or_zoom;
  const char* refusal;  // nullptr: allowed
};

// Category 2 refuses capture whatever is needed, and category 1 allows both. Category 0 and the
// unknown 9 behave alike: plain capture is allowed, crosshair or zoom is not.
TEST(CaptureAllowed, ByCategoryAndNeed) {
  const char* competitive = "В соревновательном разделе используйте системный Vision без захвата и LUT";
  const char* story_only = "Crosshair и Zoom доступны в разделе «Сюжетные игры»";
  const CaptureCase cases[] = {
      {0, false, nullptr},     {0, true, story_only},   {1, false, nullptr}, {1, true, nullptr},
      {2, false, competitive}, {2, true, competitive}, {9, false, nullptr}, {9, true, story_only},
  };
  for (const CaptureCase& c : cases) {
    auto outcome = experience::check_capture_allowed(c.category, c.needs_crosshair_or_zoom);
    // Names the table row in any failure below, since the checks themselves do not say which case
    // they belong to.
    SCOPED_TRACE(std::to_string(c.category) + (c.needs_crosshair_or_zoom ? " with" : " without"));
    if (c.refusal) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), c.refusal);
    } else {
      EXPECT_TRUE(outcome);
    }
  }
}

// Unknown bytes fall back to the text of 0, in line with the capture check, where 9 is treated
// like 0.
TEST(CategoryText, UnknownBytesReadAsAll) {
  EXPECT_EQ(experience::category_text(0), "all");
  EXPECT_EQ(experience::category_text(1), "story");
  EXPECT_EQ(experience::category_text(2), "competitive");
  EXPECT_EQ(experience::category_text(3), "all");
  EXPECT_EQ(experience::category_text(255), "all");
}

}  // namespace
