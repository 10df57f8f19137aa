#include "core/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unicode {
namespace {

TEST(Utf8, Validity) {
  for (const std::string good : {"", "plain", "ж", "€", "\U0001F3AE", "\U0010FFFF", "\uD7FF", "\uE000"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  for (const std::string bad : {"\x80", "\xBF", "\xC0\xAF", "\xC1\x81", "\xC2", "\xC2\x41", "\xE0\x9F\xBF",
                                "\xED\xA0\x80", "\xED\xBF\xBF", "\xE2\x82", "\xE2\x41\x82", "\xF0\x8F\xBF\xBF",
                                "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFE", "\xFF", "ok\xE2\x82\xACok\xC3"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
}

TEST(WhiteSpace, TrimsEveryUnicodeWhiteSpaceAndNothingElse) {
  const std::vector<std::string> spaces = {
      "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A",
      "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const std::string& s : spaces) {
    EXPECT_EQ(trim_white_space(s + "x" + s + s), "x") << testing::PrintToString(s);
  }
  // Not White_Space: zero-width space, byte-order mark, information separators, Mongolian vowel separator.
  for (const std::string not_space : {"\u200B", "\uFEFF", "\x1C", "\x1F", "\u180E"}) {
    EXPECT_EQ(trim_white_space(not_space + "x"), not_space + "x") << testing::PrintToString(not_space);
  }
  // A broken sequence before a real no-break space: only the space goes.
  EXPECT_EQ(trim_white_space("x\xE2\u00A0"), "x\xE2");
}

TEST(WhiteSpace, TakeWord) {
  std::string_view rest = "  one\ttwo\u3000three\u00A0 ";
  std::vector<std::string_view> words;
  for (std::string_view w = take_word(rest); !w.empty(); w = take_word(rest)) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_TRUE(rest.empty());
}

TEST(Characters, FirstCharactersCountsCodePoints) {
  EXPECT_EQ(first_characters("абв", 2), "аб");
  EXPECT_EQ(first_characters("a\U0001F3AEb", 2), "a\U0001F3AE");
  EXPECT_EQ(first_characters("ab", 5), "ab");
  EXPECT_EQ(first_characters("ab", 0), "");
}

TEST(AsciiCase, OnlyTheCapitalLatinLettersChange) {
  const std::string latin1_capitals("\xC0\xC9\xD6\xDE", 4);  // a locale-aware lower-case would change them
  const struct {
    std::string text;
    std::string lower;
  } cases[] = {
      {"Pylarix.EXE", "pylarix.exe"},
      {"AZaz09", "azaz09"},
      {"@[`{", "@[`{"},  // the bytes beside both alphabets
      {"ПРИВЕТ Ä", "ПРИВЕТ Ä"},
      {latin1_capitals, latin1_capitals},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(ascii_lower(each.text), each.lower) << each.text;
    EXPECT_TRUE(equal_ignoring_ascii_case(each.text, each.lower)) << each.text;
  }
}

TEST(AsciiCase, ComparisonIgnoresNothingButThatCase) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Length", "CONTENT-length"));
  EXPECT_FALSE(equal_ignoring_ascii_case("content-length", "content-lengths"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // one bit apart, as A and a are
  EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Ä", "ä"));
}

}  // namespace
}  // namespace unicode
