// The channel's texts: the collector's command line, the token, Base64, the lines each side
// reads and the line reader's limits.
#include <gtest/gtest.h>

#include <array>
#include <deque>

#include "modules/fps_broker/channel.h"

namespace fps_broker {
namespace {

using Args = std::vector<std::string>;
// The hex text of the 16 bytes 00, 11, 22 up to ff, 32 digits in all.
const std::string kToken = "00112233445566778899aabbccddeeff";

TEST(Token, LowerCaseHexHighDigitFirst) {
  std::array<std::uint8_t, kTokenBytes> bytes{};
  // Multiplying by 0x11 gives bytes whose two digits are equal, so this pattern cannot show which
  // digit is written first. The A5 fill below does, as swapped digits would read 5a.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  EXPECT_EQ(token_text(bytes), kToken);
  bytes.fill(0xA5);
  EXPECT_EQ(token_text(bytes), "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5");
  EXPECT_TRUE(is_token(kToken));
  // Tokens are written in lower case but accepted in either.
  EXPECT_TRUE(is_token("00112233445566778899AABBCCDDEEFF"));
  EXPECT_FALSE(is_token(kToken.substr(1)));
  EXPECT_FALSE(is_token(kToken + "0"));
  EXPECT_FALSE(is_token("g0112233445566778899aabbccddeeff"));
}

// The second argument is the largest value allowed, itself included. Leading zeros and one plus
// sign are fine; spaces, a minus sign and digits outside ASCII are not.
TEST(Decimal, OptionalPlusDigitsNoOverflow) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},          {"+1234", 1234},    {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"00042", 42},     {"", std::nullopt}, {"+", std::nullopt},         {"-", std::nullopt},
      {"-1", std::nullopt}, {"1 2", std::nullopt}, {" 1", std::nullopt}, {"++1", std::nullopt},
      {"1x", std::nullopt}, {"\xd9\xa1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text, 0xFFFFFFFFu), c.value) << c.text;
  EXPECT_EQ(parse_decimal("65535", 0xFFFF), 65535u);
  EXPECT_EQ(parse_decimal("65536", 0xFFFF), std::nullopt);
}

// Builds the parameter text and reads it back, so the writer and the parser must agree on the
// order: target, port, token, parent.
TEST(HelperRequest, ParameterTextReadsBack) {
  const std::string text = helper_parameters(0, 50123, kToken, 4321);
  EXPECT_EQ(text, "--pylar-fps-helper 0 50123 " + kToken + " 4321");
  Args args = {"pylarix.exe"};
  // Splits at each space. At the last word find returns npos, which min turns into the text's
  // length, so the next start lies past the end and the loop stops.
  for (std::size_t at = 0, next; at <= text.size(); at = next + 1) {
    next = std::min(text.find(' ', at), text.size());
    args.push_back(text.substr(at, next - at));
  }
  auto parsed = parse_helper_request(args);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, (HelperRequest{0, 50123, kToken, 4321}));
}

