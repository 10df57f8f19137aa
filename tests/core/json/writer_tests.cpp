// Compact and indented layout, string escapes and the f32/f64 number forms.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <string>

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
