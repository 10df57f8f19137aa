// The metrics settings check: the ping host rule, interval snapping and every refusal in its
// order.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "modules/system_metrics/settings.h"

namespace {

using system_metrics::Field;
using system_metrics::Settings;

struct HostCase {
  std::string host;
  bool valid;
};

// A name of `length` bytes in labels of 59 or 60 letters.
std::string dotted(std::size_t length) {
  // Lays a dot on every 60th index, so the first label has 60 letters, the following ones 59, and
  // the last one the remainder. dotted(253) puts dots at 60, 120, 180 and 240 and ends in 12
  // letters. No label reaches 63, so the 253 and 254 cases differ in total length alone.
  std::string name(length, 'a');
  // Stopping before length - 1 keeps the last byte a letter, so the name cannot end in a dot. The
  // subtraction is unsigned, so `length` must be at least 1.
  for (std::size_t dot = 60; dot < length - 1; dot += 60) name[dot] = '.';
  return name;
}

class PingHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(PingHost, FollowsTheHostRule) {
  // The quotes in the message make leading and trailing blanks, and the empty host, visible in a
  // failure.
  EXPECT_EQ(system_metrics::ping_host_valid(GetParam().host), GetParam().valid) << "'" << GetParam().host << "'";
}

// Several rows come in pairs that pin a limit: labels of 63 and 64 letters, names of 253 and 254
// bytes, eight and nine IPv6 groups. A trailing dot is accepted after a name but refused after an
// IPv4 address, and "1.2.3" must not slip through as a name when it fails as an address.
INSTANTIATE_TEST_SUITE_P(
    Table, PingHost,
    ::testing::Values(HostCase{"1.1.1.1", true}, HostCase{"8.8.4.4", true}, HostCase{"255.255.255.255", true},
                      HostCase{"::1", true}, HostCase{"2001:db8::8a2e:370:7334", true}, HostCase{"::", true},
                      HostCase{"::ffff:192.0.2.1", true}, HostCase{"1:2:3:4:5:6:7:8", true},
                      HostCase{"example-host.local.", true}, HostCase{"localhost", true}, HostCase{"a", true},
                      HostCase{"xn--e1afmkfd.xn--p1ai", true}, HostCase{std::string(63, 'a') + ".com", true},
                      HostCase{dotted(253), true},
                      // refused
                      HostCase{"", false}, HostCase{".", false}, HostCase{"1.2.3", false}, HostCase{"300.1.1.1", false},
                      HostCase{"01.2.3.4", false}, HostCase{"1.2.3.4.", false}, HostCase{"host_name", false},
                      HostCase{"-host", false}, HostCase{"host-", false}, HostCase{"a..b", false},
                      HostCase{"host:8080", false}, HostCase{"1.1.1.1:53", false}, HostCase{"[::1]", false},
                      HostCase{"fe80::1%eth0", false}, HostCase{"1:2:3:4:5:6:7:8:9", false},
                      HostCase{"1::2::3", false}, HostCase{"https://example.com", false},
                      HostCase{"example.com/path", false}, HostCase{"exa mple.com", false},
                      HostCase{" example.com", false}, HostCase{"example.com ", false},
                      HostCase{std::string(64, 'a') + ".com", false},
                      HostCase{dotted(254), false},
                      HostCase{"пример.рф", false}, HostCase{"caf\xc3\xa9.fr", false}));

// The accepted intervals are 500, 1000, 2000 and 5000, and each midpoint belongs to the lower one:
// 750 gives 500 while 751 gives 1000, and 3500 gives 2000 while 3501 gives 5000. UINT64_MAX is
// there so that the distance arithmetic cannot wrap and pick a small interval.
TEST(Interval, SnapsToTheNearestOfFourWithTiesDown) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 500},     {500, 500},   {750, 500},   {751, 1000},  {1200, 1000},        {1500, 1000},
      {1501, 2000}, {3500, 2000}, {3501, 5000}, {5000, 5000}, {100000, 5000}, {UINT64_MAX, 5000}};
  for (auto [in, out] : cases) EXPECT_EQ(system_metrics::snap_interval(in), out) << in;
}

