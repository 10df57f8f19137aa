/*
 * Checks validate_hotkey with two tables, one of key texts it accepts and one of texts it refuses,
 * and then with texts of a million characters. An accepted row must give the virtual key and the
 * modifier bits, a refused row the exact error text. Both row types print through print_text, so
 * control bytes and broken UTF-8 in a key text show up escaped in the test output. The refused
 * rows also fix the order of the checks, because several of them hold more than one mistake and
 * name the error that must win.
 */
#include "modules/visual_capture/hotkey.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

namespace visual_capture {
namespace {

// Key texts as test names: printable ASCII as it is, every other byte as \xNN.
void print_text(const std::string& text, std::ostream* out) {
  static const char digits[] = "0123456789ABCDEF";
  *out << '"';
  // The bytes are taken as unsigned: a signed char of 0xFF would be negative and the shift would
  // index outside the digits. Here 0xFF gives 15 and 15, printed as \xFF.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      *out << c;
    } else {
      *out << "\\x" << digits[c >> 4] << digits[c & 15];
    }
  }
  *out << '"';
}

// The rows show the modifier bits: Ctrl is 1, Shift 2 and Alt 4, so Shift+Alt+Q expects 6 and all
// three together 7.
struct Accepted {
  std::string text;
  std::uint32_t virtual_key;
  std::uint32_t modifiers;
  // GoogleTest finds this friend by argument-dependent lookup and uses it to print the parameter
  // in place of a dump of the struct.
  friend void PrintTo(const Accepted& c, std::ostream* out) { print_text(c.text, out); }
};

class HotkeyAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(HotkeyAccepted, GivesCodeAndModifiers) {
  const Accepted& c = GetParam();
  const auto result = validate_hotkey(c.text);
  // Fatal, because the lines below read through the result. The error is streamed only when the
  // assertion fails, so error() isn't called on a success.
  ASSERT_TRUE(result) << c.text << " -> " << result.error();
  EXPECT_EQ(result->virtual_key, c.virtual_key) << c.text;
  EXPECT_EQ(result->modifiers, c.modifiers) << c.text;
}

// Function keys count up from F1 at 0x70, so F8 is 0x70 + 7 = 0x77 and F24 is 0x87. Letters give
// their upper-case ASCII code in either case, and a lone F is the letter. Leading zeros don't
// change a number: F08 is F8.
INSTANTIATE_TEST_SUITE_P(Table, HotkeyAccepted, testing::Values(
    Accepted{"F8", 0x77, 0},
    Accepted{"F1", 0x70, 0},
    Accepted{"F24", 0x87, 0},
    Accepted{"F08", 0x77, 0},
    Accepted{"f12", 0x7B, 0},
    Accepted{"F000000000000000000000000000009", 0x78, 0},
    Accepted{"F", 0x46, 0},
    Accepted{"f", 0x46, 0},
    Accepted{"a", 0x41, 0},
    Accepted{"Z", 0x5A, 0},
    Accepted{"0", 0x30, 0},
    Accepted{"9", 0x39, 0},
    Accepted{"space", 0x20, 0},
    Accepted{"SPACE", 0x20, 0},
    Accepted{"Mouse4", 0x05, 0},
    Accepted{"mouse5", 0x06, 0},
    Accepted{"Ctrl+F8", 0x77, 1},
    Accepted{"F8+Ctrl", 0x77, 1},
    Accepted{"ctrl + f8", 0x77, 1},
    Accepted{"  Control\t+\tF8  ", 0x77, 1},
    Accepted{"Shift+Alt+Q", 0x51, 6},
    Accepted{"Ctrl+X", 0x58, 1},
    Accepted{"Shift+X", 0x58, 2},
    Accepted{"Ctrl+Shift+Alt+X", 0x58, 7},
    Accepted{"Alt+Shift+Ctrl+x", 0x58, 7},
    Accepted{"Ctrl+Shift+Y", 0x59, 3},
    // Unicode white space around a piece: no-break space, ideographic space, next line.
    Accepted{"\u00A0Ctrl\u3000+\u0085F9", 0x78, 1}));

struct Refused {
  std::string text;
  std::string error;
  friend void PrintTo(const Refused& c, std::ostream* out) { print_text(c.text, out); }
};