TEST(HelperRequest, ArgumentTable) {
  struct Case {
    const char* name;
    Args args;
    std::string_view failure;  // empty: accepted
  };
  const std::string upper = "00112233445566778899AABBCCDDEEFF";
  // The order of the checks decides the error: a row with both a bad token and a bad pid reports
  // the invalid request. Zero is allowed for the target but not for the port or the parent. Target
  // and parent are compared as numbers, so "9" and "+9" count as the same process.
  const std::vector<Case> cases = {
      {"accepted", {"p", "--pylar-fps-helper", "7", "80", kToken, "9"}, {}},
      {"plus signs", {"p", "--pylar-fps-helper", "+7", "+80", kToken, "+9"}, {}},
      {"upper-case token", {"p", "--pylar-fps-helper", "7", "80", upper, "9"}, {}},
      {"all processes", {"p", "--pylar-fps-helper", "0", "80", kToken, "9"}, {}},
      {"too few", {"p", "--pylar-fps-helper", "7", "80", kToken}, kInvalidRequest},
      {"too many", {"p", "--pylar-fps-helper", "7", "80", kToken, "9", "x"}, kInvalidRequest},
      {"token 31", {"p", "--pylar-fps-helper", "7", "80", kToken.substr(1), "9"}, kInvalidRequest},
      {"token 33", {"p", "--pylar-fps-helper", "7", "80", kToken + "f", "9"}, kInvalidRequest},
      {"token not hex", {"p", "--pylar-fps-helper", "7", "80", "z" + kToken.substr(1), "9"}, kInvalidRequest},
      {"token checked before the pid", {"p", "--pylar-fps-helper", "-7", "80", "x", "9"}, kInvalidRequest},
      {"minus pid", {"p", "--pylar-fps-helper", "-7", "80", kToken, "9"}, kInvalidPid},
      {"pid 2^32", {"p", "--pylar-fps-helper", "4294967296", "80", kToken, "9"}, kInvalidPid},
      {"inner space", {"p", "--pylar-fps-helper", "7 1", "80", kToken, "9"}, kInvalidPid},
      {"lone plus", {"p", "--pylar-fps-helper", "+", "80", kToken, "9"}, kInvalidPid},
      {"port 2^16", {"p", "--pylar-fps-helper", "7", "65536", kToken, "9"}, kInvalidPort},
      {"parent not a number", {"p", "--pylar-fps-helper", "7", "80", kToken, "nine"}, kInvalidParent},
      {"port 0", {"p", "--pylar-fps-helper", "7", "0", kToken, "9"}, kInvalidRequest},
      {"parent 0", {"p", "--pylar-fps-helper", "7", "80", kToken, "0"}, kInvalidRequest},
      {"target is the parent", {"p", "--pylar-fps-helper", "9", "80", kToken, "+9"}, kInvalidRequest},
  };
  for (const Case& c : cases) {
    auto parsed = parse_helper_request(c.args);
    if (c.failure.empty()) {
      EXPECT_TRUE(parsed) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.failure) << c.name;
    }
  }
  // Picks the upper-case row by its position, so rows must not be added or moved ahead of it.
  auto upper_case = parse_helper_request(cases[2].args);
  EXPECT_EQ(upper_case.value().token, upper) << "kept verbatim for the AUTH line";
}

TEST(Lines, ExactForms) {
  EXPECT_EQ(auth_line(kToken), "AUTH " + kToken + "\n");
  // Five bytes for the word and its space, 32 for the token and one for the line feed.
  EXPECT_EQ(auth_line(kToken).size(), 38u);
  EXPECT_EQ(error_line("PresentMon integrity failed"), "ERROR UHJlc2VudE1vbiBpbnRlZ3JpdHkgZmFpbGVk\n");
  // The space stays even with no message. A reader that trims the line no longer sees an error
  // line in it, as the collector test shows.
  EXPECT_EQ(error_line(""), "ERROR \n");
  EXPECT_EQ(kHeartbeatLine, "HEARTBEAT\n");
  EXPECT_EQ(kStopLine, "STOP\n");
}

TEST(Base64, Rfc4648Vectors) {
  // The last two rows use high bytes to reach "/" and "+", the two characters in which the
  // URL-safe alphabet differs.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), std::string(plain)) << encoded;
  }
}

