// Reading text into a Value: every syntax error text with its position, numbers, strings, nesting.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace {

// The reading error of json::parse, which the one-pass compact copy must give as well.
std::string error_of(const std::string& text) {
  auto result = json::parse(text);
  auto copied = json::compact(text);
  EXPECT_EQ(copied.ok() ? "(read)" : copied.error(), result.ok() ? "(read)" : result.error()) << text;
  return result.ok() ? "(read)" : result.error();
}

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(TextReader, SyntaxErrorsCarryTheirPosition) {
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
  EXPECT_EQ(json::write(*v), "{\"a\":[1,2]}");
  // Form feed and other Unicode spaces are not whitespace.
  EXPECT_EQ(error_of("\f1"), "expected value at line 1 column 1");
}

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
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(*json::parse("18446744073709551615")->as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(*json::parse("-9223372036854775808")->as_signed(), INT64_MIN);
  EXPECT_TRUE(std::signbit(*json::parse("-0")->as_double()));
  EXPECT_EQ(*json::parse("18446744073709551616")->as_double(), 18446744073709551616.0);
  EXPECT_NE(json::parse("1").value(), json::parse("1.0").value());
}

TEST(TextReader, NonIntegersAreRoundedCorrectly) {
  EXPECT_EQ(*json::parse("0.1")->as_double(), 0.1);
  EXPECT_EQ(*json::parse("2.2250738585072014e-308")->as_double(), 2.2250738585072014e-308);
  EXPECT_EQ(*json::parse("1.7976931348623157e308")->as_double(), 1.7976931348623157e308);
  EXPECT_EQ(*json::parse("9007199254740993.0")->as_double(), 9007199254740992.0);  // ties to even
  // Underflow is zero, not an error; a huge negative exponent too.
  EXPECT_EQ(*json::parse("1e-400")->as_double(), 0.0);
  EXPECT_EQ(*json::parse("1e-99999999999999")->as_double(), 0.0);
  EXPECT_TRUE(std::signbit(*json::parse("-1e-400")->as_double()));
  EXPECT_EQ(*json::parse("0e99999999999999")->as_double(), 0.0);
  EXPECT_EQ(*json::parse("1E+2")->as_double(), 100.0);
}

TEST(TextReader, StringsAreUnescaped) {
  auto v = json::parse(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u20AC\uD83D\uDE00")");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v->as_string(), "a\"b\\c/d\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(*json::parse("\"Привет\"")->as_string(), "Привет");
  EXPECT_EQ(*json::parse(R"("\u0000")")->as_string(), std::string(1, '\0'));
}

TEST(TextReader, ObjectKeepsMembersInKeyOrderAndTheLastRepeatedValue) {
  auto v = json::parse(R"({"b": 1, "a": 2, "ab": 3, "B": 4, "a": 5, "я": 6, "z": 7})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(json::write(*v), R"({"B":4,"a":5,"ab":3,"b":1,"z":7,"я":6})");
}

// A value passed on as it came keeps each object's members in the order of its text, at every
// depth, a repeated key in its first place with its last value; the other writers still put the
// members in byte order, and the order is no part of the value's equality.
TEST(AsReceived, KeepsTheTextsOrderWhereTheOtherWritersSortIt) {
  struct Case {
    std::string text;
    std::string as_received;
    std::string sorted;
  };
  const Case cases[] = {
      {R"({"b": 1, "a": 2, "ab": 3, "B": 4, "a": 5, "я": 6, "z": 7})", R"({"b":1,"a":5,"ab":3,"B":4,"я":6,"z":7})",
       R"({"B":4,"a":5,"ab":3,"b":1,"z":7,"я":6})"},
      {R"({"items":[{"title":"x","values":{"vibrance":24,"sharpness":14,"clarity":10,"highlightTemperature":6}}],"more":false})",
       R"({"items":[{"title":"x","values":{"vibrance":24,"sharpness":14,"clarity":10,"highlightTemperature":6}}],"more":false})",
       R"({"items":[{"title":"x","values":{"clarity":10,"highlightTemperature":6,"sharpness":14,"vibrance":24}}],"more":false})"},
      {R"([{"z": {"y": [], "x": {}}}, {"b": null, "a": [{"d": 0, "c": 0}]}])", R"([{"z":{"y":[],"x":{}}},{"b":null,"a":[{"d":0,"c":0}]}])",
       R"([{"z":{"x":{},"y":[]}},{"a":[{"c":0,"d":0}],"b":null}])"},
      {R"({"a": 1, "a": 2, "a": 3})", R"({"a":3})", R"({"a":3})"},
      {R"({"\\": 3, "\u0022": 1, "!": 2, "\u0021": 4})", R"({"\\":3,"\"":1,"!":4})", R"({"!":4,"\"":1,"\\":3})"},
      {R"([1, 2.50, "s"])", R"([1,2.5,"s"])", R"([1,2.5,"s"])"},
  };
  for (const Case& c : cases) {
    auto received = json::parse_as_received(c.text);
    ASSERT_TRUE(received.ok()) << c.text << ": " << received.error();
    EXPECT_EQ(json::write(json::AsReceived{*received}), c.as_received) << c.text;
    // the value itself and the other writers are as they were
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(*received, *parsed) << c.text;
    EXPECT_EQ(json::write(*received), c.sorted) << c.text;
    EXPECT_EQ(json::write(*parsed), c.sorted) << c.text;
    EXPECT_EQ(json::write_indented(*received), json::write_indented(*parsed)) << c.text;
    EXPECT_EQ(*json::compact(c.text), c.sorted) << c.text;
    // parse() notes no order: passed on, its objects come out sorted
    EXPECT_EQ(json::write(json::AsReceived{*parsed}), c.sorted) << c.text;
  }
  EXPECT_EQ(json::write_indented(json::AsReceived{*json::parse_as_received(R"({"b":[1],"a":{}})")}),
            "{\n  \"b\": [\n    1\n  ],\n  \"a\": {}\n}");
  EXPECT_EQ(json::parse_as_received("{\"a\": }").error(), "expected value at line 1 column 7");
}