struct RefusalCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  std::string name;
  // Applied to a default-constructed Settings, so a case states only what departs from the
  // defaults. The "Defaults" case shows that those are accepted by themselves.
  std::function<void(Settings&)> change;
  std::string refusal;  // empty: accepted
};

class Validation : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Validation, RefusesWithTheFirstFailingRulesText) {
  Settings settings;
  GetParam().change(settings);
  auto refused = system_metrics::validate_settings(settings);
  if (GetParam().refusal.empty()) {
    // The message is evaluated only when the expectation fails, which is when `refused` holds a
    // text, so the dereference never meets an empty result.
    EXPECT_FALSE(refused) << *refused;
  } else {
    // Must be an ASSERT: the next line dereferences the result, which would be empty if the record
    // had been accepted.
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, GetParam().refusal);
  }
}

// Every ordered comparison with NaN is false, so a check written as "below the minimum or above
// the maximum" would accept it. The NaN cases hold the rules to refusing it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// One text covers the corner, the font, the opacity, the font size and the frame thresholds. A
// case expecting it shows that one of these rules refused, not which one, so such a case should
// break a single rule.
const std::string kLook = "Проверьте оформление и пороги метрик";

// Where two rules are broken, the expected text fixes which is checked first. Limits are tried on
// both sides where that matters: 1.6f is accepted and 1.61f refused for the clock scale. As a
// float, 1.6f lies slightly above the double 1.6, so comparing it with a double limit would refuse
// the accepted value.
INSTANTIATE_TEST_SUITE_P(
    Rules, Validation,
    ::testing::Values(
        RefusalCase{"Defaults", [](Settings&) {}, ""},
        RefusalCase{"BadHostBeforeAnything",
                    [](Settings& s) {
                      // Both the host and the corner are wrong here. Getting the host's text back
                      // shows that the host is checked before the looks.
                      s.pingHost = "host:1";
                      s.corner = "middle";
                    },
                    "Укажите имя хоста ASCII или IP, без порта, URL и пробелов (до 253 символов)"},
        RefusalCase{"Corner", [](Settings& s) { s.corner = "Top-Left"; }, kLook},
        RefusalCase{"FontTahoma", [](Settings& s) { s.font = "Tahoma"; }, kLook},
        RefusalCase{"FontCase", [](Settings& s) { s.font = "segoe ui"; }, kLook},
        RefusalCase{"FontConsolas", [](Settings& s) { s.font = "Consolas"; }, ""},
        RefusalCase{"OpacityNaN", [](Settings& s) { s.backgroundOpacity = kNaN; }, kLook},
        RefusalCase{"OpacityAbove", [](Settings& s) { s.backgroundOpacity = 100.5f; }, kLook},
        RefusalCase{"OpacityBounds", [](Settings& s) { s.backgroundOpacity = 0; }, ""},
        RefusalCase{"FontSizeLow", [](Settings& s) { s.fontSize = 9.99f; }, kLook},
        RefusalCase{"FontSizeHigh", [](Settings& s) { s.fontSize = 24; }, ""},
        RefusalCase{"DropPercent", [](Settings& s) { s.dropPercent = 76; }, kLook},
        RefusalCase{"FpsWarning", [](Settings& s) { s.fpsWarning = 0; }, kLook},
        RefusalCase{"CriticalAboveWarning",
                    [](Settings& s) {
                      // The warning is set explicitly so that the comparison does not depend on
                      // the default: 61 over 60 is refused, and the next case shows that equal
                      // values pass.
                      s.fpsWarning = 60;
                      s.fpsCritical = 61;
                    },
                    kLook},
        RefusalCase{"CriticalEqualWarning",
                    [](Settings& s) {
                      s.fpsWarning = 60;
                      s.fpsCritical = 60;
                    },
                    ""},
        RefusalCase{"CriticalNaN", [](Settings& s) { s.fpsCritical = kNaN; }, kLook},
        RefusalCase{"CustomXAlone", [](Settings& s) { s.customX = 0.5f; }, ""},
        RefusalCase{"CustomX", [](Settings& s) { s.customX = 1.01f; }, "Некорректная координата X оверлея"},
        RefusalCase{"CustomYNaN", [](Settings& s) { s.customY = kNaN; }, "Некорректная координата Y оверлея"},
        RefusalCase{"ClockScaleTop", [](Settings& s) { s.clockScale = 1.6f; }, ""},
        RefusalCase{"ClockScaleAbove", [](Settings& s) { s.clockScale = 1.61f; }, "Некорректный масштаб часов (0.75–1.6)"},
        RefusalCase{"ClockScaleLow", [](Settings& s) { s.clockScale = 0.7f; }, "Некорректный масштаб часов (0.75–1.6)"},
        RefusalCase{"ClockX", [](Settings& s) { s.clockX = -0.1f; }, "Некорректная координата X часов"},
        RefusalCase{"ClockY", [](Settings& s) { s.clockY = 2; }, "Некорректная координата Y часов"},
        RefusalCase{"EmptyHoldKeyWithHoldOff",
                    [](Settings& s) {
                      // The hold key is checked even while holding is switched off, so an empty
                      // key cannot be stored for later.
                      s.holdOnly = false;
                      s.holdKey = "";
                    },
                    "Используйте букву, цифру, F1–F24, Space, Mouse4 или Mouse5"},
        RefusalCase{"OverlayTwice", [](Settings& s) { s.overlay = {Field::cpu, Field::cpu}; },
                    "Повторяющиеся или лишние показатели"},
        RefusalCase{"OverlayEight",
                    [](Settings& s) {
                      // Breaks two rules at once, eight entries and `frames` twice. Both share one
                      // text, so this case does not tell them apart.
                      s.overlay = {Field::frames, Field::cpu, Field::ram,  Field::gpu,
                                   Field::gpuTemp, Field::vram, Field::ping, Field::frames};
                    },
                    "Повторяющиеся или лишние показатели"},
        RefusalCase{"OverlayAllSeven",
                    [](Settings& s) {
                      s.overlay = {Field::frames, Field::cpu, Field::ram, Field::gpu, Field::gpuTemp, Field::vram, Field::ping};
                    },
                    ""},
        RefusalCase{"OverlayEmpty", [](Settings& s) { s.overlay.clear(); }, "" }),
    [](const auto& info) { return info.param.name; });

// Validation also rewrites the record it is given. 3500 is a tie and goes down to 2000, and
// "JetBrains Mono" is accepted but replaced by "Segoe UI", unlike "Tahoma", which is refused.
TEST(Validation, NormalisesIntervalAndFontInPlace) {
  Settings settings;
  settings.intervalMs = 3500;
  settings.font = "JetBrains Mono";
  ASSERT_FALSE(system_metrics::validate_settings(settings));
  EXPECT_EQ(settings.intervalMs, 2000u);
  EXPECT_EQ(settings.font, "Segoe UI");
}

TEST(Validation, ARefusedRecordAfterTheSnapKeepsItsFont) {
  // The interval is snapped before the looks are checked; the font only after the positions.
  Settings settings;
  // A tie that snaps to 500, so the changed value proves that the snap ran even though the record
  // is refused afterwards. Callers cannot take a refused record to be untouched.
  settings.intervalMs = 750;
  settings.font = "Arial";
  settings.clockY = 5;
  ASSERT_TRUE(system_metrics::validate_settings(settings));
  EXPECT_EQ(settings.intervalMs, 500u);
  EXPECT_EQ(settings.font, "Arial");
}

}  // namespace