TEST(Base64, OnlyCanonicalTextDecodes) {
  // The decoder also refuses text that a lenient one would read. In "Zh==" the h stands for 33,
  // binary 100001, whose low four bits belong to no byte and must be zero; g is 32 and passes. In
  // "Zm9=" the 9 is 61, binary 111101, and its low two bits are not zero.
  const char* refused[] = {
      "Zg",     // no padding
      "Zg=",    // short padding
      "Zh==",   // stray bits after the one byte
      "Zm9=",   // stray bits after two bytes
      "Zg==Zg==",  // padding inside
      "Z===",   // three pad characters
      "Zm9v\n", "Zm 9v", "Zm9v-_==", "=Zm9", "Zm=v",
  };
  for (const char* text : refused) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

// White space around the word is trimmed, then the whole line must equal STOP, so neither a longer
// word nor a second one passes.
TEST(StopLine, TrimmedExactUpperCase) {
  EXPECT_TRUE(is_stop_line("STOP\n"));
  EXPECT_TRUE(is_stop_line("  STOP \r\n"));
  EXPECT_TRUE(is_stop_line("STOP"));
  EXPECT_FALSE(is_stop_line("stop\n"));
  EXPECT_FALSE(is_stop_line("STOP STOP\n"));
  EXPECT_FALSE(is_stop_line("STOPPED\n"));
}

TEST(CollectorLines, ErrorMessagesIgnoredLinesAndData) {
  // Gives nullopt for ignored lines and for data alike, so the tests that tell those two apart
  // look at the variant directly.
  auto message = [](std::string_view line) -> std::optional<std::string> {
    auto kind = classify_collector_line(line);
    if (auto* m = std::get_if<CollectorMessage>(&kind)) return m->text;
    return std::nullopt;
  };
  EXPECT_EQ(message(error_line("доступ запрещён")), "доступ запрещён");
  EXPECT_EQ(message("  ERROR Zm9v \r\n"), "foo") << "trimmed first";
  // The Base64 is valid and decodes to the single byte FF. Only the text inside is bad, so the
  // message is repaired and kept.
  EXPECT_EQ(message("ERROR /w==\n"), "\xef\xbf\xbd") << "invalid UTF-8 becomes U+FFFD";
  // An ERROR line whose Base64 does not decode is ignored; it is not passed on as data.
  EXPECT_TRUE(std::holds_alternative<IgnoredLine>(classify_collector_line("ERROR Zh==\n")));
  EXPECT_TRUE(std::holds_alternative<IgnoredLine>(classify_collector_line("ERROR Zg\n")));
  // "ERROR " + nothing trims to "ERROR", which is no ERROR line.
  EXPECT_TRUE(std::holds_alternative<DataLine>(classify_collector_line(error_line(""))));
  EXPECT_TRUE(std::holds_alternative<DataLine>(classify_collector_line("error Zm9v\n")));
  // The classifier does not single out the heartbeat: it comes back as data like the CSV line
  // below.
  EXPECT_TRUE(std::holds_alternative<DataLine>(classify_collector_line("HEARTBEAT\n")));
  EXPECT_TRUE(std::holds_alternative<DataLine>(classify_collector_line("game.exe,12,0x1,DXGI\n")));
}

// A byte source that hands out scripted pieces, one per read.
struct Script {
  // One entry is used up per read; once they run out, each further read delivers bytes.
  std::deque<Chunk::Kind> kinds;
  std::deque<std::string> pieces;
  Chunk operator()(std::span<std::uint8_t> buffer) {
    // Zero bytes mean the end of the stream. This is tested before the kinds, so a time-out or
    // failure is delivered only while a piece is still waiting.
    if (pieces.empty()) return {Chunk::Kind::bytes, 0};
    const Chunk::Kind kind = kinds.empty() ? Chunk::Kind::bytes : kinds.front();
    if (!kinds.empty()) kinds.pop_front();
    // The waiting piece is left untouched, so the read after a time-out still delivers it.
    if (kind != Chunk::Kind::bytes) return {kind, 0};
    std::string& piece = pieces.front();
    // A piece larger than the buffer is handed out over several reads, and what is left stays at
    // the front of the queue.
    const std::size_t n = std::min(piece.size(), buffer.size());
    std::copy_n(piece.begin(), n, buffer.begin());
    piece.erase(0, n);
    if (piece.empty()) pieces.pop_front();
    return {Chunk::Kind::bytes, n};
  }
};

TEST(LineReader, LimitCountsTheLineFeed) {
  using Outcome = LineReader::Outcome;
  for (std::size_t size : {65535u, 65536u, 65537u}) {
    // The line feed is part of the size: size - 1 letters plus one. So 65536 is the longest line
    // accepted and 65537 is too long. The second line checks that reading stops exactly behind the
    // first.
    Script source{{}, {std::string(size - 1, 'x') + "\n" + "next\n"}};
    LineReader reader(65536);
    std::string line;
    const Outcome first = reader.next(source, line);
    if (size <= 65536) {
      ASSERT_EQ(first, Outcome::line) << size;
      EXPECT_EQ(line.size(), size);
      ASSERT_EQ(reader.next(source, line), Outcome::line);
      EXPECT_EQ(line, "next\n");
      EXPECT_EQ(reader.next(source, line), Outcome::end);
    } else {
      EXPECT_EQ(first, Outcome::too_long) << size;
    }
  }
}

TEST(LineReader, TimeOutKeepsThePartialLineAndTheEndGivesTheRest) {
  using Outcome = LineReader::Outcome;
  // The first read gives "ST" and the second times out, which next reports while keeping the two
  // bytes. The third completes "STOP\n" and leaves "last" behind; the fourth adds " words", and
  // the end of the stream releases that rest without a line feed.
  Script source{{Chunk::Kind::bytes, Chunk::Kind::timed_out, Chunk::Kind::bytes, Chunk::Kind::bytes},
                {"ST", "OP\nlast", " words"}};
  LineReader reader(128, 129);
  std::string line;
  EXPECT_EQ(reader.next(source, line), Outcome::timed_out);
  ASSERT_EQ(reader.next(source, line), Outcome::line);
  EXPECT_EQ(line, "STOP\n");
  ASSERT_EQ(reader.next(source, line), Outcome::line);
  EXPECT_EQ(line, "last words");
  EXPECT_EQ(reader.next(source, line), Outcome::end);

  // The piece "x" is never delivered, but it has to be there, because the script reports the end
  // instead of a failure when no piece is waiting.
  Script failing{{Chunk::Kind::failed}, {"x"}};
  EXPECT_EQ(LineReader(128).next(failing, line), Outcome::failed);
  // With a buffer of 129 the whole line fits, so it is the limit of 128 that refuses it and not a
  // lack of room.
  Script long_line{{}, {std::string(128, 'a') + "\n"}};
  EXPECT_EQ(LineReader(128, 129).next(long_line, line), Outcome::too_long) << "129 bytes with the LF";
  Script longest{{}, {std::string(127, 'a') + "\n"}};
  EXPECT_EQ(LineReader(128, 129).next(longest, line), Outcome::line);
}

// Lines must not depend on how the bytes arrive, so each buffer size is combined with each piece
// size over the same stream.
TEST(LineReader, SameLinesWhateverTheReadsAndTheBuffer) {
  using Outcome = LineReader::Outcome;
  // Limit 6: "abcde\n" is the longest line; the stream ends on a line without LF.
  const std::string stream = "a\n\nbcd\nabcde\nxy\r\nlast";
  const std::vector<std::string> expected = {"a\n", "\n", "bcd\n", "abcde\n", "xy\r\n", "last"};
  // Sizes below, at and above the limit of 6, so lines are put together both across refills and
  // inside one buffer.
  for (std::size_t buffer : {1u, 2u, 3u, 5u, 6u, 7u, 64u}) {
    for (std::size_t piece : {1u, 4u, 100u}) {
      Script source;
      for (std::size_t at = 0; at < stream.size(); at += piece) source.pieces.push_back(stream.substr(at, piece));
      LineReader reader(6, buffer);
      std::vector<std::string> lines;
      // Starts with old text because next must replace the string; appending to it would spoil the
      // first line.
      std::string line = "left over from before";
      Outcome outcome;
      while ((outcome = reader.next(source, line)) == Outcome::line) lines.push_back(line);
      EXPECT_EQ(outcome, Outcome::end) << buffer << " " << piece;
      EXPECT_EQ(lines, expected) << buffer << " " << piece;
    }
  }
  // One byte over the limit, whether the line ends with LF or with the stream.
  for (std::string over : {"abcdef\n", "abcdefg", "ok\nabcdef"}) {
    for (std::size_t buffer : {1u, 3u, 64u}) {
      Script source{{}, {over}};
      LineReader reader(6, buffer);
      std::string line;
      Outcome outcome;
      // Lines within the limit, such as "ok\n", are passed over; the outcome that ends the loop is
      // the one checked.
      while ((outcome = reader.next(source, line)) == Outcome::line) {
      }
      EXPECT_EQ(outcome, Outcome::too_long) << over << " " << buffer;
    }
  }
}

}  // namespace
}  // namespace fps_broker