struct Passing {
  json::AsReceived passed;
  json::Value plain;
};
const json::Record<Passing>& json_record(const Passing*) {
  static const json::Record<Passing> record =
      json::Record<Passing>("Passing").field("passed", &Passing::passed).field("plain", &Passing::plain);
  return record;
}

// The order goes with the value (copies, a command argument, a field read from text) but not beyond
// it, and members put in after the reading follow the noted ones in byte order.
TEST(AsReceived, OrderGoesWithTheValueAndNoFurther) {
  json::Value read = *json::parse_as_received(R"({"c": 1, "a": 2, "b": 3})");
  json::Value copy = read;
  json::Object& members = *copy.as_object();
  members.erase("a");
  members["0"] = 4;
  members["d"] = 5;
  EXPECT_EQ(json::write(json::AsReceived{copy}), R"({"c":1,"b":3,"0":4,"d":5})");
  EXPECT_EQ(json::write(json::AsReceived{read}), R"({"c":1,"a":2,"b":3})");
  EXPECT_EQ(json::write(json::AsReceived{json::Object{{"b", 1}, {"a", 2}}}), R"({"a":2,"b":1})");

  // as a command argument: the argument's own order
  auto argument = json::argument<json::AsReceived>(*json::parse_as_received(R"({"preset":{"title":"t","game":"g"}})"), "c", "preset");
  ASSERT_TRUE(argument.ok()) << argument.error();
  EXPECT_EQ(json::write(*argument), R"({"title":"t","game":"g"})");

  // a field of a record read from text; the field after it is read as every other value is
  auto record = json::read<Passing>(R"({"passed": {"b": {"y": 1, "x": 2}, "a": 1}, "plain": {"b": {"y": 1, "x": 2}, "a": 1}})");
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(json::write(*record), R"({"passed":{"b":{"y":1,"x":2},"a":1},"plain":{"a":1,"b":{"x":2,"y":1}}})");
  EXPECT_EQ(json::write(json::AsReceived{record->plain}), R"({"a":1,"b":{"x":2,"y":1}})");
  auto list = json::read<std::vector<json::AsReceived>>(R"([{"b": 1, "a": 2}, {"d": 1, "c": 2}])");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(json::write(*list), R"([{"b":1,"a":2},{"d":1,"c":2}])");
}

