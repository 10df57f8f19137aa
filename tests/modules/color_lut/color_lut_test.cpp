/*
 * Checks the reading of .cube colour tables at four levels: a file on disk, a whole text, one
 * triple of number words, and the check of a finished table. Most texts are built by putting lines
 * before or after a small identity cube, and the result goes through refusal() or accepted(), so a
 * test compares either the exact error text or the table. Because the texts are compared whole,
 * the cases also pin which rule answers first when a text breaks several. Infinities and NaN get
 * through the number reader and are stopped later, by the domain or the value check. The file
 * tests need PYLARIX_SOURCE_DIR to find their fixtures.
 */
#include "modules/color_lut/color_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace color_lut {
namespace {

// The texts are written out again here, so a changed wording in the module fails these tests. One
// text can serve several rules: kIncomplete answers a missing size, too few values and a title of
// too many bytes.
const std::string kTooLarge = "LUT больше 6 МБ";
const std::string kNotUtf8 = "LUT: файл должен быть в кодировке UTF-8";
const std::string kUnreadable = "LUT: не удалось прочитать файл";
const std::string kBadDomainLine = "LUT: неверный DOMAIN";
const std::string kBadNumber = "LUT: неверное число RGB";
const std::string kRepeatedMin = "LUT: повторный DOMAIN_MIN";
const std::string kRepeatedMax = "LUT: повторный DOMAIN_MAX";
const std::string kBadSizeLine = "LUT: повторный или неверный размер";
const std::string kBadSize = "LUT: неверный размер";
const std::string kSizeRange = "Поддерживаются .cube размером от 2 до 33";
const std::string kNot3d = "Нужен 3D .cube без дополнительных директив";
const std::string kExtra = "LUT содержит лишние значения";
const std::string kIncomplete = "LUT: нужен куб 2–33 с полным набором RGB";
const std::string kBadDomain = "LUT: некорректный DOMAIN";
const std::string kValueRange = "LUT: значения RGB должны быть в диапазоне 0–1";

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The eight corners of the identity cube, red fastest.
const std::string kIdentityValues =
    "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// The header lands before the size line and must end with its own line feed, or it runs into
// LUT_3D_SIZE. Text appended to the result comes after the eighth value.
std::string identity_cube(const std::string& header = "") { return header + "LUT_3D_SIZE 2\n" + kIdentityValues; }

// An accepted table gives a text that equals none of the errors, so a wrong acceptance fails the
// comparison and shows the size. Tests that want only acceptance compare the first 8 characters,
// "accepted".
std::string refusal(const core::Result<Lut>& result) {
  if (result) return "accepted, size " + std::to_string(result->size);
  return result.error();
}

// ADD_FAILURE records the refusal but does not stop the test, which goes on with a default table.
// A caller that indexes the values must therefore ASSERT their count first.
Lut accepted(const core::Result<Lut>& result) {
  if (!result) ADD_FAILURE() << "refused: " << result.error();
  return result ? *result : Lut{};
}

// The function returns a value, so it cannot use ASSERT; without the variable it records a failure
// and falls back to the current folder instead of building a path from null.
std::filesystem::path fixture(const std::string& name) {
  const char* source = std::getenv("PYLARIX_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "PYLARIX_SOURCE_DIR is set by ctest";
  return std::filesystem::path(source ? source : ".") / "tests/modules/color_lut/fixtures" / name;
}

// The smallest table that passes the check: size 2 needs 2*2*2 = 8 values, and the domain keeps
// its defaults. The validation cases each start from it.
Lut valid_lut() {
  Lut lut;
  lut.title = "t";
  lut.size = 2;
  lut.values.assign(8, Rgb{0.5f, 0.5f, 0.5f});
  return lut;
}

// ---- files written for the tests

TEST(CubeFile, TwoPointIdentityWithNothingElse) {
  const Lut lut = accepted(read_cube_file(fixture("identity-2.cube")));
  EXPECT_EQ(lut.title, "Пользовательский LUT");
  EXPECT_EQ(lut.size, 2u);
  EXPECT_EQ(lut.domainMin, (Rgb{0, 0, 0}));
  EXPECT_EQ(lut.domainMax, (Rgb{1, 1, 1}));
  // An entry's index is r + 2g + 4b, so pure red is entry 1, pure green entry 2 and pure blue
  // entry 4.
  const std::vector<Rgb> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  EXPECT_EQ(lut.values, corners);
}

TEST(CubeFile, ThreePointsWithTitleDomainCommentsAndCrLf) {
  const Lut lut = accepted(read_cube_file(fixture("warm-film-3.cube")));
  EXPECT_EQ(lut.title, "Warm Film");
  EXPECT_EQ(lut.size, 3u);
  EXPECT_EQ(lut.domainMin, (Rgb{0, 0, 0}));
  // The three maxima differ, so a reader that mixed up the channels would be noticed.
  EXPECT_EQ(lut.domainMax, (Rgb{1, 2, 4}));
  // 3*3*3 = 27. The ASSERT guards the indexing below: with three points a green step is 3 entries
  // and a blue step 9, so the last corner is 2 + 2*3 + 2*9 = 26.
  ASSERT_EQ(lut.values.size(), 27u);
  EXPECT_EQ(lut.values[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(lut.values[1], (Rgb{0.5f, 0, 0}));  // red varies fastest
  EXPECT_EQ(lut.values[3], (Rgb{0, 0.45f, 0}));
  EXPECT_EQ(lut.values[26], (Rgb{1, 0.9f, 0.8f}));
}

TEST(CubeFile, BrokenFilesGetTheirTexts) {
  EXPECT_EQ(refusal(read_cube_file(fixture("lut-1d.cube"))), kNot3d);
  EXPECT_EQ(refusal(read_cube_file(fixture("seven-values.cube"))), kIncomplete);
  EXPECT_EQ(refusal(read_cube_file(fixture("nine-values.cube"))), kExtra);
  EXPECT_EQ(refusal(read_cube_file(fixture("repeated-domain.cube"))), kRepeatedMax);
  // The infinite value is read as a number, so the answer is the value range and not kBadNumber.
  EXPECT_EQ(refusal(read_cube_file(fixture("infinite-value.cube"))), kValueRange);
}

TEST(CubeFile, MissingOrOversizedFile) {
  EXPECT_EQ(refusal(read_cube_file(fixture("no-such.cube"))), kUnreadable);
  // On Linux a folder may open like a file and fail only when read; both failures must end in the
  // same text.
  EXPECT_EQ(refusal(read_cube_file(fixture(""))), kUnreadable);  // the folder itself

  const auto path = std::filesystem::temp_directory_path() /
                    ("pylarix-lut-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".cube");
  {
    // The block closes the stream, so the bytes are on disk before the file is read.
    std::ofstream out(path, std::ios::binary);
    const std::string body = identity_cube();
    // The cube, the run of '#' and the final line feed add up to kMaxCubeTextBytes + 1, one byte
    // over the limit. The filler starts on a new line and is a comment, so only the length can
    // cause the refusal.
    out << body << std::string(kMaxCubeTextBytes + 1 - body.size() - 1, '#') << '\n';
  }
  EXPECT_EQ(refusal(read_cube_file(path)), kTooLarge);
  std::filesystem::resize_file(path, kMaxCubeTextBytes);
  {
    // Opening with in and out together keeps the contents; out alone would empty the file. The
    // resize cut off the final line feed, so the last '#' is overwritten with one and the file is
    // exactly at the limit.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(kMaxCubeTextBytes - 1));
    out.put('\n');
  }
  EXPECT_EQ(accepted(read_cube_file(path)).size, 2u);
  std::filesystem::remove(path);
}

// ---- texts

TEST(CubeText, SizeLimitComesBeforeParsing) {
  std::string text = identity_cube("#\n");
  // The filler goes in behind the '#', so it lengthens the comment without changing the cube. The
  // text is first exactly at the limit, then one byte over.
  text.insert(1, kMaxCubeTextBytes - text.size(), 'x');
  ASSERT_EQ(text.size(), kMaxCubeTextBytes);
  EXPECT_EQ(accepted(parse_cube(text)).size, 2u);
  text.insert(1, "x");
  EXPECT_EQ(refusal(parse_cube(text)), kTooLarge);
  // These bytes are not UTF-8 either, yet the answer is the size: the length is checked before the
  // encoding.
  EXPECT_EQ(refusal(parse_cube(std::string(kMaxCubeTextBytes + 1, '\xFF'))), kTooLarge);
}

TEST(CubeText, HugeLinesAndWords) {
  // One line with a huge number of words is refused like a line of four: a data line has exactly
  // three.
  std::string words = "LUT_3D_SIZE 2\n";
  while (words.size() + 2 < kMaxCubeTextBytes) words += "0 ";
  EXPECT_EQ(refusal(parse_cube(words)), kNot3d);
  // substr(6) drops the first triple, "0 0 0" and its line feed, so the cube still has eight. The
  // long run of ones overflows to infinity, which the value check refuses.
  EXPECT_EQ(refusal(parse_cube("LUT_3D_SIZE 2\n0 0 " + std::string(5'000'000, '1') + "\n" +
                                 kIdentityValues.substr(6))),
            kValueRange);
  // Leading zeros do not count towards overflow: five million of them before the 2 still give size
  // 2.
  EXPECT_EQ(refusal(parse_cube("LUT_3D_SIZE " + std::string(5'000'000, '0') + "2\n" + kIdentityValues)).substr(0, 8),
            "accepted");
  EXPECT_EQ(refusal(parse_cube(std::string(5'000'000, '\n') + identity_cube())).substr(0, 8), "accepted");
}

TEST(CubeText, LayoutIsForgiving) {
  const std::string text =
      "\r\n"
      "   \t  \r\n"
      "  LUT_3D_SIZE\t2  \r\n"
      "0 0 0 # black\r\n"
      "\t1\t0\t0\n"
      "0\u00A00\u30001\r\r\n"  // lone returns and Unicode spaces split words too
      "# a comment line\n"
      "1 1 0\n"
      "0 0 1\n"
      "1 0 1\n"
      "0 1 1\n"
      "1 1 1";  // no line feed after the last line
  const Lut lut = accepted(parse_cube(text));
  ASSERT_EQ(lut.values.size(), 8u);
  EXPECT_EQ(lut.values[2], (Rgb{0, 0, 1}));
  EXPECT_EQ(lut.values[7], (Rgb{1, 1, 1}));
}

TEST(CubeText, Title) {
  struct Case {
    std::string line;
    std::string title;
  };
  // Each letter takes two bytes, so 80 of them are 160 bytes, which is also the longest title the
  // check accepts.
  const std::string cyrillic80 = [] { std::string s; for (int i = 0; i < 80; ++i) s += "ж"; return s; }();
  const std::string with_emoji = "\U0001F3AE game";
  for (const Case& c : {
           // Outer quotes go, however many, but spaces inside them stay; a bare TITLE gives an
           // empty title, not the default one. Long titles are cut to 80 characters, not bytes, so
           // 83 Cyrillic letters keep 80. The control-character literals are split in two because
           // \x would otherwise take the "be" of "bell" as further hex digits.
           Case{"TITLE \"Warm Film\"", "Warm Film"},
           Case{"TITLE Warm Film", "Warm Film"},
           Case{"TITLE \t \"  padded  \"  ", "  padded  "},
           Case{"TITLE \"\"quoted twice\"\"", "quoted twice"},
           Case{"TITLE", ""},
           Case{"TITLE \"Film\" # note", "Film"},
           Case{"TITLE " + std::string(100, 'a'), std::string(80, 'a')},
           Case{"TITLE " + cyrillic80 + "ёёё", cyrillic80},
           Case{"TITLE " + with_emoji, with_emoji},
           Case{"TITLE tab\x01" "bell", "tab\x01" "bell"},
       }) {
    EXPECT_EQ(accepted(parse_cube(identity_cube(c.line + "\n"))).title, c.title) << c.line;
  }
  // A second TITLE replaces the first, even after the values, whereas a repeated size or domain
  // line is an error.
  EXPECT_EQ(accepted(parse_cube(identity_cube("TITLE first\n") + "TITLE second\n")).title, "second");
  // 80 characters of three bytes each: 240 bytes, over the limit.
  std::string euros;
  // The cut leaves these 80 characters whole, since it counts characters; the check that follows
  // counts bytes and refuses them with the general text.
  for (int i = 0; i < 80; ++i) euros += "€";
  EXPECT_EQ(refusal(parse_cube(identity_cube("TITLE " + euros + "\n"))), kIncomplete);
}

TEST(CubeText, Sizes) {
  struct Case {
    std::string line;
    std::string error;
  };
  for (const Case& c : {
           // A number that fits 32 unsigned bits but lies outside 2 to 33 gets the range text, so
           // 4294967295 does and 4294967296 is a bad number. A line without exactly one word after
           // the keyword is refused as a line, before any number is read.
           Case{"LUT_3D_SIZE 34", kSizeRange},
           Case{"LUT_3D_SIZE 1", kSizeRange},
           Case{"LUT_3D_SIZE 0", kSizeRange},
           Case{"LUT_3D_SIZE 4294967295", kSizeRange},
           Case{"LUT_3D_SIZE 4294967296", kBadSize},
           Case{"LUT_3D_SIZE 99999999999999999999999999", kBadSize},
           Case{"LUT_3D_SIZE 17.0", kBadSize},
           Case{"LUT_3D_SIZE -2", kBadSize},
           Case{"LUT_3D_SIZE +", kBadSize},
           Case{"LUT_3D_SIZE ++2", kBadSize},
           Case{"LUT_3D_SIZE 2x", kBadSize},
           Case{"LUT_3D_SIZE 0x2", kBadSize},
           Case{"LUT_3D_SIZE \u0662", kBadSize},  // an Arabic-Indic digit two
           Case{"LUT_3D_SIZE", kBadSizeLine},
           Case{"LUT_3D_SIZE 2 2", kBadSizeLine},
       }) {
    EXPECT_EQ(refusal(parse_cube(c.line + "\n" + kIdentityValues)), c.error) << c.line;
  }
  // The second size line is refused although it repeats the same number, whether it comes before
  // the values or after them.
  EXPECT_EQ(refusal(parse_cube(identity_cube("LUT_3D_SIZE 2\n"))), kBadSizeLine);
  EXPECT_EQ(refusal(parse_cube(identity_cube() + "LUT_3D_SIZE 2\n")), kBadSizeLine);
  EXPECT_EQ(accepted(parse_cube("LUT_3D_SIZE +2\n" + kIdentityValues)).size, 2u);
  EXPECT_EQ(accepted(parse_cube("LUT_3D_SIZE 0002\n" + kIdentityValues)).size, 2u);
  EXPECT_EQ(refusal(parse_cube("LUT_3D_SIZE +17\n")), kIncomplete);  // read as 17, then no values
}

TEST(CubeText, LargestCube) {
  std::string text = "LUT_3D_SIZE 33\n";
  // 14 bytes a line make about 500 KB, well under the length limit, so the refusal of one more
  // triple below can only come from the count.
  for (int i = 0; i < 33 * 33 * 33; ++i) text += "0.25 0.5 0.75\n";
  const Lut lut = accepted(parse_cube(text));
  EXPECT_EQ(lut.size, 33u);
  EXPECT_EQ(lut.values.size(), 35937u);
  EXPECT_EQ(refusal(parse_cube(text + "1 1 1\n")), kExtra);
}

TEST(CubeText, KeywordsAndDataLines) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c : {
           // Keywords are case-sensitive, and before the size line a data line is refused like an
           // unknown directive. After it, an unknown word starts a data line: LUT_3D_INPUT_RANGE 0
           // 1 has three words and fails as a number, LUT_1D_INPUT_RANGE 0 1 2 has four and fails
           // as a line. So the word count is checked first, then the number of values, then the
           // numbers.
           Case{"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", kNot3d},
           Case{"title x\n" + identity_cube(), kNot3d},
           Case{"Title x\n" + identity_cube(), kNot3d},
           Case{"0 0 0\n" + identity_cube(), kNot3d},
           Case{"LUT_3D_INPUT_RANGE 0 1\n" + identity_cube(), kNot3d},
           Case{identity_cube("DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n") + "LUT_1D_SIZE 16\n", kNot3d},
           Case{"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 1\n" + kIdentityValues, kBadNumber},
           Case{"LUT_3D_SIZE 2\nLUT_1D_INPUT_RANGE 0 1 2\n" + kIdentityValues, kNot3d},
           Case{"LUT_3D_SIZE 2\n0 0\n", kNot3d},
           Case{"LUT_3D_SIZE 2\n0 0 0 0\n", kNot3d},
           Case{"LUT_3D_SIZE 2\n0 0 0x\n", kBadNumber},
           Case{"LUT_3D_SIZE 2\n0 0 0,5\n", kBadNumber},
           Case{"LUT_3D_SIZE 2\n0 \x01 0\n", kBadNumber},
           Case{"\x01\n" + identity_cube(), kNot3d},
           Case{"LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n", kIncomplete},
           Case{identity_cube() + "1 1 1\n", kExtra},
           Case{identity_cube() + "x y z w\n", kNot3d},
           Case{identity_cube() + "1 1 x\n", kExtra},  // the count is checked before the numbers
           Case{"", kIncomplete},
           Case{"\n\n  \n# only comments\n", kIncomplete},
           Case{"TITLE lonely\n", kIncomplete},
       }) {
    EXPECT_EQ(refusal(parse_cube(c.text)), c.error) << c.text.substr(0, 60);
  }
}

TEST(CubeText, Domains) {
  struct Case {
    std::string lines;
    std::string error;
  };
  for (const Case& c : {
           // A domain line needs exactly three numbers, and a repeat is refused even with equal
           // values. The maximum must exceed the minimum by at least 0.0001 in each channel, so 0
           // to 0.00005 is too narrow. 1e999 reads as infinity and is left for the domain check.
           Case{"DOMAIN_MIN 0 0\n", kBadDomainLine},
           Case{"DOMAIN_MAX 1 1 1 1\n", kBadDomainLine},
           Case{"DOMAIN_MIN\n", kBadDomainLine},
           Case{"DOMAIN_MIN 0 0 x\n", kBadNumber},
           Case{"DOMAIN_MIN 0 0 0\nDOMAIN_MIN 0 0 0\n", kRepeatedMin},
           Case{"DOMAIN_MAX 1 1 1\nDOMAIN_MAX 1 1 1\n", kRepeatedMax},
           Case{"DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 0.00005\n", kBadDomain},
           Case{"DOMAIN_MIN 0.5 0 0\nDOMAIN_MAX 0.25 1 1\n", kBadDomain},
           Case{"DOMAIN_MIN 1 1 1\n", kBadDomain},  // equal to the default maximum
           Case{"DOMAIN_MAX 1 1e999 1\n", kBadDomain},
           Case{"DOMAIN_MIN -inf 0 0\n", kBadDomain},
           Case{"DOMAIN_MIN 0 nan 0\n", kBadDomain},
       }) {
    EXPECT_EQ(refusal(parse_cube(identity_cube(c.lines))), c.error) << c.lines;
  }
  // Domains may come after the size and the values, and may be wide or negative.
  const Lut lut = accepted(parse_cube(identity_cube() + "DOMAIN_MAX 2 2 2\nDOMAIN_MIN -1 0.5 0\n"));
  EXPECT_EQ(lut.domainMin, (Rgb{-1, 0.5f, 0}));
  EXPECT_EQ(lut.domainMax, (Rgb{2, 2, 2}));
}

TEST(CubeText, ValueRange) {
  // Replaces the first line of the identity values, so the count stays eight and only the given
  // triple can be at fault.
  const auto with_first_value = [](const std::string& triple) {
    return "LUT_3D_SIZE 2\n" + triple + "\n" + kIdentityValues.substr(kIdentityValues.find('\n') + 1);
  };
  for (const std::string bad : {"1.0001 0 0", "0 -0.001 0", "0 0 nan", "inf 0 0", "1e999 0 0", "-inf 0 0",
                                "0 0 -1e999", "1.0000001 0 0"}) {
    EXPECT_EQ(refusal(parse_cube(with_first_value(bad))), kValueRange) << bad;
  }
  // The range is checked on the rounded float. 1.00000001 rounds to exactly 1 and passes, while
  // 1.0000001 above rounds to the next float, about 1.00000012, and is refused. Negative zero is
  // not below 0.
  for (const std::string good : {"1 0 -0", "1e-3 .5 1.", "+0.25 1e-999 -0.0", "1.00000001 0 0"}) {
    EXPECT_EQ(accepted(parse_cube(with_first_value(good))).size, 2u) << good;
  }
}

TEST(CubeText, NonUtf8BytesAreRefused) {
  // Besides stray and cut-off bytes, the list has overlong forms, a surrogate and a code point
  // past U+10FFFF, which a decoder that only looks at the lead byte would let through.
  for (const std::string bytes : {"\xFF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82", "\x80"}) {
    // A comment is no shelter: the encoding is checked over the whole text, ignored parts
    // included.
    EXPECT_EQ(refusal(parse_cube("# " + bytes + "\n" + identity_cube())), kNotUtf8);
    EXPECT_EQ(refusal(parse_cube(identity_cube("TITLE " + bytes + "\n"))), kNotUtf8);
  }
  EXPECT_EQ(refusal(parse_cube(identity_cube() + "\xE2\x82")), kNotUtf8);  // cut off at the end
  // The highest code point, U+10FFFF, and U+D7FF, the last one before the surrogates, are still
  // accepted.
  EXPECT_EQ(accepted(parse_cube(identity_cube("# \xF4\x8F\xBF\xBF \xED\x9F\xBF\n"))).size, 2u);
}

// ---- numbers

TEST(ParseRgb, NumberForms) {
  struct Case {
    std::string word;
    float value;
  };
  for (const Case& c : {
           // Too large is infinity and too small is zero, never an error, even when the exponent
           // itself would overflow an integer: 1e39 is past the largest float, about 3.4e38, and
           // 1e-50 is below the smallest. With a zero mantissa the exponent does not matter.
           Case{"0", 0.0f}, Case{"1", 1.0f}, Case{"+1", 1.0f}, Case{"-1", -1.0f}, Case{".5", 0.5f},
           Case{"5.", 5.0f}, Case{"0.1", 0.1f}, Case{"00.250", 0.25f}, Case{"1e3", 1000.0f},
           Case{"1E-3", 0.001f}, Case{"2.5e+1", 25.0f}, Case{"INF", kInf}, Case{"-Infinity", -kInf},
           Case{"+inf", kInf}, Case{"1e39", kInf}, Case{"-1e39", -kInf}, Case{"1e999", kInf},
           Case{"1e99999999999999999999", kInf}, Case{"3.4028235e38", std::numeric_limits<float>::max()},
           Case{"1e-50", 0.0f}, Case{"0.0000000000000000000000000000000000000000000000000001", 0.0f},
           Case{"1e-99999999999999999999", 0.0f}, Case{"0e999999", 0.0f},
       }) {
    const auto result = parse_rgb(c.word, "0", "0");
    ASSERT_TRUE(result) << c.word;
    EXPECT_EQ((*result)[0], c.value) << c.word;
  }
  // -0 equals 0 in a comparison, so the sign bit is looked at separately; an underflow such as
  // -1e-999 keeps its sign too.
  const Rgb minus_zero = parse_rgb("-0", "-0.0", "-1e-999").value();
  for (float v : minus_zero) EXPECT_TRUE(v == 0.0f && std::signbit(v));
  // NaN differs from itself and cannot go in the table of equal values above.
  for (const char* nan : {"nan", "NaN", "-nan", "+NAN"}) {
    EXPECT_TRUE(std::isnan(parse_rgb("0", nan, "0").value()[1])) << nan;
  }
}

TEST(ParseRgb, RefusedWords) {
  // The whole word must be a plain decimal number. strtof would take "0x10", " 1" and "nan(1)", so
  // it cannot simply stand in for this reader. Spaces are not trimmed either; parse_cube has
  // already split the line.
  for (const std::string word : {"", ".", "+", "-", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", "0x10", "1f",
                                 "1,5", "nan(1)", "infinit", "infinityy", "inf.", "in", "--1", "+-1",
                                 "1e5.5", "1e 5", " 1", "1 ", "\u0661", "\x01", "1\u00A0", "1_000"}) {
    const auto result = parse_rgb("0", "0", word);
    ASSERT_FALSE(result) << word;
    EXPECT_EQ(result.error(), kBadNumber) << word;
  }
}

// ---- the check alone, as the zoom settings use it

TEST(ValidateLut, RulesInOrder) {
  // The unchanged table must pass, otherwise the refusals below could come from the base and not
  // from the change.
  EXPECT_EQ(validate_lut(valid_lut()), std::nullopt);

  struct Case {
    const char* what;
    void (*change)(Lut&);
    std::optional<std::string> error;
  };
  for (const Case& c : {
           // Sizes 1 and 34 get a matching number of values, so only the size range can refuse
           // them. The cases that break two rules pin the order: size, count and title first, then
           // domain, then values. The bounds are exact: a width of 0.0001 passes, and the next
           // float above 1 does not.
           Case{"size 1", [](Lut& l) { l.size = 1; l.values.resize(1); }, kIncomplete},
           Case{"size 34", [](Lut& l) { l.size = 34; l.values.resize(34 * 34 * 34); }, kIncomplete},
           Case{"size 2^32-1", [](Lut& l) { l.size = 4294967295u; }, kIncomplete},
           Case{"seven values", [](Lut& l) { l.values.resize(7); }, kIncomplete},
           Case{"nine values", [](Lut& l) { l.values.resize(9); }, kIncomplete},
           Case{"title 161 bytes", [](Lut& l) { l.title.assign(161, 'a'); }, kIncomplete},
           Case{"title 160 bytes", [](Lut& l) { l.title.assign(160, 'a'); }, std::nullopt},
           Case{"size before domain", [](Lut& l) { l.size = 3; l.domainMin[0] = kNaN; }, kIncomplete},
           Case{"narrow domain", [](Lut& l) { l.domainMax[2] = 0.00005f; }, kBadDomain},
           Case{"domain exactly 0.0001", [](Lut& l) { l.domainMax = {0.0001f, 0.0001f, 0.0001f}; }, std::nullopt},
           Case{"reversed domain", [](Lut& l) { l.domainMin[1] = 2; }, kBadDomain},
           Case{"infinite minimum", [](Lut& l) { l.domainMin[0] = -kInf; }, kBadDomain},
           Case{"NaN maximum", [](Lut& l) { l.domainMax[0] = kNaN; }, kBadDomain},
           Case{"domain before values", [](Lut& l) { l.domainMax[0] = kNaN; l.values[0][0] = 2; }, kBadDomain},
           Case{"value above 1", [](Lut& l) { l.values[7][2] = std::nextafter(1.0f, 2.0f); }, kValueRange},
           Case{"value below 0", [](Lut& l) { l.values[3][1] = -0.000001f; }, kValueRange},
           Case{"NaN value", [](Lut& l) { l.values[0][0] = kNaN; }, kValueRange},
           Case{"infinite value", [](Lut& l) { l.values[0][0] = kInf; }, kValueRange},
           Case{"-0 and 1", [](Lut& l) { l.values[0] = {-0.0f, 1.0f, 0.0f}; }, std::nullopt},
       }) {
    // A fresh table for each case, so the changes do not add up.
    Lut lut = valid_lut();
    c.change(lut);
    EXPECT_EQ(validate_lut(lut), c.error) << c.what;
  }
}

}  // namespace
}  // namespace color_lut
