// The cloud copy's check, step by step and in its order, the restored settings handed back to the
// page, and the copy ids.
#include <gtest/gtest.h>

#include <array>

#include "modules/cloud/copy.h"
#include "modules/system_metrics/settings.h"
#include "modules/visual_capture/settings.h"

namespace cloud {
namespace {

const std::string kProfileFault = "Некорректное имя процесса в профиле ScreenFit";

// A valid version 3 copy.
Snapshot full_copy() {
  // The version and the legacy battery and night parts keep their defaults, so the defaults
  // themselves must pass as a version 3 copy.
  Snapshot copy;
  copy.app.crosshair = json::Value(json::Object{{"active", json::Value(json::Object{})}});
  copy.app.storage["pylar-ui"] = json::Value(json::Object{{"theme", json::Value("dark")}});
  copy.app.zoom = visual_capture::default_config();
  copy.app.metrics = system_metrics::default_settings();
  copy.app.screenfit = screenfit::Profiles{};
  return copy;
}

// Version 2 must carry none of zoom, metrics and profiles, so all three are emptied; lowering the
// number alone would get the copy refused for its schema.
Snapshot v2_copy() {
  Snapshot copy = full_copy();
  copy.v = 2;
  copy.app.zoom.reset();
  copy.app.metrics.reset();
  copy.app.screenfit.reset();
  return copy;
}

// The profile check refuses a name "Bad.exe", as ScreenFit's does.
std::optional<std::string> check_profiles(const screenfit::Profiles& profiles) {
  if (profiles.entries.contains("Bad.exe")) return kProfileFault;
  return std::nullopt;
}

// An empty string stands for an accepted copy, which lets the table below hold acceptance and
// refusal texts in one field.
std::string verdict(const Snapshot& copy) { return validate_backup_copy(copy, check_profiles).value_or(""); }

// Each case breaks the copy in one or more places; the first rule in the check's order answers.
TEST(ValidateBackupCopy, FirstFailingRuleInOrder) {
  const std::string unsupported(kUnsupportedCopyText);
  struct Case {
    const char* name;
    // Gets the whole snapshot by reference, so a case can also replace it outright, as the version
    // 2 ones do.
    std::function<void(Snapshot&)> change;
    std::string expected;
  };
  // The accepted edges sit beside the refused ones: threshold 100 and 101, corner 3 and 4, minutes
  // 1439 and 1440. A night may run past midnight (1439 to 0), but its start must differ from its
  // end even in mode 0. Cases with two faults fix the order: a start of 1440 together with a
  // missing zoom must give the schedule text, so the legacy parts are checked before zoom. In
  // version 2 they likewise come before the ban on the newer parts.
  const std::vector<Case> cases = {
      {"valid v3", [](Snapshot&) {}, ""},
      {"v1 with bad legacy parts too", [](Snapshot& c) { c.v = 1; c.app.battery.threshold = 101; }, unsupported},
      {"v4", [](Snapshot& c) { c.v = 4; }, unsupported},
      {"crosshair array", [](Snapshot& c) { c.app.crosshair = json::Value(json::Array{}); }, unsupported},
      {"storage key not allowed", [](Snapshot& c) { c.app.storage["pylar-cloud-auto"] = json::Value(true); }, unsupported},
      {"empty storage", [](Snapshot& c) { c.app.storage.clear(); }, ""},
      {"audio key read", [](Snapshot& c) { c.app.storage["pylar-audio-v1"] = json::Value(1); }, ""},
      {"threshold 100, corner 3", [](Snapshot& c) { c.app.battery = {true, 100, 3}; }, ""},
      {"threshold 101 before a bad night", [](Snapshot& c) { c.app.battery.threshold = 101; c.app.night.mode = 3; },
       std::string(kBadLegacyBatteryText)},
      {"corner 4", [](Snapshot& c) { c.app.battery.corner = 4; }, std::string(kBadLegacyBatteryText)},
      {"night 1439 to 0", [](Snapshot& c) { c.app.night = {2, 1439, 0}; }, ""},
      {"night end 1440", [](Snapshot& c) { c.app.night.end = 1440; }, std::string(kBadLegacyScheduleText)},
      {"night mode 3", [](Snapshot& c) { c.app.night.mode = 3; }, std::string(kBadLegacyScheduleText)},
      {"night start = end", [](Snapshot& c) { c.app.night = {0, 600, 600}; }, std::string(kBadLegacyScheduleText)},
      {"bad night before missing zoom", [](Snapshot& c) { c.app.night.start = 1440; c.app.zoom.reset(); },
       std::string(kBadLegacyScheduleText)},
      {"v3 without zoom and metrics", [](Snapshot& c) { c.app.zoom.reset(); c.app.metrics.reset(); }, std::string(kNoZoomText)},
      {"v3 bad zoom before missing metrics",
       [](Snapshot& c) { c.app.zoom->zoom_steps.clear(); c.app.metrics.reset(); }, std::string(visual_capture::kZoomStepsText)},
      {"v3 without metrics", [](Snapshot& c) { c.app.metrics.reset(); }, std::string(kNoMetricsText)},
      {"v3 bad metrics before missing profiles",
       [](Snapshot& c) { c.app.metrics->clockScale = 5; c.app.screenfit.reset(); }, std::string(system_metrics::kBadClockScaleText)},
      {"v3 without profiles", [](Snapshot& c) { c.app.screenfit.reset(); }, std::string(kNoProfilesText)},
      {"v3 bad profile", [](Snapshot& c) { c.app.screenfit->entries["Bad.exe"] = {}; }, kProfileFault},
      {"v2 without parts", [](Snapshot& c) { c = v2_copy(); }, ""},
      {"v2 with zoom", [](Snapshot& c) { c = v2_copy(); c.app.zoom = visual_capture::default_config(); }, std::string(kBadV2SchemaText)},
      {"v2 with profiles only", [](Snapshot& c) { c = v2_copy(); c.app.screenfit = screenfit::Profiles{}; }, std::string(kBadV2SchemaText)},
      {"v2 with bad legacy and zoom", [](Snapshot& c) { c = v2_copy(); c.app.zoom = visual_capture::default_config(); c.app.battery.corner = 9; },
       std::string(kBadLegacyBatteryText)},
  };
  for (const Case& test : cases) {
    // A fresh copy for each case, so that one case's damage can't decide the next one's answer.
    Snapshot copy = full_copy();
    test.change(copy);
    EXPECT_EQ(verdict(copy), test.expected) << test.name;
  }
}

TEST(ValidateBackupCopy, MetricsCheckedOnACopy) {
  Snapshot copy = full_copy();
  copy.app.metrics->intervalMs = 1234;  // a valid interval the check would snap
  const Snapshot before = copy;
  EXPECT_EQ(verdict(copy), "");
  // The interval must still be 1234: the snapped value may serve the check but must not reach the
  // caller's copy.
  EXPECT_EQ(copy, before);
}

// The whole settings text may take 524 288 bytes, not one more.
TEST(ValidateBackupCopy, SizeLimitAtTheByte) {
  Snapshot copy = v2_copy();
  copy.app.storage.clear();
  copy.app.storage["pylar-ui"] = json::Value(std::string());
  // Measures everything around the value, its two quotes included. Each 'x' then adds exactly one
  // byte, since it needs no escape, so filling up the difference lands on the limit.
  const std::size_t empty = serialize_app_settings(copy.app).size();
  copy.app.storage["pylar-ui"] = json::Value(std::string(kMaxSettingsBytes - empty, 'x'));
  // Without this the two verdicts below could pass while testing some other length.
  ASSERT_EQ(serialize_app_settings(copy.app).size(), kMaxSettingsBytes);
  EXPECT_EQ(verdict(copy), "");
  copy.app.storage["pylar-ui"] = json::Value(std::string(kMaxSettingsBytes - empty + 1, 'x'));
  EXPECT_EQ(verdict(copy), std::string(kUnsupportedCopyText));
}

// Settings far past the limit are refused like those one byte past it, and a copy whose escapes
// bring its text up to the limit still hands back its own text.
TEST(ValidateBackupCopy, FarPastAndUpToTheLimit) {
  Snapshot copy = full_copy();
  // A newline is escaped in JSON, so the written text is even longer than the three limits' worth
  // of characters.
  copy.app.storage["vision-profiles"] = json::Value(std::string(3 * kMaxSettingsBytes, '\n'));
  std::string text = "untouched";
  EXPECT_EQ(validate_backup_copy(copy, check_profiles, &text).value_or(""), std::string(kUnsupportedCopyText));
  EXPECT_EQ(text, "untouched");

  copy.app.storage["vision-profiles"] = json::Value(std::string());
  const std::size_t room = kMaxSettingsBytes - serialize_app_settings(copy.app).size();
  // Each quote is written as two bytes, a backslash and the quote, so half the room is enough.
  // With 101 bytes left, 50 quotes take 100 and one byte stays free.
  copy.app.storage["vision-profiles"] = json::Value(std::string(room / 2, '"'));
  // The sizes are unsigned: a text over the limit would wrap to a huge difference and fail here
  // too.
  ASSERT_LE(kMaxSettingsBytes - serialize_app_settings(copy.app).size(), 1u);
  ASSERT_EQ(validate_backup_copy(copy, check_profiles, &text).value_or(""), "");
  EXPECT_EQ(text, serialize_snapshot(copy));
}

// The text the check hands back is the copy's own compact text, byte for byte; a refused copy
// gets none.
TEST(ValidateBackupCopy, TextOfAnAcceptedCopy) {
  Snapshot v2 = v2_copy();
  // A two-byte UTF-8 letter, a quote and a newline, where a second way of writing the text would
  // most easily differ from serialize_snapshot.
  v2.app.storage["pylar-ui"] = json::Value("\xc3\xa9\"\n");
  for (const Snapshot& copy : {full_copy(), v2}) {
    // Declared inside the loop so the first copy's text can't be left over for the second.
    std::string text;
    ASSERT_EQ(validate_backup_copy(copy, check_profiles, &text).value_or(""), "");
    EXPECT_EQ(text, serialize_snapshot(copy));
  }
  Snapshot refused = full_copy();
  refused.v = 4;
  std::string text = "untouched";
  // A returned value means refusal, so true here says the copy was turned down.
  EXPECT_TRUE(validate_backup_copy(refused, check_profiles, &text));
  EXPECT_EQ(text, "untouched");
}

TEST(StripRestoredSettings, DropsAudioAndFixesLegacyParts) {
  AppSettings app = full_copy().app;
  app.storage["pylar-audio-v1"] = json::Value(json::Object{});
  app.storage["vision-profiles"] = json::Value(json::Array{});
  // Values unlike the defaults, or the comparisons below would hold even if nothing were reset.
  app.battery = {true, 50, 2};
  app.night = {1, 60, 120};
  strip_restored_settings(app);
  EXPECT_FALSE(app.storage.contains("pylar-audio-v1"));
  EXPECT_TRUE(app.storage.contains("vision-profiles"));
  EXPECT_EQ(app.battery, LegacyBattery{});
  EXPECT_EQ(app.night, LegacySchedule{});
  // Only the legacy parts are reset; the newer three must survive to be applied.
  EXPECT_TRUE(app.zoom && app.metrics && app.screenfit);
}

TEST(CopyIds, ExactlyThirtyTwoLowerHexDigits) {
  EXPECT_TRUE(is_copy_id("0123456789abcdef0123456789abcdef"));
  // One digit short, then one too many, an upper-case run, a letter past f, and nothing at all.
  EXPECT_FALSE(is_copy_id("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(is_copy_id("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(is_copy_id("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_copy_id("0123456789abcdeg0123456789abcdef"));
  EXPECT_FALSE(is_copy_id(""));
  std::array<std::uint8_t, 16> bytes{};
  // The first byte, 0x0f, shows that a leading zero is kept. The last is 15 * 17 + 15 = 270, which
  // the cast cuts to 0x0e.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17 + 0x0f);
  const std::string id = copy_id_from_bytes(bytes);
  EXPECT_EQ(id, "0f2031425364758697a8b9cadbecfd0e");
  EXPECT_TRUE(is_copy_id(id));
}

}  // namespace
}  // namespace cloud