// The compact copy writes what parsing and then writing the value writes, whatever the order of
// the keys, their repeats, escapes and number forms.
TEST(CompactCopy, WritesWhatParseAndWriteWould) {
  struct Case {
    std::string text;
    std::string compact;
  };
  const Case cases[] = {
      {" [ ] ", "[]"},
      {"{ }", "{}"},
      {"[1, -2, 18446744073709551616, -9223372036854775809, -0, 5e0, 1E+2, 0.10, 1e-400, 2.50e1]",
       "[1,-2,1.8446744073709552e+19,-9.223372036854776e+18,-0.0,5.0,100.0,0.1,0.0,25.0]"},
      {R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\uD83D\uDE00\u0001")", R"("a\"b\\c/d\b\f\n\r\tAé😀\u0001")"},
      {R"({"b": 1, "a": 2, "ab": 3, "B": 4, "a": 5, "я": 6, "z": 7})", R"({"B":4,"a":5,"ab":3,"b":1,"z":7,"я":6})"},
      {R"({"a": 1, "a": 2, "a": 3})", R"({"a":3})"},
      // Keys compare unescaped: '"' (0x22) stands before '\' (0x5c) but after '!'.
      {R"({"\\": 3, "\u0022": 1, "!": 2, "\u0021": 4})", R"({"!":4,"\"":1,"\\":3})"},
      // Nested objects are put in order on their own, inside a parent that is put in order too.
      {R"({"z": {"y": [{"b": 1, "a": {"d": 0, "c": 0}}], "x": null}, "a": [true, false]})",
       R"({"a":[true,false],"z":{"x":null,"y":[{"a":{"c":0,"d":0},"b":1}]}})"},
      {"{\n  \"presets\": [\n    {\n      \"gap\": 4,\n      \"opacity\": 0.85\n    }\n  ]\n}",
       R"({"presets":[{"gap":4,"opacity":0.85}]})"},
  };
  for (const Case& c : cases) {
    auto copied = json::compact(c.text);
    ASSERT_TRUE(copied.ok()) << c.text << ": " << copied.error();
    EXPECT_EQ(*copied, c.compact) << c.text;
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(*copied, json::write(*parsed)) << c.text;
  }
}

TEST(CompactCopy, AgreesWithParseAndWriteOnGeneratedDocuments) {
  std::mt19937_64 random(2024);
  const char* keys[] = {"a", "b", "B", "ab", "é", "\\u0061", "a\\\"", ""};
  auto space = [&] { return std::string(random() % 3, " \n\t"[random() % 3]); };
  // Random values nested up to five levels, with random whitespace and repeated, unordered keys.
  std::function<std::string(int)> text_of = [&](int depth) -> std::string {
    switch (depth > 3 ? random() % 4 : random() % 6) {
      case 0: return (random() & 1) ? "true" : "null";
      case 1: return std::to_string(static_cast<int64_t>(random() % 2001) - 1000);
      case 2:
        return std::to_string(random() % 1000) + "." + std::to_string(random() % 100) + "e" +
               std::to_string(static_cast<int>(random() % 40) - 20);
      case 3: return std::string("\"") + keys[random() % 8] + "\"";
      case 4: {
        std::string t = "[" + space();
        for (int n = static_cast<int>(random() % 4); n > 0; --n) t += text_of(depth + 1) + space() + (n > 1 ? "," : "");
        return t + "]";
      }
      default: {
        std::string t = "{" + space();
        for (int n = static_cast<int>(random() % 5); n > 0; --n) {
          t += std::string("\"") + keys[random() % 8] + "\"" + space() + ":" + text_of(depth + 1) + (n > 1 ? "," : "");
        }
        return t + space() + "}";
      }
    }
  };
  for (int n = 0; n < 3000; ++n) {
    const std::string text = text_of(0);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    auto copied = json::compact(text);
    ASSERT_TRUE(copied.ok()) << text << ": " << copied.error();
    ASSERT_EQ(*copied, json::write(*parsed)) << text;
    // Noting the order changes neither the value nor what the other writers make of it; passed
    // on, the same value comes back.
    auto received = json::parse_as_received(text);
    ASSERT_TRUE(received.ok()) << text;
    ASSERT_EQ(json::write(*received), *copied) << text;
    const std::string passed = json::write(json::AsReceived{*received});
    ASSERT_EQ(*json::parse(passed), *parsed) << text;
    ASSERT_EQ(json::write(json::AsReceived{*json::parse_as_received(passed)}), passed) << text;
  }
}

float f32_from_text(const std::string& text) {
  auto direct = json::read<float>(text);
  EXPECT_TRUE(direct.ok()) << text << ": " << direct.error();
  // A command argument is parsed first and read from the value: it must round the same way.
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  auto from_value = json::from_value<float>(*parsed);
  EXPECT_TRUE(from_value.ok()) << text;
  EXPECT_EQ(std::bit_cast<uint32_t>(*from_value), std::bit_cast<uint32_t>(*direct)) << text;
  return direct.ok() ? *direct : std::numeric_limits<float>::quiet_NaN();
}

float f32_after(float f) { return std::nextafter(f, std::numeric_limits<float>::infinity()); }

