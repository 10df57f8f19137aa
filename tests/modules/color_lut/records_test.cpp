// The JSON form of a colour table, and the table's limits applied to what the readers accept.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "modules/color_lut/records.h"
#include "core/json/record_testing.h"

namespace color_lut {
namespace {

using namespace record_testing;

constexpr const char* kIncomplete = "LUT: нужен куб 2–33 с полным набором RGB";
constexpr const char* kBadDomain = "LUT: некорректный DOMAIN";
constexpr const char* kValueRange = "LUT: значения RGB должны быть в диапазоне 0–1";

// The text of a table of `size` points whose entries are all `entry`, with `count` entries.
std::string table_text(unsigned size, size_t count, const std::string& entry = "[0.5,0.25,1]",
                       const std::string& title = "t", const std::string& domain_max = "[1,1,1]") {
  // Entries and the maximum are pasted in as raw JSON, so a case can pass a triple of the wrong
  // length or a number like 1e39. The size and the count are independent, which lets them
  // disagree. The title is not escaped and must hold no quotes or backslashes.
  std::string text = R"({"title":")" + title + R"(","size":)" + std::to_string(size) +
                     R"(,"domainMin":[0,0,0],"domainMax":)" + domain_max + R"(,"values":[)";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + entry;
  return text + "]}";
}

TEST(LutJson, WrittenCompactInDeclarationOrder) {
  // The quotes in the title test the escaping, and the fractional maximum shows that 1.5 is
  // written beside whole numbers, which get ".0".
  Lut lut{"Тёплый \"фильм\"", 2, {0, 0, 0}, {1, 1, 1.5f}, {}};
  // Red runs from 0 to 1 in sevenths. 1/7 is written as 0.14285715, just enough digits to read
  // back as the same float, and 0.1 stays 0.1. The -0.0 is checked in the text because a float
  // comparison cannot tell it from 0.
  for (int i = 0; i < 8; ++i) lut.values.push_back({i / 7.0f, 0.1f, -0.0f});
  const std::string text = serialize_lut(lut);
  EXPECT_TRUE(text.starts_with(R"({"title":"Тёплый \"фильм\"","size":2,"domainMin":[0.0,0.0,0.0],)")) << text;
  EXPECT_NE(text.find(R"("domainMax":[1.0,1.0,1.5],"values":[[0.0,0.1,-0.0],[0.14285715,0.1,-0.0],)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"([1.0,0.1,-0.0]]})"));
  // What is written reads back the same from text and from a value.
  EXPECT_EQ(*deserialize_lut(text), lut);
  // Both readers are checked against the same table, since one works on text and the other on
  // parsed JSON.
  EXPECT_EQ(*lut_from_value(*json::parse(text)), lut);
}

TEST(LutJson, ReadingErrors) {
  // A table may also be an array of its five fields in order, hence the errors about length.
  // Columns count from 1 and point at where reading stopped: 62 is the closing brace of the first
  // object, 27 the sixth element of the overlong array. A size of 2.0 is refused although it is
  // whole.
  expect_text_errors<Lut>({
      {R"({"title":"x","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1]})", "missing field `values` at line 1 column 62"},
      {R"(["x",2,[0,0,0],[1,1,1]])", "invalid length 4, expected struct Lut with 5 elements at line 1 column 23"},
      {R"(["x",2,[0,0,0],[1,1,1],[],1])", "trailing characters at line 1 column 27"},
      {R"({"title":"x","size":2,"domainMin":[0,0],"domainMax":[1,1,1],"values":[]})",
       "invalid length 2, expected an array of length 3 at line 1 column 39"},
      {R"({"title":"x","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1],"values":[[1,1,1,1]]})",
       "trailing characters at line 1 column 80"},
      {R"({"title":"x","size":-2,"domainMin":[0,0,0],"domainMax":[1,1,1],"values":[]})",
       "invalid value: integer `-2`, expected u32 at line 1 column 22"},
      {R"({"title":"x","size":2.0,"domainMin":[0,0,0],"domainMax":[1,1,1],"values":[]})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 23"},
      {"5", "invalid type: integer `5`, expected struct Lut at line 1 column 1"},
  });
  // A parsed value has no position, so these texts carry no line or column. The length of an array
  // is known here, so one too long is reported with its length, 6, where the text reader only
  // meets trailing characters.
  expect_value_errors<Lut>({
      {R"({"title":"x","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1]})", "missing field `values`"},
      {R"(["x",2,[0,0,0],[1,1,1]])", "invalid length 4, expected struct Lut with 5 elements"},
      {R"(["x",2,[0,0,0],[1,1,1],[],1])", "invalid length 6, expected fewer elements in array"},
      {R"(["x",2,[0,0],[1,1,1],[]])", "invalid length 2, expected an array of length 3"},
      {R"(["x",2,[0,0,0],[1,1,1],[[1,1,1,1]]])", "invalid length 4, expected fewer elements in array"},
      {R"(["x",2,[0,0,0],[1,1,1],[5]])", "invalid type: integer `5`, expected an array of length 3"},
      {"5", "invalid type: integer `5`, expected struct Lut"},
  });
  // Unknown keys are skipped, even inside a table.
  EXPECT_EQ(read_both<Lut>(R"({"threshold":[1,{"a":2}],"title":"x","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1],"values":[]})").title,
            "x");
}

