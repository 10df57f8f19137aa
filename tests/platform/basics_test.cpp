/*
 * Compares whole strings: the text built for Windows and POSIX error codes, and UTF-8 converted to
 * UTF-16 and back. The cases share no state, so each pins its own wording or replacement count.
 */
#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/utf16.h"

namespace platform {
namespace {

TEST(ErrorText, WindowsCodesCarryWindowsMessages) {
  struct Case {
    std::int32_t code;
    const char* message;
  };
  // The last case is a code without a system text: the number itself stands in for it, and the
  // suffix is still added.
  for (const Case& c : {Case{2, "The system cannot find the file specified. (os error 2)"},
                        Case{5, "Access is denied. (os error 5)"},
                        Case{183, "Cannot create a file when that file already exists. (os error 183)"},
                        Case{1400, "Invalid window handle. (os error 1400)"},
                        Case{4242, "Unknown error 4242 (os error 4242)"}}) {
    const Error error = windows_error(c.code);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(ErrorText, PosixCodesCarryStrerror) {
  EXPECT_EQ(posix_error(2).message, "No such file or directory (os error 2)");
  EXPECT_EQ(posix_error(28).message, "No space left on device (os error 28)");
}

TEST(Utf16, RoundTripsEveryPlane) {
  const std::string text = "Pylarix — Прицел 🎯 ü";
  const std::u16string units = to_utf16(text);
  // 20 characters, of which only the emoji lies above U+FFFF: 19 + 2 = 21 units.
  EXPECT_EQ(units.size(), 21u);  // the emoji takes a surrogate pair
  EXPECT_EQ(from_utf16(units), text);
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(from_utf16(u"ab\xD83C"), "ab\xEF\xBF\xBD");    // a lone high surrogate at the end
  EXPECT_EQ(from_utf16(u"\xDC00x"), "\xEF\xBF\xBDx");     // a lone low surrogate
  // The literals are split because a hex escape takes every hex digit after it, so an unsplit
  // "\xFFb" would swallow the b.
  EXPECT_EQ(to_utf16("a\xFF" "b"), u"a\xFFFD" "b");       // a byte that starts nothing
  EXPECT_EQ(to_utf16("\xC0\xAF"), u"\xFFFD\xFFFD");       // an overlong form
  // One replacement for each byte, not one for the whole broken sequence.
  EXPECT_EQ(to_utf16("\xE2\x82"), u"\xFFFD\xFFFD");       // cut short
}

}  // namespace
}  // namespace platform