// Each text is rounded to the nearest f32 at once; rounding its nearest f64 again would miss the
// cases whose f64 lands on the midpoint between two f32 values.
TEST(TextReader, F32FieldsRoundOnce) {
  const float one_up = f32_after(1.0f);
  const float min_subnormal = std::numeric_limits<float>::denorm_min();
  struct Case {
    std::string text;
    float expected;
  };
  const Case cases[] = {
      // Midpoint 1 + 2^-24: above it, exactly on it (ties to even), below it.
      {"1.00000005960464477539062500000001", one_up},
      {"1.000000059604644775390625", 1.0f},
      {"1.00000005960464477539062499999999", 1.0f},
      // Seventeen digits whose nearest f64 is that midpoint, from either side.
      {"1.0000000596046448", one_up},
      {"1.0000000596046447", 1.0f},
      // Midpoint 1 + 3 * 2^-24 lies under an odd f32: ties go up to the even one.
      {"1.000000178813934326171875", 1.0f + 4 * 0x1p-24f},
      {"1.000000178813934326171874999", 1.0f + 2 * 0x1p-24f},
      // Subnormal range: half the smallest subnormal ties to zero, a little more rounds up.
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625e-46", 0.0f},
      {"7.006492321624085354618647916449580656401309709382578858785341419448955413429303007433190941810607910156251e-46", min_subnormal},
      {"1.401298464324817e-45", min_subnormal},
      {"-1.0000000596046448", -one_up},
      // Ordinary numbers and integers.
      {"0.1", 0.1f},
      {"0.30000001192092896", 0.3f},
      {"16777217", 16777216.0f},
      {"16777219", 16777220.0f},
      {"-0.0", -0.0f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
  };
  for (const auto& c : cases) {
    float got = f32_from_text(c.text);
    EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected))
        << c.text << ": got " << got << ", expected " << c.expected;
  }
}

// The reader's own conversion against std::from_chars on many generated numbers: short and long
// significands, near and far exponents, and texts on and around f32 midpoints.
TEST(TextReader, NumbersAgreeWithCorrectRounding) {
  std::mt19937_64 random(12345);
  auto check = [](const std::string& text) {
    double d = 0;
    float f = 0;
    auto rd = std::from_chars(text.data(), text.data() + text.size(), d);
    auto rf = std::from_chars(text.data(), text.data() + text.size(), f);
    if (rd.ec != std::errc{} || rf.ec != std::errc{}) return;
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << text;
    ASSERT_EQ(v->to_double(), d) << text;
    ASSERT_EQ(std::bit_cast<uint32_t>(f32_from_text(text)), std::bit_cast<uint32_t>(f)) << text;
  };
  char buffer[64];
  for (int n = 0; n < 200000; ++n) {
    int digits = 1 + static_cast<int>(random() % 20);
    std::string text = (random() & 1) ? "-" : "";
    text += static_cast<char>('1' + random() % 9);
    for (int k = 1; k < digits; ++k) text += static_cast<char>('0' + random() % 10);
    int point = static_cast<int>(random() % (digits + 1));
    if (point > 0 && point < digits) text.insert(text.size() - (digits - point), ".");
    else if (point == 0) text = (text[0] == '-' ? "-0." + text.substr(1) : "0." + text);
    if (random() % 3 == 0) text += "e" + std::to_string(static_cast<int>(random() % 90) - 50);
    check(text);
  }
  for (int n = 0; n < 50000; ++n) {
    float f = std::bit_cast<float>(static_cast<uint32_t>(random() % 0x7f000000u));
    double midpoint = (static_cast<double>(f) + static_cast<double>(f32_after(f))) / 2;
    for (int precision : {9, 16, 17, 25}) {
      std::snprintf(buffer, sizeof buffer, "%.*e", precision, midpoint);
      check(buffer);
    }
  }
}