// The readers take any table of the right JSON types; the check then decides.
TEST(LutJson, LimitsAreTheChecksNotTheReaders) {
  // 80 letters of two bytes make 160 bytes, the longest title that passes; the ASCII cases show
  // the same limit with 160 and 161 letters.
  const std::string cyrillic_80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "ж";
    return s;
  }();
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> refusal;
  };
  for (const Case& c : {
           // Sizes 34, 1 and 0 come with exactly size cubed entries, so it is the size range that
           // refuses them, not the count. 1e39 is no reading error: it becomes an infinite float,
           // refused as a domain or as a value depending on where it stands. 1.0000001 is still
           // above 1 after rounding to a float.
           Case{"size 2, eight entries", table_text(2, 8), std::nullopt},
           Case{"size 33, full cube", table_text(33, 33 * 33 * 33, "[0.123457,0.5,1]"), std::nullopt},
           Case{"size 34, full cube", table_text(34, 34 * 34 * 34), kIncomplete},
           Case{"size 2, seven entries", table_text(2, 7), kIncomplete},
           Case{"size 1", table_text(1, 1), kIncomplete},
           Case{"size 0, no entries", table_text(0, 0), kIncomplete},
           Case{"title of 160 ASCII letters", table_text(2, 8, "[0,0,0]", std::string(160, 'a')), std::nullopt},
           Case{"title of 161 ASCII letters", table_text(2, 8, "[0,0,0]", std::string(161, 'a')), kIncomplete},
           Case{"title of 80 Cyrillic letters", table_text(2, 8, "[0,0,0]", cyrillic_80), std::nullopt},
           Case{"domain too narrow", table_text(2, 8, "[0,0,0]", "t", "[1,0.00005,1]"), kBadDomain},
           Case{"domain of infinity", table_text(2, 8, "[0,0,0]", "t", "[1,1e39,1]"), kBadDomain},
           Case{"-0.0 and exactly 1", table_text(2, 8, "[-0.0,1,1.0]"), std::nullopt},
           Case{"above 1 as an f32", table_text(2, 8, "[1.0000001,0,0]"), kValueRange},
           Case{"slightly negative", table_text(2, 8, "[0,-0.000001,0]"), kValueRange},
           Case{"1e39 reads as infinity", table_text(2, 8, "[0,0,1e39]"), kValueRange},
       }) {
    auto lut = deserialize_lut(c.text);
    // Reading must succeed even for the tables that are refused, so the refusal compared next
    // comes from validate_lut alone.
    ASSERT_TRUE(lut.ok()) << c.what << ": " << lut.error();
    EXPECT_EQ(validate_lut(*lut), c.refusal) << c.what;
  }
  // A triple of the wrong length is a reading error, not a check's refusal.
  EXPECT_EQ(deserialize_lut(table_text(2, 8, "[0,0]")).error(),
            "invalid length 2, expected an array of length 3 at line 1 column 77");
  // The value reader refuses a triple that is too long just as it does one that is too short, so
  // no fourth number is silently dropped.
  EXPECT_EQ(lut_from_value(*json::parse(table_text(2, 8, "[0,0,0,0]"))).error(),
            "invalid length 4, expected fewer elements in array");
}

}  // namespace
}  // namespace color_lut