class HotkeyRefused : public testing::TestWithParam<Refused> {};

TEST_P(HotkeyRefused, GivesText) {
  const Refused& c = GetParam();
  const auto result = validate_hotkey(c.text);
  ASSERT_FALSE(result) << c.text;
  // The text is compared whole, so a reworded message has to be changed in the constants below
  // too.
  EXPECT_EQ(result.error(), c.error) << c.text;
}

const std::string kRepeated = "Модификатор клавиши повторяется";
const std::string kReserved = "Ctrl+Shift+X оставлена для аварийного скрытия";
const std::string kNoKey = "Выберите клавишу Zoom";
const std::string kUnsupported = "Используйте букву, цифру, F1–F24, Space, Mouse4 или Mouse5";
const std::string kSeveral = "Выберите одну основную клавишу";
const std::string kUnknown = "Неизвестная клавиша Zoom";

// Pieces are judged from left to right. Only the exact set Ctrl+Shift with X is reserved:
// Ctrl+Shift+Alt+X stands in the accepted table with modifiers 7.
INSTANTIATE_TEST_SUITE_P(Table, HotkeyRefused, testing::Values(
    Refused{"", kUnsupported},
    Refused{"   ", kUnsupported},
    Refused{"Ctrl+", kUnsupported},
    Refused{"+A", kUnsupported},
    Refused{"Ctrl++A", kUnsupported},
    Refused{"Ctrl+Shift", kNoKey},
    Refused{"Alt", kNoKey},
    Refused{"Ctrl+Control+A", kRepeated},
    Refused{"shift+SHIFT+A", kRepeated},
    Refused{"A+B", kSeveral},
    Refused{"A+B+", kSeveral},  // the empty last piece is never reached
    Refused{"F8+Space", kSeveral},
    Refused{"Ctrl+Shift+X", kReserved},
    Refused{"ctrl+shift+x", kReserved},
    Refused{"Shift+Ctrl+X", kReserved},
    Refused{"Control + Shift + X", kReserved},
    Refused{"F0", kUnknown},
    Refused{"F25", kUnknown},
    Refused{"Fx", kUnknown},
    Refused{"F-1", kUnknown},
    Refused{"F+1", kSeveral},  // "+" splits: F and 1 are two letters
    Refused{"F 8", kUnknown},
    Refused{"F4294967304", kUnknown},  // 2^32 + 8: overflow, not F8
    Refused{"F99999999999999999999999", kUnknown},
    Refused{"F\u00A08", kUnknown},
    Refused{"Tab", kUnsupported},
    Refused{"Esc", kUnsupported},
    Refused{"Num1", kUnsupported},
    Refused{"Win+A", kUnsupported},
    Refused{"Ctrl Shift", kUnsupported},
    Refused{"Ctrl Shift+A", kUnsupported},
    Refused{"\u00C4", kUnsupported},  // one letter, but not ASCII
    Refused{"\u0410", kUnsupported},
    Refused{"\x01", kUnsupported},
    Refused{std::string("\0", 1), kUnsupported},
    Refused{"\xFF", kUnsupported},
    Refused{"F\xFF", kUnknown},
    Refused{"Ctrl+\xC3", kUnsupported},
    Refused{"-", kUnsupported},
    // The first error ends the parse.
    Refused{"Ctrl+Ctrl+", kRepeated},
    Refused{"Tab+Ctrl+Ctrl", kUnsupported},
    Refused{"F0+A+B", kUnknown}));

// Length alone is no error. A million zeros before the 8 still read as F8, while the rows of plus
// signs and of spaces are refused for their empty first piece.
TEST(Hotkey, LongTextsAreReadWithoutTrouble) {
  EXPECT_EQ(validate_hotkey(std::string(1'000'000, '+')).error(), kUnsupported);
  EXPECT_EQ(validate_hotkey(std::string(1'000'000, 'A')).error(), kUnsupported);
  EXPECT_EQ(validate_hotkey("F" + std::string(1'000'000, '0') + "8").value(), (Hotkey{0x77, 0}));
  EXPECT_EQ(validate_hotkey(std::string(1'000'000, ' ') + "+").error(), kUnsupported);
}

}  // namespace
}  // namespace visual_capture