// f32 fields in a list, where a short "0.ddd" number takes its own quick way: each one the f32
// nearest to its text, as std::from_chars finds it, with the sign, leading zeros, an exponent or
// more digits than the quick way takes, and texts close to f32 midpoints.
TEST(TextReader, F32ListAgreesWithCorrectRounding) {
  std::mt19937_64 random(2024);
  std::vector<std::string> texts;
  char buffer[64];
  for (int n = 0; n < 100000; ++n) {
    std::string text = (random() % 4 == 0) ? "-0." : "0.";
    if (random() % 5 == 0) text += std::string(random() % 4, '0');
    const int digits = 1 + static_cast<int>(random() % 10);
    for (int k = 0; k < digits; ++k) text += static_cast<char>('0' + random() % 10);
    if (random() % 7 == 0) text += (random() & 1 ? "e" : "E") + std::to_string(static_cast<int>(random() % 9) - 4);
    texts.push_back(text);
    // a printed midpoint between two f32 in (0, 1), cut to few digits
    const float f = std::bit_cast<float>(static_cast<uint32_t>(0x30000000u + random() % 0x0f800000u));
    const double midpoint = (static_cast<double>(f) + static_cast<double>(f32_after(f))) / 2;
    std::snprintf(buffer, sizeof buffer, "%.*f", 1 + static_cast<int>(random() % 9), midpoint);
    texts.push_back(buffer);
  }
  std::string list = "[";
  for (size_t i = 0; i < texts.size(); ++i) list += (i ? "," : "") + texts[i];
  list += "]";
  auto read = json::read<std::vector<float>>(list);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    float expected = 0;
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
    ASSERT_EQ(std::bit_cast<uint32_t>((*read)[i]), std::bit_cast<uint32_t>(expected)) << texts[i];
  }
  // the quick way's errors are the whole way's
  EXPECT_EQ(json::read<std::vector<float>>("[0.5.5,                1]").error(),
            "expected `,` or `]` at line 1 column 5");
  EXPECT_EQ(json::read<std::vector<float>>("[0.,                   1]").error(), "invalid number at line 1 column 4");
  EXPECT_EQ(json::read<std::vector<float>>("[-0.25e,                1]").error(), "invalid number at line 1 column 8");
}

// The digits are taken in runs of up to eight bytes: a number read where its digits stop anywhere
// in a run, at the end of the text or before any following byte, is the same number, and a
// misplaced byte after its digits is the same error at the same place.
TEST(TextReader, DigitRunsStopAnywhere) {
  const std::string followers[] = {"", "]", ",0]", " ]", "\n]", "e1]", "E-2]", ".5]"};
  std::mt19937_64 random(99);
  for (int n = 0; n < 20000; ++n) {
    const int integer_digits = static_cast<int>(random() % 21);
    const int fraction_digits = static_cast<int>(random() % 21);
    std::string text = (random() & 1) ? "-" : "";
    if (integer_digits == 0) {
      text += "0";
    } else {
      text += static_cast<char>('1' + random() % 9);
      for (int k = 1; k < integer_digits; ++k) text += static_cast<char>('0' + random() % 10);
    }
    if (fraction_digits) {
      text += '.';
      // leading zeros too, which the reader skips before the significant digits
      const int zeros = random() % 4 == 0 ? static_cast<int>(random() % 10) : 0;
      text += std::string(static_cast<size_t>(zeros), '0');
      for (int k = 0; k < fraction_digits; ++k) text += static_cast<char>('0' + random() % 10);
    }
    const json::Value alone = *json::parse(text);
    for (const std::string& follower : followers) {
      if (follower.empty()) continue;
      const std::string in_array = "[" + text + follower;
      if (follower[0] == '.' && fraction_digits) {
        // a second point: the error stands on it
        EXPECT_EQ(error_of(in_array), "expected `,` or `]` at line 1 column " + std::to_string(text.size() + 2)) << in_array;
        continue;
      }
      auto read = json::parse(in_array);
      ASSERT_TRUE(read.ok()) << in_array << ": " << read.error();
      if (follower[0] == 'e' || follower[0] == 'E' || follower[0] == '.') {
        const json::Value joined = *json::parse(text + follower.substr(0, follower.size() - 1));
        EXPECT_EQ((*read->as_array())[0], joined) << in_array;
      } else {
        EXPECT_EQ((*read->as_array())[0], alone) << in_array;
      }
    }
    // bytes that are no digits, on both sides of '0' and '9' and beyond ASCII
    for (const char stop : {'/', ':', 'a', '\x80', '\xb9', '\xff'}) {
      const std::string bad = "[" + text + stop + "]";
      EXPECT_EQ(error_of(bad), error_of("[" + std::string(text.size(), '1') + stop + "]")) << bad;
    }
  }
  EXPECT_EQ(f32_from_text("0.12345678"), 0.12345678f);
  EXPECT_EQ(f32_from_text("12345678.5"), 12345678.0f);
  EXPECT_EQ(*json::parse("[99999999,123456789012345678]")->as_array(),
            (json::Array{json::Value(uint64_t{99999999}), json::Value(uint64_t{123456789012345678})}));
}

}  // namespace
