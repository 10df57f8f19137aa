// Reading text into a Value: every syntax error text with its position, numbers, strings, nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.h"

namespace {

// Gives the error text, or "(read)" when the text parses, so a case that wrongly succeeds fails
// its comparison with a readable value instead of touching a missing error.
std::string error_of(const std::string& text) {
  auto result = json::parse(text);
  return result.ok() ? "(read)" : result.error();
}

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(TextReader, SyntaxErrorsCarryTheirPosition) {
  // Errors at the end of the text give the column of the last byte, while a wrong byte is counted
  // itself: "nul" ends at column 3, and "nulla" fails on its fifth byte. Invalid UTF-8 inside a
  // string is reported at the closing quote, so the two-byte case gives column 4 and the
  // three-byte case column 5. A byte order mark is not skipped.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"n", "EOF while parsing a value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulla", "trailing characters at line 1 column 5"},
      {"truz", "expected ident at line 1 column 4"},
      {"faz", "expected ident at line 1 column 3"},
      {"True", "expected value at line 1 column 1"},
      {"falsea", "trailing characters at line 1 column 6"},
      {"+", "expected value at line 1 column 1"},
      {".", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"00", "invalid number at line 1 column 2"},
      {"0x80", "trailing characters at line 1 column 2"},
      {"0.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1.e1", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1a", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"\"", "EOF while parsing a string at line 1 column 1"},
      {"\"lol", "EOF while parsing a string at line 1 column 4"},
      {"\"lol\"a", "trailing characters at line 1 column 6"},
      {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83Cx\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD83C\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[]a", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"{1", "key must be a string at line 1 column 2"},
      {"{ \"a\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{}a", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"a\":1},", "trailing characters at line 1 column 8"},
      {"[1]\r\n\t x", "trailing characters at line 2 column 3"},
      {"{\n  \"a\": [\n    1,\n    tru\n  ]\n}", "expected ident at line 5 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << "text: " << c.text;
}

TEST(TextReader, WhitespaceAroundTheValueIsAccepted) {
  auto v = json::parse(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n\n  ");
  ASSERT_TRUE(v.ok()) << v.error();
  // Writing the value back drops the whitespace, which shows that none of it ended up in the
  // value.
  EXPECT_EQ(json::write(*v), "{\"a\":[1,2]}");
  // Form feed and other Unicode spaces are not whitespace.
  EXPECT_EQ(error_of("\f1"), "expected value at line 1 column 1");
}

// The limit is checked as a container opens, so the error points at the 129th bracket whether or
// not the closing brackets follow. Arrays and objects are each taken to exactly 128 levels.
TEST(TextReader, NestingLimitIs128OpenContainers) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(ok).ok());
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_TRUE(json::parse(objects + "1" + std::string(128, '}')).ok());
  EXPECT_EQ(error_of(std::string(129, '[') + std::string(129, ']')), "recursion limit exceeded at line 1 column 129");
  // Deep nesting far beyond the limit fails the same way instead of exhausting the stack.
  EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

// The kind follows from how the number is written and whether it fits, not from its value alone:
// "5.0" and "5e0" are non-integers although they equal 5. An integer beyond 2^64 - 1 or below
// -2^63 becomes a double instead of an error. "-0" is a double too, since an integer zero would
// lose its sign.
TEST(TextReader, IntegersStayApartFromNonIntegers) {
  struct Case {
    const char* text;
    json::Value::Kind kind;
  };
  const Case cases[] = {
      {"0", json::Value::Kind::unsigned_integer},
      {"18446744073709551615", json::Value::Kind::unsigned_integer},
      {"18446744073709551616", json::Value::Kind::number},
      {"-9223372036854775808", json::Value::Kind::signed_integer},
      {"-9223372036854775809", json::Value::Kind::number},
      {"-0", json::Value::Kind::number},
      {"5.0", json::Value::Kind::number},
      {"5e0", json::Value::Kind::number},
      {"-1", json::Value::Kind::signed_integer},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    // Has to stop the test rather than just record a failure, because the next line reads through
    // v.
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(*json::parse("18446744073709551615")->as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(*json::parse("-9223372036854775808")->as_signed(), INT64_MIN);
  // The sign bit is tested because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(*json::parse("-0")->as_double()));
  // 18446744073709551616 is 2^64, which a double holds exactly, so nothing is lost to rounding
  // here.
  EXPECT_EQ(*json::parse("18446744073709551616")->as_double(), 18446744073709551616.0);
  // Equality looks at the kind as well, so 1 and 1.0 are different values.
  EXPECT_NE(json::parse("1").value(), json::parse("1.0").value());
}

// The comparisons are exact on purpose: a result one unit off in the last place would pass a
// tolerance. The second and third inputs are the smallest normal and the largest finite double.
TEST(TextReader, NonIntegersAreRoundedCorrectly) {
  EXPECT_EQ(*json::parse("0.1")->as_double(), 0.1);
  EXPECT_EQ(*json::parse("2.2250738585072014e-308")->as_double(), 2.2250738585072014e-308);
  EXPECT_EQ(*json::parse("1.7976931348623157e308")->as_double(), 1.7976931348623157e308);
  // 9007199254740993 is 2^53 + 1, halfway between the doubles 2^53 and 2^53 + 2; the one with the
  // even last bit is 2^53.
  EXPECT_EQ(*json::parse("9007199254740993.0")->as_double(), 9007199254740992.0);  // ties to even
  // Underflow is zero, not an error; a huge negative exponent too.
  EXPECT_EQ(*json::parse("1e-400")->as_double(), 0.0);
  // This exponent does not fit in 32 bits; if it wrapped while being read, the result could become
  // large or fail as out of range.
  EXPECT_EQ(*json::parse("1e-99999999999999")->as_double(), 0.0);
  // A negative number too small for a double becomes -0.0, not plain zero.
  EXPECT_TRUE(std::signbit(*json::parse("-1e-400")->as_double()));
  // Zero digits stay zero under any exponent, so this is not "number out of range" as it is for
  // "100e777777777777777777777777777".
  EXPECT_EQ(*json::parse("0e99999999999999")->as_double(), 0.0);
  EXPECT_EQ(*json::parse("1E+2")->as_double(), 100.0);
}

TEST(TextReader, StringsAreUnescaped) {
  // The raw literal hands the backslashes to the reader untouched. The pair D83D DE00 joins as
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as the four bytes F0 9F 98 80. Hex digits
  // are accepted in either case.
  auto v = json::parse(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u20AC\uD83D\uDE00")");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v->as_string(), "a\"b\\c/d\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(*json::parse("\"Привет\"")->as_string(), "Привет");
  // The expected string is built by length, since a plain literal would end at the zero byte and
  // compare as empty.
  EXPECT_EQ(*json::parse(R"("\u0000")")->as_string(), std::string(1, '\0'));
}

// Keys are ordered by their bytes, so "B" (0x42) comes before "a" (0x61), "ab" follows its prefix
// "a", and the Cyrillic letter, whose first byte is 0xD1, comes last. The repeated "a" appears
// once, with 5 replacing 2.
TEST(TextReader, ObjectKeepsMembersInKeyOrderAndTheLastRepeatedValue) {
  auto v = json::parse(R"({"b": 1, "a": 2, "ab": 3, "B": 4, "a": 5, "я": 6, "z": 7})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(json::write(*v), R"({"B":4,"a":5,"ab":3,"b":1,"z":7,"я":6})");
}

}  // namespace
