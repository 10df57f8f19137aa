// Compact and indented layout, string escapes and the f32/f64 number forms.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace {

std::string f32(float x) {
  std::string s;
  json::append_f32(s, x);
  return s;
}

std::string f64(double x) {
  std::string s;
  json::append_f64(s, x);
  return s;
}

TEST(Writer, F32UsesItsOwnShortestDigitsAndRanges) {
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},
      {3.0f, "3.0"},
      {86.0f, "86.0"},
      {0.25f, "0.25"},
      {12.5f, "12.5"},
      {-12.5f, "-12.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {0.000123f, "0.000123"},
      {1.5e-7f, "1.5e-7"},
      {2.5e20f, "2.5e+20"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1.0000001f, "1.0000001"},
      {16777215.0f, "16777215.0"},
      {123456.79f, "123456.79"},
      {-3.0f, "-3.0"},
      {9.999999e-7f, "9.999999e-7"},
      {99999990000000.0f, "9.999999e+13"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f32(value), text) << text;
}

TEST(Writer, F64UsesItsOwnRanges) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e20, "1e+20"},
      {-1.5, "-1.5"},
      {-0.0, "-0.0"},
      {1234.5678, "1234.5678"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {9007199254740991.0, "9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {-0.000015, "-0.000015"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f64(value), text) << text;
  // An f32 widened to f64 keeps the f64 digits of the widened value.
  EXPECT_EQ(f64(static_cast<double>(0.1f)), "0.10000000149011612");
}

// Every written number reads back to the same value in its own precision, and its layout follows
// from its decimal exponent.
TEST(Writer, NumbersRoundTripWithTheirLayout) {
  std::mt19937_64 random(7);
  auto check = [](const std::string& text, double back, int min_exponent, int max_exponent) {
    ASSERT_FALSE(text.empty());
    const size_t e = text.find('e');
    const double magnitude = std::fabs(back);
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    if (e == std::string::npos) {
      EXPECT_NE(text.find('.'), std::string::npos) << text;
      EXPECT_GE(exponent, min_exponent - 1) << text;
      EXPECT_LE(exponent, max_exponent + 1) << text;
    } else {
      EXPECT_TRUE(text[e + 1] == '+' || text[e + 1] == '-') << text;
      EXPECT_NE(text[e + 2], '0') << text;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    float f;
    uint32_t low = static_cast<uint32_t>(bits);
    std::memcpy(&f, &low, sizeof f);
    if (std::isfinite(f) && f != 0) {
      std::string text = f32(f);
      float back = 0;
      ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc()) << text;
      ASSERT_EQ(back, f) << text;
      check(text, back, -6, 12);
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d != 0) {
      std::string text = f64(d);
      double back = 0;
      ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc()) << text;
      ASSERT_EQ(back, d) << text;
      check(text, back, -5, 15);
    }
    // Values of ordinary size, where both notations meet.
    float moderate = std::ldexp(static_cast<float>(low % 1000000) / 1000000.0f + 0.5f, static_cast<int>(bits >> 58) - 25);
    std::string text = f32(moderate);
    float back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(back, moderate) << text;
    check(text, back, -6, 12);
  }
}

// The number forms as std::to_chars's shortest digits lay them out: the writer's forms before
// its digits came from Dragonbox, kept as the oracle of byte-for-byte equal text.
template <class F>
std::string to_chars_form(F value, int min_exponent, int max_exponent) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const F magnitude = std::fabs(value);
  const F plain_from = sizeof(F) == 4 ? F(1e-6f) : F(1e-5);
  const F exact_below = sizeof(F) == 4 ? F(16777216.0f) : F(9007199254740992.0);
  char text[64];
  if (magnitude >= plain_from && magnitude < exact_below) {
    char* t = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    std::string out(text, t);
    if (std::trunc(value) == value) out += ".0";
    return out;
  }
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  std::string scientific(text, end);
  std::string out;
  size_t p = 0;
  if (scientific[p] == '-') out += scientific[p++];
  std::string digits;
  for (; scientific[p] != 'e'; ++p)
    if (scientific[p] != '.') digits += scientific[p];
  const int exponent = std::stoi(scientific.substr(p + 1));
  const int count = static_cast<int>(digits.size());
  if (exponent >= min_exponent && exponent <= max_exponent) {
    if (exponent < 0) return out + "0." + std::string(-exponent - 1, '0') + digits;
    if (count > exponent + 1) return out + digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
    return out + digits + std::string(exponent + 1 - count, '0') + ".0";
  }
  out += digits[0];
  if (count > 1) out += "." + digits.substr(1);
  return out + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
}

std::string old_f32(float x) { return to_chars_form(x, -6, 12); }
std::string old_f64(double x) { return to_chars_form(x, -5, 15); }

// The edge values of a precision: its extremes, the powers of ten and two where notation, the
// exact integer range and the digit count change, and each one's neighbours.
template <class F>
std::vector<F> edge_values() {
  using limits = std::numeric_limits<F>;
  std::vector<F> centres = {limits::denorm_min(), limits::min(), limits::max(), limits::epsilon(), F(1), F(0.1),
                            F(1) / F(3), F(2) / F(3), F(16777216.0), F(9007199254740992.0)};
  for (int e = limits::min_exponent10 - 1; e <= limits::max_exponent10; ++e) {
    centres.push_back(static_cast<F>(std::pow(10.0L, e)));
    centres.push_back(static_cast<F>(5 * std::pow(10.0L, e)));
  }
  for (int e = limits::min_exponent - limits::digits; e < limits::max_exponent; ++e) centres.push_back(std::ldexp(F(1), e));
  std::vector<F> values;
  for (F centre : centres) {
    if (!std::isfinite(centre) || centre == 0) continue;
    F below = centre, above = centre;
    for (int k = 0; k < 3; ++k) {
      below = std::nextafter(below, F(0));
      above = std::nextafter(above, limits::infinity());
    }
    for (F v = below; v <= above && std::isfinite(v); v = std::nextafter(v, limits::infinity())) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  values.push_back(limits::infinity());
  values.push_back(limits::quiet_NaN());
  values.push_back(F(0));
  values.push_back(-F(0));
  return values;
}

TEST(Writer, NumberFormsAreTheShortestDigitsTextByteForByte) {
  for (float f : edge_values<float>()) ASSERT_EQ(f32(f), old_f32(f)) << old_f32(f);
  for (double d : edge_values<double>()) ASSERT_EQ(f64(d), old_f64(d)) << old_f64(d);
  std::mt19937_64 random(11);
  for (int i = 0; i < 400000; ++i) {
    const uint64_t bits = random();
    float f;
    const uint32_t low = static_cast<uint32_t>(bits);
    std::memcpy(&f, &low, sizeof f);
    ASSERT_EQ(f32(f), old_f32(f)) << old_f32(f);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    ASSERT_EQ(f64(d), old_f64(d)) << old_f64(d);
    // of ordinary size, with few digits, as settings hold them
    const float moderate = static_cast<float>(low % 2000000) / 1000.0f - 1000.0f;
    ASSERT_EQ(f32(moderate), old_f32(moderate)) << old_f32(moderate);
    ASSERT_EQ(f64(moderate), old_f64(moderate)) << old_f64(moderate);
  }
}

// The zoom settings benchmark's colour table (33 points, a graded look), written whole: the same
// text as the earlier forms give, through the reserved output of a list of fixed-size values.
TEST(Writer, ColourTableTextIsUnchanged) {
  std::vector<std::array<float, 3>> values;
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        float fr = r / 32.0f, fg = g / 32.0f, fb = b / 32.0f;
        values.push_back({fr * 0.92f + fg * 0.05f + 0.013f * fb, fg * 0.97f + 0.011f * fr, fb * 0.88f + 0.07f * fg});
      }
  std::string expected = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) expected += ',';
    expected += "[" + old_f32(values[i][0]) + "," + old_f32(values[i][1]) + "," + old_f32(values[i][2]) + "]";
  }
  expected += "]";
  EXPECT_EQ(json::write(values), expected);
  std::vector<std::optional<double>> doubles = {std::nullopt, 1e-300, -0.0, 123.456};
  EXPECT_EQ(json::write(doubles), "[null,1e-300,-0.0,123.456]");
  EXPECT_EQ(json::write_indented(std::vector<std::array<float, 2>>{{0.5f, -2.0f}}),
            "[\n  [\n    0.5,\n    -2.0\n  ]\n]");
}

TEST(Writer, NonFiniteNumbersAreNull) {
  EXPECT_EQ(f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(f64(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::write(json::Value(std::nan(""))), "null");
}

TEST(Writer, StringEscapes) {
  std::string s;
  json::append_string(s, std::string("tab\tquote\"back\\slash/\b\f\n\r\x01\x1f\x7f") + std::string(1, '\0'));
  EXPECT_EQ(s, R"("tab\tquote\"back\\slash/\b\f\n\r\u0001\u001f)" "\x7f" R"(\u0000")");
  EXPECT_EQ(json::write(json::Value("Привет, мир")), "\"Привет, мир\"");
}

TEST(Writer, CompactHasNoWhitespace) {
  auto v = json::parse(R"({ "d": {}, "c": null, "a": 1, "b": [1, 2.5], "e": [], "f": -3, "g": true })");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::write(*v), R"({"a":1,"b":[1,2.5],"c":null,"d":{},"e":[],"f":-3,"g":true})");
}

TEST(Writer, IndentedLayout) {
  auto v = json::parse(R"({"a":1,"b":[1,2],"c":{}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::write_indented(*v), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {}\n}");
  auto nested = json::parse(R"([{"x":[[]],"y":{"z":"w"}}, 1e2])");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(json::write_indented(*nested),
            "[\n  {\n    \"x\": [\n      []\n    ],\n    \"y\": {\n      \"z\": \"w\"\n    }\n  },\n  100.0\n]");
  EXPECT_EQ(json::write_indented(json::Value(json::Array{})), "[]");
}

TEST(Writer, ValueWrittenCompactReadsBackEqual) {
  const char* texts[] = {
      R"({"b":[1,-2,3.5,-0.0,1e300,"x\u0001"],"a":{"n":null,"t":true,"f":false}})",
      R"([18446744073709551615,-9223372036854775808,0.1,1e-7,123456789.125])",
      R"("Привет \"мир\"\n")",
  };
  for (const char* text : texts) {
    auto first = json::parse(text);
    ASSERT_TRUE(first.ok()) << text;
    auto again = json::parse(json::write(*first));
    ASSERT_TRUE(again.ok()) << json::write(*first);
    EXPECT_EQ(*first, *again) << text;
    auto indented = json::parse(json::write_indented(*first));
    ASSERT_TRUE(indented.ok());
    EXPECT_EQ(*first, *indented) << text;
  }
  EXPECT_EQ(json::write(*json::parse("1e2")), "100.0");
}

TEST(CommandArguments, WrapperTexts) {
  EXPECT_EQ(json::argument_error("apply_crosshair", "config", "missing field `customPath`"),
            "invalid args `config` for command `apply_crosshair`: missing field `customPath`");
  EXPECT_EQ(json::missing_argument_error("set_hotkeys", "settings"),
            "invalid args `settings` for command `set_hotkeys`: command set_hotkeys missing required key settings");
}

}  // namespace
